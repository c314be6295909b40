#include "UrlParts.h"

#include "Cp1251.h"
#include "Exception.h"
#include "QuenWin.h"

namespace {

// The standard text-to-integer conversion: leading blanks, an optional sign, then decimal
// digits, or "$" / "0x" and hexadecimal digits; nothing may follow, and the value must fit
// in 32 bits.
bool TryTextToInt(const QByteArray& text, int32_t& value) {
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= n)
        return false;
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        magnitude = magnitude * base + digit;
        if (magnitude > int64_t(1) << 32)
            return false;
    }
    if (base == 16 && magnitude <= 0xFFFFFFFFLL) {
        // Hexadecimal texts give the 32-bit pattern they spell.
        const auto bits = static_cast<uint32_t>(magnitude);
        value = static_cast<int32_t>(negative ? 0u - bits : bits);
        return true;
    }
    const int64_t v = negative ? -magnitude : magnitude;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

// The text of Url behind its host: behind the first occurrence of host from where the host
// was taken (behind the first "//"), so that a host that also occurs in the scheme is not
// mistaken for it. Empty when host is empty.
QString AfterHost(const QString& Url, const QString& host) {
    if (host.isEmpty())
        return QString();
    const int slashes = PosW(QStringLiteral("//"), Url);
    const int offset = slashes > 0 ? slashes + 1 : 0;
    return StrAfterW(host, Url, 1, offset, true);
}

} // namespace

QString GetHostFromUrl(const QString& Url) {
    QString r = Url;
    if (PosW(QStringLiteral("//"), r) > 0)
        r = StrAfterW(QStringLiteral("//"), r, 1, 0, true);
    if (PosW(QStringLiteral(":"), r) > 0)
        r = StrBeforeW(QStringLiteral(":"), r, 1, 0, true);
    if (PosW(QStringLiteral("/"), r) > 0)
        r = StrBeforeW(QStringLiteral("/"), r, 1, 0, true);
    return r;
}

QString GetPathFromUrl(const QString& Url) {
    const QString host = GetHostFromUrl(Url);
    QString r = AfterHost(Url, host);
    r = StrAfterW(QStringLiteral("/"), r, 1, 0, true);
    return r.isEmpty() ? QString() : QStringLiteral("/") + r;
}

int32_t GetPortFromUrl(const QString& Url) {
    const QString host = GetHostFromUrl(Url);
    QByteArray t = platform::cp1251::FromUnicode(AfterHost(Url, host));
    t = StrAfterA(":", t, 1, 0, true);
    t = StrBeforeA("/", t, 1, 0, true);
    int32_t port = 0;
    if (!TryTextToInt(t, port))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(QString::fromLatin1(t)));
    if (port < 0)
        throw ERangeError(QStringLiteral("Range check error"));
    return port;
}
