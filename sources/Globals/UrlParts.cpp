#include "UrlParts.h"

#include "Cp1251.h"
#include "Exception.h"
#include "IntConvert.h"
#include "QuenWin.h"

namespace {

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
    const int32_t port = StrToInt(QString::fromLatin1(t));
    if (port < 0)
        throw ERangeError(QStringLiteral("Range check error"));
    return port;
}
