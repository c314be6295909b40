/*
 * Copies the arguments into the connection's request fields, then connects and sends one GET. If
 * either step fails, it raises an Exception built from the connection's last error code and the
 * system's text for it. The answer is read only after both steps succeed.
 */
#include "HttpsGet.h"

#include "QuenWin.h"
#include "zqDebug.h"

namespace {

// "<step>: [ErrorCode N]" followed directly by the system text of N, nothing after it.
[[noreturn]] void RaiseStep(const THttpsConnection& connection, const char* step) {
    // The code is taken from the connection as the failed step left it, before any other call on
    // it.
    const uint32_t code = connection.LastError();
    throw Exception(QLatin1String(step) + QStringLiteral(": [ErrorCode ") + QString::number(code) +
                    QLatin1Char(']') + SysErrorMessageW(code));
}

} // namespace

void HttpsGetRequest(THttpsConnection& Connection, const QString& UserAgent,
                     const QString& CertificateSubject, const QString& Host, const QString& Path,
                     int32_t Port, QString& Answer) {
    QString path = Path.isEmpty() ? QStringLiteral("/") : Path;
    path = StrTran(path, QStringLiteral("//"), QStringLiteral("/"), 1, -1);

    Connection.UserAgent = UserAgent;
    Connection.CertificateSubject = CertificateSubject;
    Connection.SetServerName(Host);
    Connection.Path = path;
    Connection.Port = Port;

    if (!Connection.ConnectToHttpsServer(QStringLiteral("GET")))
        RaiseStep(Connection, "ConnectToHttpsServer");
    if (!Connection.SendHttpsRequest())
        RaiseStep(Connection, "SendHttpsRequest");
    // Reached only when both steps succeeded; anything the reading raises passes to the caller.
    Answer = Connection.ReadResponseText();
}
