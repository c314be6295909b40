/*
 * Stores the message both as a QString and as UTF-8 for what().
 */
#include "Exception.h"

Exception::Exception(const QString& message) : message_(message), utf8_(message.toStdString()) {}
