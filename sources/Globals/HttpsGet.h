#pragma once
// One GET over a connection: the request of the server hello.

#include "mhMsInternet.h"

#include <QString>
#include <cstdint>

// Sets the user agent, the certificate subject, the host, the path and the port of
// Connection and performs one GET with the connection's body; Answer gets the answer's text.
// An empty Path becomes "/", and every "//" in it becomes "/". Raises Exception
// "ConnectToHttpsServer: [ErrorCode N]" or "SendHttpsRequest: [ErrorCode N]" followed directly
// by the system text of N (the text ends the message), EmhHttpsException for a host that holds
// "/" or ":", and whatever the reading raises.
void HttpsGetRequest(THttpsConnection& Connection, const QString& UserAgent,
                     const QString& CertificateSubject, const QString& Host, const QString& Path,
                     int32_t Port, QString& Answer);
