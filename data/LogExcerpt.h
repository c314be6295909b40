#pragma once
// The bounded excerpt of a long text (a server's message) for the log memos and messages.

#include <QString>

// At most a screenful of text for a line of a log memo or a message: its first 25 lines and
// 2000 characters, followed by a note of how many characters were left out. A shorter text
// comes back as it is. Defined with the server exchange (uDataQVServer.cpp).
QString LogExcerpt(const QString& text);
