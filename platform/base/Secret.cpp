/*
 * Overwrites a secret's characters or bytes before emptying it; explicit_bzero is a write that the
 * compiler may not drop.
 */
#include "Secret.h"

#include <algorithm>
#include <cstring>

namespace platform {

void Wipe(QString& secret) {
    if (!secret.isEmpty())
        std::fill(secret.begin(), secret.end(), QChar(u'\0'));
    secret.clear();
}

void Wipe(QByteArray& secret) {
    if (!secret.isEmpty())
        explicit_bzero(secret.data(), size_t(secret.size()));
    secret.clear();
}

} // namespace platform
