#pragma once
// The HTTPS client of the programs: one object performs one request at a time. Every
// request carries the header line Headers and the form body PostData (GET included), goes
// out as HTTP/1.1 with the request target exactly as Path gives it, and answers a server's
// request for a client certificate with the certificate of the store StoreKind whose
// subject contains CertificateSubject. Results and failures are reported as WinInet error
// codes in LastError(), whose texts SysErrorMessageW gives.
//
// The server's certificate is always verified against the system's CA store and the extra
// CA file of the installation settings ([Network] ExtraCAFile); the object builds that store
// at its first request and keeps it for the requests that follow. The connect and read
// time-outs are installation settings too ([Network] ConnectTimeoutMs, ReadTimeoutMs), and so
// is the bound of an answer read into memory ([Network] MaxAnswerBytes, 16 MB by default).
// Paths and bodies carry the workstation key: no text made here holds a query or a body.
//
// While a request is sent or its answer read on the program's main thread, the pending events
// of the program are served (every 10 ms at the latest), so that windows repaint and react;
// Abort, called from such an event, ends the transfer at once.

#include "Exception.h"

#include "CertStore.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class EmhHttpsException : public Exception {
public:
    using Exception::Exception;
};

class THttpsConnection {
public:
    using TSizeEvent = std::function<void(THttpsConnection* Sender, int32_t Size)>;

    THttpsConnection();
    // Closes all handles.
    virtual ~THttpsConnection();
    THttpsConnection(const THttpsConnection&) = delete;
    THttpsConnection& operator=(const THttpsConnection&) = delete;

    // User-agent text of every request; none is sent when it is empty.
    QString UserAgent = QStringLiteral("agent of the Palvaro");
    // Store searched for the client certificate: 0 "MY", 1 "CA", 2 "ROOT", 3 "SPC"; any
    // other value names no store, and the certificate step fails (LastError 87).
    uint8_t StoreKind = 0;
    // Object path of the request, query included; sent as it stands (an empty path as "/").
    // Control characters, blanks and bytes beyond ASCII of its UTF-8 form go out
    // percent-encoded, so that the request line stays one line.
    QString Path;
    // Server port; must lie in 0..65535 when a request is opened (0: the HTTPS port 443).
    int32_t Port = 443;
    // Context value of the request; kept for the caller.
    uint32_t Context = 0;
    // Request flags (reload, no cache write, secure, keep connection); kept for the caller.
    // Requests always go over TLS with the server's certificate verified, whatever they say.
    uint32_t Flags = 0x84C00000u;
    // Text that the client certificate's subject must contain (letter case aside).
    QString CertificateSubject;
    // User name and password given to a server that asks for them; none when empty.
    QString UserName;
    QString Password;
    // Header line(s) of every request, lines separated by CR LF; none when empty.
    QByteArray Headers = "Content-Type: application/x-www-form-urlencoded";
    // Total length of the body being downloaded, -1 when the server gives none.
    TSizeEvent OnSizeResource;
    // Number of bytes received by the last read (at most 32768).
    TSizeEvent OnSizePortion;

    const QString& ServerName() const { return FServerName; }
    // Stores a bare host name. Raises EmhHttpsException with
    // "[Set ServerName]: found symbol "/"" (or ":") and keeps the old name.
    void SetServerName(const QString& Name);

    const QByteArray& PostData() const { return FPostData; }
    // The body of every following request until the next call; the bytes are copied.
    void SetPostData(const QByteArray& Body);

    // The WinInet error code of the most recent step, 0 after a step that succeeded.
    uint32_t LastError() const { return FLastError; }
    // The HTTP status of the answer to the last request sent, 0 before one arrived.
    int StatusCode() const;
    // "https://host:port/path" of the current request, the path without its query: the
    // form in which texts for the user and the event log may name the request.
    QString AddressForMessages() const;

    // Closes the handles of the previous request and opens a request for Verb ("GET" or
    // "POST") and Path to ServerName:Port. False with LastError set when it cannot be
    // opened; raises ERangeError for a Port outside 0..65535, and EInstallSettings when the
    // extra CA file of the settings cannot be read.
    bool ConnectToHttpsServer(const QString& Verb);
    // Sends the opened request with Headers and PostData and waits for the answer's status
    // and headers. A server that asks for a client certificate gets one attempt more with
    // the certificate AttachClientCertificate finds. False with LastError set on failure.
    // A redirect (301, 302, 303, 307, 308 with a Location) is followed as a browser follows it,
    // at most 5 times (then LastError 12156), to HTTPS addresses only (a redirect to http:
    // fails with 12040, to any other scheme with 12156), the server's certificate checked at
    // every hop. 303, and 301 or 302 after a POST, continue as a GET. PostData goes along only
    // while the method stays and the address stays on the server ServerName:Port (a POST that
    // would lose it fails with 12156); Headers, UserName and Password go to that server only.
    bool SendHttpsRequest();
    // The rest of the answer's body decoded from UTF-8.
    QString ReadResponseText();
    // The rest of the answer's body as bytes: OnSizeResource first (the Content-Length
    // header as an integer, raising EConvertError when it is none), then OnSizePortion for
    // every portion received, while it is received.
    // Both reads raise EmhHttpsException with LastError set when the transfer fails on the
    // way (dropped connection, time-out, Abort): a cut answer is never passed on as complete.
    // An answer longer than MaxAnswerBytes() is refused with EmhHttpsException (LastError 0)
    // before more than that is held: at once when its Content-Length says so, else as soon as
    // the bytes received pass the bound.
    QByteArray ReadResponseData();
    // The rest of the answer's body streamed into FileName, never held whole in memory, with
    // the events of ReadResponseData. Filter, when given, may change each portion in place
    // before it is written (a stream cipher). The bytes go to a temporary file in the folder
    // of FileName, which is flushed to disk and renamed over FileName once the whole answer
    // is in; on any failure (the transfer's, as ReadResponseData raises them, or a failed
    // write, raised as EInOutError) the temporary file is removed and FileName is untouched.
    // Returns the number of bytes written.
    using TPortionFilter = std::function<void(char* data, qsizetype size)>;
    int64_t ReadResponseToFile(const QString& FileName, const TPortionFilter& Filter = {});
    // The bound of an answer read into memory: [Network] MaxAnswerBytes of the installation
    // settings, 16777216 (16 MB) when it is not set.
    static int64_t MaxAnswerBytes();

    // Ends the transfer under way (called from an event served while it runs): the step
    // returns False, or the read raises, with LastError 12017; every later step of the same
    // request fails so, until the next ConnectToHttpsServer.
    void Abort();
    // True while a request of this object is being sent or its answer read.
    bool Transferring() const { return FTransferring; }
    // Asked while a transfer runs and before it starts: while it answers true, every transfer
    // of this object ends at once as by Abort (the owner of the connection is going away).
    std::function<bool()> Cancelled;
    // Frees the certificate, closes the certificate store, then the request, the connection
    // and the internet handle; each is reset to none.
    void CloseHandles();

    // Opens the store of StoreKind and attaches the certificate FindClientCertificate finds
    // to the request. False with LastError set, all handles closed, when either fails.
    bool AttachClientCertificate();
    // The first certificate of the open store whose subject contains CertificateSubject;
    // nullptr with LastError set when there is none (or no store is open).
    std::unique_ptr<platform::certstore::Certificate> FindClientCertificate();

protected:
    // Fire OnSizeResource and OnSizePortion when they are assigned.
    virtual void DoSizeResource(int32_t Size);
    virtual void DoSizePortion(int32_t Bytes);

private:
    struct TRequest;
    struct TInternet;
    struct TTrust;
    using TSink = std::function<void(const char* data, qsizetype size)>;

    // Runs the transfer until the answer's headers are in (headersOnly) or until it ends,
    // handing the body's bytes to sink in portions of at most 32768 bytes.
    void Drive(bool headersOnly, const TSink& sink);
    bool SendOnce();
    // SendOnce, and once more with the client certificate when the server asks for one.
    bool SendWithCertificate();
    // Sets the request up for the address of the redirect answer just received; false with
    // LastError set when it cannot be followed.
    bool FollowRedirect();
    // Checks that an answer can be read; false when there is none.
    bool ReadyToRead();
    // Fires OnSizeResource from the Content-Length header (-1 when there is none).
    void ReportSize();
    // Reads the rest of the body into memory, refusing more than MaxAnswerBytes().
    QByteArray ReadBounded(const char* step, bool firePortions);
    [[noreturn]] void RaiseReadFailure(const char* step);

    QString FServerName;
    QByteArray FPostData;
    uint32_t FLastError = 0;
    bool FTransferring = false;
    bool FAborted = false;

    // The verified CA store, built at the first request and kept.
    std::unique_ptr<TTrust> FTrust;

    std::unique_ptr<TInternet> FInternet; // internet handle and connection
    std::unique_ptr<TRequest> FRequest;   // request handle and its transfer
    std::unique_ptr<platform::certstore::Store> FStore;
    std::unique_ptr<platform::certstore::Certificate> FCertificate;
};

// The WinInet error code of a failed transfer: curlCode is libcurl's result, verifyResult
// the certificate verification result of the TLS library, osErrno the system error of the
// socket, certificateRequested whether the server asked for a client certificate that the
// request did not have.
uint32_t HttpsTransferErrorCode(int curlCode, long verifyResult, int osErrno, bool certificateRequested);
