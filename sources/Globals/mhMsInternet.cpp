/*
 * Runs one HTTPS request at a time for THttpsConnection over libcurl's multi interface and turns
 * libcurl and certificate-check outcomes into the WinInet-style numbers kept in FLastError.
 * ConnectToHttpsServer builds the handles: TInternet holds the multi handle and the current
 * address, and TRequest holds the easy handle and the state of the transfer. SendHttpsRequest must
 * follow; it sends, retries once with a client certificate when the server asks for one, and
 * follows HTTPS redirects hop by hop. A Read method may take the answer only after a send has
 * succeeded. Drive pumps every transfer, serving the program's events on the main thread and
 * watching the read time-out, Abort and Cancelled.
 */
#include "mhMsInternet.h"

#include "zqDebug.h"
#include "zqFiles.h"

#include "InstallSettings.h"
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// WinInet and system error codes the client reports.
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kTimeout = 12002;
constexpr uint32_t kInternalError = 12004;
constexpr uint32_t kInvalidUrl = 12005;
constexpr uint32_t kUnrecognizedScheme = 12006;
constexpr uint32_t kNameNotResolved = 12007;
constexpr uint32_t kLoginFailure = 12015;
constexpr uint32_t kOperationCancelled = 12017;
constexpr uint32_t kIncorrectHandleState = 12019;
constexpr uint32_t kCannotConnect = 12029;
constexpr uint32_t kConnectionAborted = 12030;
constexpr uint32_t kConnectionReset = 12031;
constexpr uint32_t kSecCertDateInvalid = 12037;
constexpr uint32_t kSecCertCnInvalid = 12038;
constexpr uint32_t kHttpsToHttpOnRedirect = 12040;
constexpr uint32_t kClientAuthCertNeeded = 12044;
constexpr uint32_t kInvalidCa = 12045;
constexpr uint32_t kSecCertRevocationUnknown = 12057;
constexpr uint32_t kInvalidServerResponse = 12152;
constexpr uint32_t kRedirectFailed = 12156;
constexpr uint32_t kSecurityChannelError = 12157;
constexpr uint32_t kProxyNotReachable = 12165;
constexpr uint32_t kSecInvalidCert = 12169;
constexpr uint32_t kSecCertRevoked = 12170;
constexpr uint32_t kDecodingFailed = 12175;

// The largest piece handed to a sink in one call: 70000 buffered bytes go out as 32768, 32768 and
// 4464.
constexpr int kPortionSize = 32768;
// Used when the [Network] setting ConnectTimeoutMs is missing, not a number, or not positive.
constexpr int kDefaultConnectTimeoutMs = 30000;
// Used when ReadTimeoutMs is missing or not positive; it counts silence after the handshake, not
// the whole transfer.
constexpr int kDefaultReadTimeoutMs = 120000;
// The longest wait for the network on threads that serve no events.
constexpr int kPollMs = 50;
// The longest wait for the network while the program's events are served.
constexpr int kEventPollMs = 10;
// The answer size that ReadResponseData and ReadResponseText accept unless MaxAnswerBytes is set
// (16 MiB).
constexpr int64_t kDefaultMaxAnswerBytes = 16 * 1024 * 1024;
// The redirects one request follows at most.
constexpr int kMaxRedirects = 5;

// call_once makes the first connection created on any thread run the library's global setup, and
// only that one.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reads a [Network] key: "  45000 " gives 45000, while an empty value, "0", "-5" or "abc" all give
// def.
int TimeoutSetting(const char* key, int def) {
    bool ok = false;
    const int v = platform::InstallSettings::Instance()
                      .Value(QStringLiteral("Network"), QLatin1String(key))
                      .trimmed()
                      .toInt(&ok);
    return ok && v > 0 ? v : def;
}

// The certificates of the extra CA file of the settings; none when the setting is empty.
// Raises EInstallSettings when the file is named but holds no readable certificate.
std::vector<X509*> LoadExtraCa() {
    const auto& settings = platform::InstallSettings::Instance();
    QString file = settings.Value(QStringLiteral("Network"), QStringLiteral("ExtraCAFile")).trimmed();
    if (file.isEmpty())
        return {};
    // A relative name is taken from the program folder.
    if (QDir::isRelativePath(file))
        file = platform::paths::ProgramFolder() + QLatin1Char('/') + file;
    std::vector<X509*> certs;
    QFile f(file);
    // An unreadable file leaves certs empty and so ends in the throw below. The loop stops at the
    // end of the data or at the first block that is not a PEM certificate. The error that the
    // final read leaves in OpenSSL's queue is cleared.
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        BIO* bio = BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size()));
        while (bio) {
            X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            if (!c)
                break;
            certs.push_back(c);
        }
        BIO_free(bio);
        ERR_clear_error();
    }
    if (certs.empty()) {
        throw platform::EInstallSettings(
            QStringLiteral(
                "Installation setting [Network] ExtraCAFile of %1: no CA certificate can be read from %2")
                .arg(settings.FilePath(), file));
    }
    return certs;
}

// The request target as bytes: the UTF-8 form of the path with control characters, blanks
// and bytes beyond ASCII percent-encoded; everything else exactly as it stands.
QByteArray RequestTarget(const QString& path) {
    // An empty path becomes "/". Example: "/a b/ü" becomes "/a%20b/%C3%BC". A "%" passes
    // unchanged, so an already encoded "%20" stays as it is.
    if (path.isEmpty())
        return "/";
    const QByteArray utf8 = path.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b >= 0x7F) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

// True for a nonempty name made only of the characters an HTTP method name may hold: "GET" passes,
// while "GET /" fails on the blank.
bool IsToken(const QByteArray& s) {
    if (s.isEmpty())
        return false;
    for (const char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        QByteArray("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

// Text one header value may carry: no line breaks or other control characters.
QByteArray HeaderSafe(const QString& text) {
    // CR and LF each become a space, so the value stays on one header line: "a\r\nb" becomes "a
    // b".
    QByteArray out = text.toUtf8();
    out.replace('\r', ' ').replace('\n', ' ');
    return out;
}

// The header lines of the caller, no "Expect:" and no content type of the library's own.
curl_slist* HeaderList(const QByteArray& headers) {
    curl_slist* list = nullptr;
    bool hasContentType = false;
    // Lines are split on LF and trimmed, which also drops a trailing CR. A line with no name
    // before its colon, such as ":x" or "abc", is skipped. The Content-Type name is matched
    // without regard to case.
    for (QByteArray line : headers.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.indexOf(':') <= 0)
            continue;
        if (line.left(line.indexOf(':')).trimmed().compare("Content-Type", Qt::CaseInsensitive) == 0)
            hasContentType = true;
        list = curl_slist_append(list, line.constData());
    }
    // An empty "Expect:" keeps libcurl from adding its own Expect header. An empty "Content-Type:"
    // removes the form type libcurl would add to a POST body when the caller gave no type.
    list = curl_slist_append(list, "Expect:");
    if (!hasContentType)
        list = curl_slist_append(list, "Content-Type:");
    // The callers treat a null list as a failure.
    return list;
}

// A part of a URL handle; empty when it has none.
QByteArray UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
        return {};
    // The text is copied out and then freed with curl_free, as the URL API requires.
    QByteArray out(text);
    curl_free(text);
    return out;
}

// True on the program's main thread while the program has its application object: the
// thread whose events a transfer serves.
bool OnEventThread() {
    // Without an application object this gives false, as it does on every other thread.
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

// The client-certificate request is checked first because OnCertificateRequest ends the handshake,
// and that end shows up as some other libcurl error. Example: CURLE_RECV_ERROR with errno
// ECONNRESET gives kConnectionReset, and the same error with errno 0 gives kConnectionAborted. A
// libcurl code that is not listed gives kInternalError.
uint32_t HttpsTransferErrorCode(int curlCode, long verifyResult, int osErrno, bool certificateRequested) {
    if (curlCode == CURLE_OK)
        return 0;
    if (certificateRequested)
        return kClientAuthCertNeeded;
    const bool reset = osErrno == ECONNRESET || osErrno == EPIPE;
    switch (curlCode) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return kUnrecognizedScheme;
    case CURLE_URL_MALFORMAT:
        return kInvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kProxyNotReachable;
    case CURLE_COULDNT_RESOLVE_HOST:
        return kNameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return kCannotConnect;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return kInvalidServerResponse;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return reset ? kConnectionReset : kConnectionAborted;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return reset ? kConnectionReset : kConnectionAborted;
    case CURLE_OUT_OF_MEMORY:
        return kErrorNotEnoughMemory;
    case CURLE_OPERATION_TIMEDOUT:
        return kTimeout;
    case CURLE_ABORTED_BY_CALLBACK:
        return kOperationCancelled;
    case CURLE_TOO_MANY_REDIRECTS:
        return kRedirectFailed;
    case CURLE_LOGIN_DENIED:
        return kLoginFailure;
    case CURLE_BAD_CONTENT_ENCODING:
        return kDecodingFailed;
    case CURLE_SSL_CONNECT_ERROR:
        return reset ? kConnectionReset : kSecurityChannelError;
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return kSecurityChannelError;
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return kSecInvalidCert;
    case CURLE_SSL_INVALIDCERTSTATUS:
        return kSecCertRevocationUnknown;
    case CURLE_PEER_FAILED_VERIFICATION:
        // verifyResult is the chain check's result, read from CURLINFO_SSL_VERIFYRESULT when the
        // transfer ended (Drive).
        switch (verifyResult) {
        // The chain passed the handshake, the name did not: libcurl checks the name itself,
        // before it takes the chain's result, which then still reads "unspecified".
        case X509_V_OK:
        case X509_V_ERR_UNSPECIFIED:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return kSecCertCnInvalid;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return kSecCertDateInvalid;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_CERT_CHAIN_TOO_LONG:
            return kInvalidCa;
        case X509_V_ERR_CERT_REVOKED:
            return kSecCertRevoked;
        default:
            return kSecInvalidCert;
        }
    default:
        return kInternalError;
    }
}

// ---------------------------------------------------------------------------------------------

// The store of the CA certificates that vouch for servers: the system's (the CA file and
// folder libcurl was built to use) and those of the extra CA file of the settings.
struct THttpsConnection::TTrust {
    X509_STORE* store = nullptr;

    // LoadExtraCa runs first, so a bad setting throws before any store exists.
    TTrust() {
        std::vector<X509*> extra = LoadExtraCa();
        store = X509_STORE_new();
        if (store) {
            const char* file = nullptr;
            const char* folder = nullptr;
            // A throwaway easy handle, used only to ask which CA file and folder libcurl uses by
            // default.
            if (CURL* probe = curl_easy_init()) {
                curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
                curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder);
                // The texts belong to the handle: they are used before it is freed.
                if (file && *file)
                    X509_STORE_load_file(store, file);
                if (folder && *folder)
                    X509_STORE_load_path(store, folder);
                curl_easy_cleanup(probe);
            }
            for (X509* c : extra)
                X509_STORE_add_cert(store, c); // a certificate already there is refused harmlessly
            // As libcurl sets up its own stores: a trusted intermediate may end a chain.
            X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
        }
        // X509_STORE_add_cert takes its own reference, so the loaded certificates are freed here
        // in every case, even when the store could not be made.
        for (X509* c : extra)
            X509_free(c);
        // Clears the errors left by failed loads or refused duplicates, so they do not show up in
        // later OpenSSL calls.
        ERR_clear_error();
    }
    ~TTrust() {
        if (store)
            X509_STORE_free(store);
    }
};

// The internet handle and the connection: the transfer engine and the server's address.
struct THttpsConnection::TInternet {
    CURLM* multi = nullptr;
    // The address of the current hop; FollowRedirect replaces it with the next one.
    CURLU* url = nullptr;

    ~TInternet() {
        if (url)
            curl_url_cleanup(url);
        if (multi)
            curl_multi_cleanup(multi);
    }
};

// The request handle and the state of its transfer.
struct THttpsConnection::TRequest {
    CURLM* multi = nullptr; // owned by TInternet
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    QByteArray target;
    QByteArray verb;
    // A user name was given. OnHeader then treats 401 and 407 answers as challenges that libcurl
    // answers, not as final answers.
    bool credentials = false;
    // The server the request was made for, as its address gives it.
    QByteArray firstHost, firstPort;
    // The body goes with the request: cleared for good by a redirect that changes the method or
    // leads away from the server the request was made for.
    bool sendBody = true;
    int readTimeoutMs = kDefaultReadTimeoutMs;
    // Shared with each TLS context by reference (OnSslContext), so it must outlive the request;
    // CloseHandles keeps FTrust.
    X509_STORE* trust = nullptr; // owned by the connection
    // The client certificate attached to the request; owned by the connection.
    const platform::certstore::Certificate* certificate = nullptr;

    // The transfer.
    bool attached = false;
    bool sent = false; // a send succeeded: the answer may be read
    bool done = false;
    CURLcode result = CURLE_OK;
    long verifyResult = 0;
    int osErrno = 0;
    bool certificateRequested = false; // the server asked and the request had none
    bool finalHeaders = false;         // the headers of the answer are in
    // The TLS handshake is done; only from then on does silence count toward the read time-out.
    bool appConnected = false;
    Clock::time_point lastActivity;
    // The last counters seen by OnProgress, so a progress call without new bytes is not counted as
    // activity.
    curl_off_t ulSeen = 0, dlSeen = 0;
    int status = 0;
    bool hasContentLength = false;
    QByteArray contentLength;
    QByteArray location; // the Location header of the answer
    QByteArray body;     // received, not yet read
    // How much of body has been handed to the sink.
    qsizetype bodyRead = 0;

    ~TRequest() {
        if (easy) {
            // The handle is removed from the multi handle before cleanup; TInternet must still be
            // alive here, as CloseHandles ensures.
            if (attached)
                curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        if (headers)
            curl_slist_free_all(headers);
    }

    // Called before every send, so the status, headers and body of a previous hop are never
    // mistaken for the new answer. target, verb, sendBody and credentials are left alone because
    // they carry over from hop to hop.
    void ResetTransfer() {
        done = false;
        sent = false;
        result = CURLE_OK;
        verifyResult = 0;
        osErrno = 0;
        certificateRequested = false;
        finalHeaders = false;
        appConnected = false;
        lastActivity = Clock::now();
        ulSeen = dlSeen = 0;
        status = 0;
        hasContentLength = false;
        contentLength.clear();
        location.clear();
        body.clear();
        bodyRead = 0;
    }

    // The answer sends the request elsewhere.
    bool Redirected() const {
        // Example: 302 with Location "/x" is a redirect, 304 never is, and 301 without a Location
        // counts as the final answer.
        return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
               !location.isEmpty();
    }

    // Called for each header line of every answer in the transfer, the status line and the closing
    // blank line included. Returning n tells libcurl the line was taken; any other value aborts
    // the transfer.
    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* r = static_cast<TRequest*>(user);
        const size_t n = size * count;
        const QByteArray line(data, static_cast<qsizetype>(n));
        r->lastActivity = Clock::now();
        if (line.startsWith("HTTP/")) {
            // A new answer begins (an interim one, a challenge, or the final one).
            const QList<QByteArray> parts = line.simplified().split(' ');
            r->status = parts.size() > 1 ? parts.at(1).toInt() : 0;
            r->hasContentLength = false;
            r->contentLength.clear();
            r->location.clear();
            r->body.clear();
            r->bodyRead = 0;
            r->finalHeaders = false;
        } else if (line == "\r\n" || line == "\n") {
            // A blank line ends an answer's headers. 100 is interim; 401 with credentials is a
            // challenge that libcurl repeats with them; 401 without credentials is final. Only a
            // final answer lets SendOnce return.
            const bool interim = r->status < 200;
            const bool challenge = r->credentials && (r->status == 401 || r->status == 407);
            r->finalHeaders = !interim && !challenge;
        } else {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = colon > 0 ? line.left(colon).trimmed() : QByteArray();
            // Only the first Content-Length and the first Location of an answer are kept.
            if (!r->hasContentLength && name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                r->hasContentLength = true;
                r->contentLength = line.mid(colon + 1).trimmed();
            } else if (r->location.isEmpty() && name.compare("Location", Qt::CaseInsensitive) == 0) {
                r->location = line.mid(colon + 1).trimmed();
            }
        }
        return n;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* r = static_cast<TRequest*>(user);
        const size_t n = size * count;
        // Bytes collect here until Drive's drain hands them to a sink; a send without a sink
        // leaves them for the read.
        r->body.append(data, static_cast<qsizetype>(n));
        r->lastActivity = Clock::now();
        return n;
    }

    static int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto* r = static_cast<TRequest*>(user);
        if (dlnow != r->dlSeen || ulnow != r->ulSeen) {
            r->dlSeen = dlnow;
            r->ulSeen = ulnow;
            r->lastActivity = Clock::now();
        }
        // Returning 0 lets the transfer go on; aborting is left to Drive.
        return 0;
    }

    // Called by the TLS library when the server asks for a client certificate.
    static int OnCertificateRequest(SSL* ssl, void* user) {
        auto* r = static_cast<TRequest*>(user);
        const platform::certstore::Certificate* c = r->certificate;
        if (!c) {
            // No certificate yet: end the handshake so that the caller can look one up.
            r->certificateRequested = true;
            // Returning 0 fails the handshake. certificateRequested turns that failure into
            // kClientAuthCertNeeded, which makes SendWithCertificate look up a certificate and
            // send again.
            return 0;
        }
        // A certificate or key that cannot be used also fails the handshake, but without the flag,
        // so no lookup is tried.
        if (SSL_use_certificate(ssl, c->Cert()) != 1 || SSL_use_PrivateKey(ssl, c->Key()) != 1)
            return 0;
        for (X509* x : c->Chain())
            SSL_add1_chain_cert(ssl, x);
        return 1;
    }

    static CURLcode OnSslContext(CURL*, void* sslctx, void* user) {
        auto* r = static_cast<TRequest*>(user);
        auto* ctx = static_cast<SSL_CTX*>(sslctx);
        // The kept store in place of one loaded afresh; without it nothing is trusted.
        if (!r->trust)
            return CURLE_SSL_CACERT_BADFILE;
        // set1 shares the kept store by reference instead of loading CA files for every handshake.
        SSL_CTX_set1_cert_store(ctx, r->trust);
        SSL_CTX_set_cert_cb(ctx, &TRequest::OnCertificateRequest, r);
        return CURLE_OK;
    }
};

// ---------------------------------------------------------------------------------------------

THttpsConnection::THttpsConnection() {
    // Runs before any libcurl handle is made.
    GlobalInit();
}

THttpsConnection::~THttpsConnection() {
    CloseHandles();
}

void THttpsConnection::SetServerName(const QString& Name) {
    // The name must be a bare host: a path or a port in it is refused, because the port comes from
    // Port.
    if (Name.contains(QLatin1Char('/')))
        throw EmhHttpsException(QStringLiteral("[Set ServerName]: found symbol \"/\""));
    if (Name.contains(QLatin1Char(':')))
        throw EmhHttpsException(QStringLiteral("[Set ServerName]: found symbol \":\""));
    FServerName = Name;
}

void THttpsConnection::SetPostData(const QByteArray& Body) {
    // Builds the array from data and size, so FPostData holds its own bytes.
    FPostData = QByteArray(Body.constData(), Body.size());
}

int THttpsConnection::StatusCode() const {
    // 0 when there is no request.
    return FRequest ? FRequest->status : 0;
}

QString THttpsConnection::AddressForMessages() const {
    QString path = Path;
    const qsizetype q = path.indexOf(QLatin1Char('?'));
    if (q >= 0)
        path.truncate(q);
    if (path.isEmpty())
        path = QStringLiteral("/");
    else if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    return QStringLiteral("https://%1:%2%3").arg(FServerName).arg(Port).arg(path);
}

void THttpsConnection::CloseHandles() {
    // FRequest points into FCertificate, so that pointer is cleared first. The request goes before
    // TInternet because its destructor still uses the multi handle TInternet owns.
    if (FRequest)
        FRequest->certificate = nullptr;
    FCertificate.reset();
    FStore.reset();
    FRequest.reset();
    FInternet.reset();
}

bool THttpsConnection::ConnectToHttpsServer(const QString& Verb) {
    // A call made from an event that this object's own Drive is serving is refused.
    if (FTransferring) {
        // Asked from an event served by this object's own transfer.
        FLastError = kIncorrectHandleState;
        return false;
    }
    // Any earlier request and its handles are dropped; the trust store is kept. An out-of-range
    // Port raises ERangeError rather than setting FLastError.
    CloseHandles();
    FAborted = false;
    if (Port < 0 || Port > 65535)
        throw ERangeError(QStringLiteral("Range check error"));
    if (!FTrust)
        FTrust = std::make_unique<TTrust>();

    // Internet handle.
    FInternet = std::make_unique<TInternet>();
    FInternet->multi = curl_multi_init();
    if (!FInternet->multi) {
        FLastError = kInternalError;
        CloseHandles();
        return false;
    }

    // Connection: the server's address.
    FInternet->url = curl_url();
    const QByteArray host = FServerName.toUtf8();
    // Port 0 stands for 443.
    const QByteArray port = QByteArray::number(Port == 0 ? 443 : Port);
    // An empty server name, or a host that the URL parser refuses, gives kInvalidUrl.
    if (!FInternet->url || host.isEmpty() ||
        curl_url_set(FInternet->url, CURLUPART_SCHEME, "https", 0) != CURLUE_OK ||
        curl_url_set(FInternet->url, CURLUPART_HOST, host.constData(), 0) != CURLUE_OK ||
        curl_url_set(FInternet->url, CURLUPART_PORT, port.constData(), 0) != CURLUE_OK ||
        curl_url_set(FInternet->url, CURLUPART_PATH, "/", 0) != CURLUE_OK) {
        FLastError = kInvalidUrl;
        CloseHandles();
        return false;
    }

    // Request.
    FRequest = std::make_unique<TRequest>();
    TRequest& r = *FRequest;
    r.multi = FInternet->multi;
    r.trust = FTrust->store;
    r.verb = Verb.toLatin1();
    // Kept lower-case and with the default port filled in, so FollowRedirect can compare "Host"
    // with "host" and no port with 443.
    r.firstHost = UrlPart(FInternet->url, CURLUPART_HOST).toLower();
    r.firstPort = UrlPart(FInternet->url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!IsToken(r.verb)) {
        FLastError = kErrorInvalidParameter;
        CloseHandles();
        return false;
    }
    r.easy = curl_easy_init();
    if (!r.easy) {
        FLastError = kInternalError;
        CloseHandles();
        return false;
    }
    r.target = RequestTarget(Path);
    r.readTimeoutMs = TimeoutSetting("ReadTimeoutMs", kDefaultReadTimeoutMs);
    // A user name alone is enough; the password is optional.
    r.credentials = !UserName.isEmpty();

    r.headers = HeaderList(Headers);

    CURL* e = r.easy;
    // ok starts false when the header list could not be made. set folds each result into ok, so a
    // failure anywhere is reported once, after all the calls.
    bool ok = r.headers != nullptr;
    auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
    set(curl_easy_setopt(e, CURLOPT_CURLU, FInternet->url));
    set(curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, r.target.constData()));
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    // Redirects are followed here, hop by hop (SendHttpsRequest), not by the library: the
    // request target is set for every hop, and what goes along is chosen per hop.
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
    // The CA certificates come from the kept store (OnSslContext), not from files read for
    // every connection.
    set(curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr)));
    set(curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr)));
    set(curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L));
    set(curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L));
    set(curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &TRequest::OnSslContext));
    set(curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &r));
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         long(TimeoutSetting("ConnectTimeoutMs", kDefaultConnectTimeoutMs))));
    set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TRequest::OnHeader));
    set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &r));
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TRequest::OnBody));
    set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &r));
    set(curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &TRequest::OnProgress));
    set(curl_easy_setopt(e, CURLOPT_XFERINFODATA, &r));
    set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headers));
    if (!UserAgent.isEmpty())
        set(curl_easy_setopt(e, CURLOPT_USERAGENT, HeaderSafe(UserAgent).constData())); // copied
    // libcurl copies string options, so the temporary UTF-8 arrays may go. CURLAUTH_ANY lets
    // libcurl choose the method from the server's challenge.
    if (r.credentials) {
        set(curl_easy_setopt(e, CURLOPT_USERNAME, UserName.toUtf8().constData()));
        if (!Password.isEmpty())
            set(curl_easy_setopt(e, CURLOPT_PASSWORD, Password.toUtf8().constData()));
        set(curl_easy_setopt(e, CURLOPT_HTTPAUTH, long(CURLAUTH_ANY)));
    }
    if (!ok) {
        FLastError = kInternalError;
        CloseHandles();
        return false;
    }
    FLastError = 0;
    return true;
}

bool THttpsConnection::SendOnce() {
    TRequest& r = *FRequest;
    // A handle must leave the multi handle before it can be added again for the next send.
    if (r.attached) {
        curl_multi_remove_handle(r.multi, r.easy);
        r.attached = false;
    }
    r.ResetTransfer();

    // The body, GET included; a body-less GET goes out without one.
    CURL* e = r.easy;
    const bool isPost = r.verb == "POST";
    bool ok = true;
    auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
    // A GET without data, or a hop that has dropped its body, goes out as a plain GET. A GET with
    // data sends that data as a body under the verb "GET", and a POST without data sends an empty
    // body.
    if ((FPostData.isEmpty() || !r.sendBody) && !isPost) {
        set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
    } else {
        // COPYPOSTFIELDS makes libcurl copy the bytes, so this local copy may go.
        const QByteArray body = r.sendBody ? FPostData : QByteArray();
        set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size())));
        set(curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.constData()));
    }
    set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.constData()));
    if (!ok || curl_multi_add_handle(r.multi, e) != CURLM_OK) {
        FLastError = kInternalError;
        return false;
    }
    r.attached = true;

    // Runs until the final headers are in or the transfer ends; the handle stays attached so that
    // a read can go on later.
    Drive(true, {});
    // Once the answer's headers are in, the request is sent; a failure after them (the body
    // cut short) is the reading's to report.
    if (r.done && r.result != CURLE_OK && !r.finalHeaders) {
        FLastError = HttpsTransferErrorCode(r.result, r.verifyResult, r.osErrno, r.certificateRequested);
        return false;
    }
    // Reads are allowed from now on. An error after the final headers stays in r.result for
    // ReadBounded or ReadResponseToFile to raise.
    r.sent = true;
    FLastError = 0;
    return true;
}

bool THttpsConnection::SendHttpsRequest() {
    if (FTransferring) {
        FLastError = kIncorrectHandleState;
        return false;
    }
    if (!FRequest || !FRequest->easy) {
        FLastError = kErrorInvalidHandle;
        return false;
    }
    // A redirect is followed to an HTTPS address only, at most kMaxRedirects times, with the
    // server's certificate checked at every hop.
    for (int redirects = 0;; ++redirects) {
        if (!SendWithCertificate())
            return false;
        if (!FRequest->Redirected())
            return true;
        if (redirects == kMaxRedirects) {
            FLastError = kRedirectFailed;
            return false;
        }
        if (!FollowRedirect())
            return false;
    }
}

bool THttpsConnection::SendWithCertificate() {
    // The first send goes without a certificate. Only kClientAuthCertNeeded leads to one lookup
    // and one more send. The attached certificate stays on the request for later hops.
    if (SendOnce())
        return true;
    if (FLastError != kClientAuthCertNeeded)
        return false;
    if (!AttachClientCertificate())
        return false;
    return SendOnce();
}

bool THttpsConnection::FollowRedirect() {
    TRequest& r = *FRequest;
    const auto fail = [this](uint32_t code) {
        FLastError = code;
        return false;
    };
    // The new address, resolved against the address of the request that was redirected.
    CURLU* next = curl_url_dup(FInternet->url);
    if (!next)
        return fail(kInternalError);
    // Frees next on every early return; after the exchange at the end it holds null and frees
    // nothing.
    struct TFree {
        CURLU*& url;
        ~TFree() {
            if (url)
                curl_url_cleanup(url);
        }
    } guard{next};
    const qsizetype q = r.target.indexOf('?');
    const QByteArray path = q < 0 ? r.target : r.target.left(q);
    const QByteArray query = q < 0 ? QByteArray() : r.target.mid(q + 1);
    curl_url_set(next, CURLUPART_PATH, path.constData(), 0);
    curl_url_set(next, CURLUPART_QUERY, q < 0 ? nullptr : query.constData(), 0);
    // CURLU_NON_SUPPORT_SCHEME lets an "http:" address parse, so it is reported as
    // kHttpsToHttpOnRedirect instead of as a parse failure.
    if (curl_url_set(next, CURLUPART_URL, r.location.constData(),
                     CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return fail(kRedirectFailed);
    const QByteArray scheme = UrlPart(next, CURLUPART_SCHEME).toLower();
    if (scheme != "https")
        return fail(scheme == "http" ? kHttpsToHttpOnRedirect : kRedirectFailed);
    // Names and passwords written into the address are never used, nor is its fragment.
    for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_FRAGMENT})
        curl_url_set(next, part, nullptr, 0);
    // The next request target is rebuilt from the resolved path and query.
    QByteArray target = UrlPart(next, CURLUPART_PATH);
    if (target.isEmpty())
        target = "/";
    const QByteArray nextQuery = UrlPart(next, CURLUPART_QUERY);
    if (!nextQuery.isEmpty())
        target += '?' + nextQuery;

    // What goes along: the body only while the method stays and the request stays with the
    // server it was made for; the caller's header lines and credentials only to that server.
    const bool sameServer =
        UrlPart(next, CURLUPART_HOST).toLower() == r.firstHost &&
        UrlPart(next, CURLUPART_PORT, CURLU_DEFAULT_PORT) == r.firstPort;
    QByteArray verb = r.verb;
    // 303 always becomes GET, 301 and 302 turn POST into GET, and 307 and 308 keep the method:
    // POST with 302 goes on as a GET without a body.
    if (r.status == 303 || ((r.status == 301 || r.status == 302) && verb == "POST"))
        verb = "GET";
    const bool body = r.sendBody && !FPostData.isEmpty() && verb == r.verb && sameServer;
    // A request that needs its body is not sent on without it.
    if (verb == "POST" && !body && !FPostData.isEmpty())
        return fail(kRedirectFailed);

    CURL* e = r.easy;
    bool ok = true;
    auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
    if (r.attached) {
        curl_multi_remove_handle(r.multi, e);
        r.attached = false;
    }
    // A different server gets only the Expect and Content-Type lines, and the credentials are
    // cleared. With credentials false, a 401 from there becomes a final answer.
    if (!sameServer) {
        if (r.headers)
            curl_slist_free_all(r.headers);
        r.headers = HeaderList(QByteArray());
        ok = r.headers != nullptr;
        set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headers));
        if (r.credentials) {
            set(curl_easy_setopt(e, CURLOPT_USERNAME, static_cast<char*>(nullptr)));
            set(curl_easy_setopt(e, CURLOPT_PASSWORD, static_cast<char*>(nullptr)));
            set(curl_easy_setopt(e, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC)));
            r.credentials = false;
        }
    }
    // The hop's target, method and body choice are kept for SendOnce.
    r.target = target;
    r.verb = verb;
    r.sendBody = body;
    set(curl_easy_setopt(e, CURLOPT_CURLU, next));
    set(curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, r.target.constData()));
    if (!ok)
        return fail(kInternalError);
    // The easy handle now uses next, so FInternet takes it over and frees the old address.
    curl_url_cleanup(FInternet->url);
    FInternet->url = std::exchange(next, nullptr);
    return true;
}

// Any failure closes every handle, so ConnectToHttpsServer must run again. FLastError holds what
// the store reported.
bool THttpsConnection::AttachClientCertificate() {
    if (!FRequest) {
        FLastError = kErrorInvalidHandle;
        CloseHandles();
        return false;
    }
    uint32_t error = 0;
    FStore = platform::certstore::Store::Open(platform::certstore::StoreNameOfKind(StoreKind), error);
    FLastError = error;
    if (!FStore) {
        CloseHandles();
        return false;
    }
    FCertificate = FindClientCertificate();
    if (!FCertificate) {
        CloseHandles();
        return false;
    }
    // OnCertificateRequest reads this pointer during the next handshake; FCertificate owns the
    // certificate.
    FRequest->certificate = FCertificate.get();
    FLastError = 0;
    return true;
}

std::unique_ptr<platform::certstore::Certificate> THttpsConnection::FindClientCertificate() {
    if (!FStore) {
        FLastError = kErrorInvalidHandle;
        return nullptr;
    }
    uint32_t error = 0;
    // Looked up by CertificateSubject; null when nothing matches, with FLastError set by the
    // search.
    auto found = FStore->FindBySubject(CertificateSubject, error);
    FLastError = error;
    return found;
}

void THttpsConnection::Abort() {
    // Only sets the flag. Drive ends the transfer on its next turn with CURLE_ABORTED_BY_CALLBACK,
    // which reads as kOperationCancelled. It may be called from an event served inside Drive;
    // ConnectToHttpsServer clears the flag.
    FAborted = true;
}

// headersOnly returns as soon as the final headers are in and leaves the handle attached for a
// later call. Without a sink, drain does nothing, so body bytes that came with the headers wait in
// r.body for the read.
void THttpsConnection::Drive(bool headersOnly, const TSink& sink) {
    TRequest& r = *FRequest;
    auto drain = [&] {
        if (!sink)
            return;
        // Hands the buffered bytes out in kPortionSize pieces and then empties the buffer.
        while (r.bodyRead < r.body.size()) {
            const qsizetype n = std::min<qsizetype>(kPortionSize, r.body.size() - r.bodyRead);
            const qsizetype at = r.bodyRead;
            r.bodyRead += n;
            sink(r.body.constData() + at, n);
        }
        r.body.clear();
        r.bodyRead = 0;
    };
    // Detaches the handle and records why the transfer ended.
    auto end = [&](CURLcode result) {
        if (r.attached)
            curl_multi_remove_handle(r.multi, r.easy);
        r.attached = false;
        r.done = true;
        r.result = result;
    };

    // The events of the program are served while the transfer runs; one of them may abort it.
    const bool serveEvents = OnEventThread();
    FTransferring = true;
    // Clears FTransferring on every exit, including an exception thrown by a sink, so the refusals
    // of reentrant calls end with the transfer.
    struct TTransferring {
        bool& flag;
        ~TTransferring() { flag = false; }
    } transferring{FTransferring};

    // The caller's own pauses between the steps of a request are no silence of the server.
    r.lastActivity = Clock::now();
    while (!r.done) {
        if (FAborted || (Cancelled && Cancelled())) {
            end(CURLE_ABORTED_BY_CALLBACK);
            break;
        }
        if (headersOnly && r.finalHeaders)
            return;
        int running = 0;
        // A failure of the multi handle itself is recorded as CURLE_FAILED_INIT, which reads as
        // kInternalError.
        if (curl_multi_perform(r.multi, &running) != CURLM_OK) {
            r.done = true;
            r.result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(r.multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == r.easy) {
                r.done = true;
                r.result = msg->data.result;
                // The chain result and the system errno are taken at the end, for
                // HttpsTransferErrorCode.
                curl_easy_getinfo(r.easy, CURLINFO_SSL_VERIFYRESULT, &r.verifyResult);
                long err = 0;
                curl_easy_getinfo(r.easy, CURLINFO_OS_ERRNO, &err);
                r.osErrno = static_cast<int>(err);
            }
        }
        if (r.done)
            break;
        if (headersOnly && r.finalHeaders)
            return;

        // The read time-out: no byte in either direction for that long once the secure
        // connection stands (until then the connect time-out of the library applies).
        const auto now = Clock::now();
        // The time-out clock starts when the handshake time first shows. With readTimeoutMs
        // 120000, 120 s without a byte either way ends the transfer as CURLE_OPERATION_TIMEDOUT,
        // which reads as kTimeout.
        if (!r.appConnected) {
            curl_off_t t = 0;
            if (curl_easy_getinfo(r.easy, CURLINFO_APPCONNECT_TIME_T, &t) == CURLE_OK && t > 0) {
                r.appConnected = true;
                r.lastActivity = now;
            }
        } else if (now - r.lastActivity > std::chrono::milliseconds(r.readTimeoutMs)) {
            end(CURLE_OPERATION_TIMEDOUT);
            break;
        }
        // Draining on every turn means that, with a sink, memory holds only what one turn
        // received.
        drain();
        if (serveEvents) {
            QCoreApplication::processEvents();
            // An event may have called Abort or set Cancelled; continue goes back to the check at
            // the top without waiting first.
            if (FAborted || (Cancelled && Cancelled()))
                continue;
        }
        // Waits for socket activity, at most 10 ms when events are served and 50 ms otherwise.
        curl_multi_poll(r.multi, nullptr, 0, serveEvents ? kEventPollMs : kPollMs, nullptr);
    }
    // Passes on the bytes of the last turn.
    drain();
}

void THttpsConnection::RaiseReadFailure(const char* step) {
    TRequest& r = *FRequest;
    // The message is the step, "[ErrorCode n]", the system text ending in a line break, and the
    // address, as AddressForMessages gives it.
    FLastError = HttpsTransferErrorCode(r.result, r.verifyResult, r.osErrno, r.certificateRequested);
    QString text = SysErrorMessageW(FLastError);
    if (!text.endsWith(QLatin1Char('\n')))
        text += QStringLiteral("\r\n");
    throw EmhHttpsException(QLatin1String(step) + QStringLiteral(": [ErrorCode ") +
                            QString::number(FLastError) + QLatin1Char(']') + text + AddressForMessages());
}

int64_t THttpsConnection::MaxAnswerBytes() {
    // Read on each call: "1048576" gives 1 MiB, while an empty value, zero or a negative number
    // gives 16 MiB.
    bool ok = false;
    const qlonglong v = platform::InstallSettings::Instance()
                            .Value(QStringLiteral("Network"), QStringLiteral("MaxAnswerBytes"))
                            .trimmed()
                            .toLongLong(&ok);
    return ok && v > 0 ? int64_t(v) : kDefaultMaxAnswerBytes;
}

bool THttpsConnection::ReadyToRead() {
    // A reentrant call, no request, and an unsent request are each refused with a number and no
    // exception.
    if (FTransferring) {
        FLastError = kIncorrectHandleState;
        return false;
    }
    if (!FRequest) {
        FLastError = kErrorInvalidHandle;
        return false;
    }
    if (!FRequest->sent) {
        FLastError = kIncorrectHandleState;
        return false;
    }
    return true;
}

void THttpsConnection::ReportSize() {
    if (FRequest->hasContentLength) {
        bool ok = false;
        // The length must fit 32 bits: "3000000000" or "abc" raise EConvertError, and a missing
        // header is reported as -1.
        const int32_t size = FRequest->contentLength.toInt(&ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value")
                                    .arg(QString::fromLatin1(FRequest->contentLength)));
        DoSizeResource(size);
    } else {
        DoSizeResource(-1);
    }
}

QByteArray THttpsConnection::ReadBounded(const char* step, bool firePortions) {
    // The size is checked twice: an announced length over the bound is refused before any byte is
    // read, and an answer without one is refused as soon as the bytes received would pass the
    // bound. FLastError is 0 because the transport did not fail.
    const int64_t bound = MaxAnswerBytes();
    auto refuse = [&] {
        FLastError = 0;
        throw EmhHttpsException(QLatin1String(step) + QStringLiteral(": ответ сервера больше допустимых ") +
                                QString::number(bound) + QStringLiteral(" байт"));
    };
    // Only ReadResponseData fires the size events.
    if (firePortions)
        ReportSize();
    if (FRequest->hasContentLength) {
        bool ok = false;
        const qlonglong announced = FRequest->contentLength.toLongLong(&ok);
        if (ok && announced > bound)
            refuse();
    }
    QByteArray out;
    Drive(false, [&](const char* data, qsizetype n) {
        if (out.size() + n > bound)
            refuse();
        out.append(data, n);
        if (firePortions)
            DoSizePortion(static_cast<int32_t>(n));
    });
    // A transport failure raises even after bytes have arrived; what was received is dropped with
    // out.
    if (FRequest->result != CURLE_OK)
        RaiseReadFailure(step);
    FLastError = 0;
    return out;
}

QByteArray THttpsConnection::ReadResponseData() {
    if (!ReadyToRead())
        return {};
    return ReadBounded("ReadResponseData", true);
}

QString THttpsConnection::ReadResponseText() {
    if (!ReadyToRead())
        return {};
    // The bytes are decoded as UTF-8 whatever charset the answer names.
    return QString::fromUtf8(ReadBounded("ReadResponseText", false));
}

int64_t THttpsConnection::ReadResponseToFile(const QString& FileName, const TPortionFilter& Filter) {
    if (!ReadyToRead())
        return 0;
    // No size bound applies here. Each piece is copied into portion so that Filter can change
    // bytes in place without touching the receive buffer. written counts the bytes received.
    TAtomicFileWriter file(FileName);
    ReportSize();
    int64_t written = 0;
    QByteArray portion;
    Drive(false, [&](const char* data, qsizetype n) {
        portion = QByteArray(data, n);
        if (Filter)
            Filter(portion.data(), portion.size());
        file.Write(portion.constData(), portion.size());
        written += n;
        DoSizePortion(static_cast<int32_t>(n));
    });
    if (FRequest->result != CURLE_OK)
        RaiseReadFailure("ReadResponseToFile");
    // Reached only when the transfer ended without error.
    file.Commit();
    FLastError = 0;
    return written;
}

void THttpsConnection::DoSizeResource(int32_t Size) {
    // Both size events are optional; without a handler nothing happens.
    if (OnSizeResource)
        OnSizeResource(this, Size);
}

void THttpsConnection::DoSizePortion(int32_t Bytes) {
    if (OnSizePortion)
        OnSizePortion(this, Bytes);
}
