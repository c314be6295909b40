/*
 * Loads a certificate store folder into Certificate objects. Store::Open checks the store name and
 * resolves it under StoreRoot(). OpenFolder then reads each file, ReadFile, which sniffs PEM or
 * PKCS#12, parses it with OpenSSL and keeps only the certificates whose private key is in the same
 * file. Ownership follows OpenSSL reference counts. The readers hand over one reference per
 * object, each Certificate takes its own with up_ref, and the readers' references are then
 * dropped.
 */
#include "CertStore.h"

#include "InstallSettings.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace platform::certstore {

namespace {

// Deleter for BioPtr, so each memory BIO is freed however the reading scope ends.
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// A read-only memory BIO that reads straight from the array's bytes, so bytes must outlive the
// BIO. It is null when OpenSSL cannot allocate it.
BioPtr MemoryBio(const QByteArray& bytes) {
    return BioPtr(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
}

// Refuses every pass phrase question: keys that need one are passed over.
int NoPassword(char*, int, int, void*) {
    // Returning 0 gives OpenSSL no pass phrase, so an encrypted key fails to load.
    return 0;
}

void FreeAll(std::vector<X509*>& certs) {
    for (X509* c : certs)
        X509_free(c);
    certs.clear();
}

void FreeAll(std::vector<EVP_PKEY*>& keys) {
    for (EVP_PKEY* k : keys)
        EVP_PKEY_free(k);
    keys.clear();
}

// The certificates and private keys of a PEM text, in file order.
void ReadPem(const QByteArray& bytes, std::vector<X509*>& certs, std::vector<EVP_PKEY*>& keys) {
    {
        // Each PEM reader skips blocks of other types while it looks for its own, so reading
        // certificates uses up the BIO. The keys need a fresh BIO over the same bytes.
        BioPtr bio = MemoryBio(bytes);
        while (bio) {
            X509* c = PEM_read_bio_X509(bio.get(), nullptr, NoPassword, nullptr);
            if (!c)
                break;
            certs.push_back(c);
        }
    }
    {
        BioPtr bio = MemoryBio(bytes);
        while (bio) {
            EVP_PKEY* k = PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassword, nullptr);
            if (!k)
                break;
            keys.push_back(k);
        }
    }
    // Each loop ends on a failed read, at least at the end of the text, and that leaves an error
    // in the OpenSSL queue. The queue is cleared so later OpenSSL calls do not find a stale error.
    ERR_clear_error();
}

// The certificate, key and further certificates of a PKCS#12 file without a password.
void ReadPkcs12(const QByteArray& bytes, std::vector<X509*>& certs, std::vector<EVP_PKEY*>& keys) {
    BioPtr bio = MemoryBio(bytes);
    if (!bio)
        return;
    // Bytes that are not DER PKCS#12 fail here and give nothing.
    PKCS12* p12 = d2i_PKCS12_bio(bio.get(), nullptr);
    if (!p12) {
        ERR_clear_error();
        return;
    }
    // An empty password and no password are different encodings; either may have been used.
    for (const char* password : {"", static_cast<const char*>(nullptr)}) {
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* ca = nullptr;
        // On success each returned object carries one reference, which moves into certs or keys.
        if (PKCS12_parse(p12, password, &key, &cert, &ca) == 1) {
            if (cert)
                certs.push_back(cert);
            if (key)
                keys.push_back(key);
            for (int i = 0; ca && i < sk_X509_num(ca); ++i)
                certs.push_back(sk_X509_value(ca, i));
            // sk_X509_free frees only the stack. The certificates it held stay alive.
            sk_X509_free(ca); // the certificates now belong to certs
            break;
        }
    }
    PKCS12_free(p12);
    ERR_clear_error();
}

} // namespace

// ---------------------------------------------------------------------------------------------

Certificate::Certificate(X509* cert, EVP_PKEY* key, std::vector<X509*> chain, QString file)
    : cert_(cert), key_(key), chain_(std::move(chain)), file_(std::move(file)) {}

// Releases the one reference this object holds on each of its certificates and its key.
Certificate::~Certificate() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
    FreeAll(chain_);
}

// Example: a subject encoded as CN=Ann, O=Org gives "Ann, Org". A name part whose value cannot be
// converted to UTF-8 is left out.
QString Certificate::Subject() const {
    QStringList values;
    const X509_NAME* name = X509_get_subject_name(cert_);
    const int count = name ? X509_NAME_entry_count(name) : 0;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
        unsigned char* utf8 = nullptr;
        const int len = ASN1_STRING_to_UTF8(&utf8, data);
        if (len >= 0) {
            values << QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
            OPENSSL_free(utf8);
        }
    }
    return values.join(QStringLiteral(", "));
}

QByteArray Certificate::Der() const {
    unsigned char* der = nullptr;
    // With a null output pointer, i2d_X509 allocates the buffer itself, which is why it is freed
    // with OPENSSL_free after the copy.
    const int len = i2d_X509(cert_, &der);
    if (len <= 0)
        return {};
    QByteArray out(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    return out;
}

// ---------------------------------------------------------------------------------------------

QString StoreRoot() {
    // Example: a setting of "store" gives the program folder plus "/store", cleaned of "." and
    // ".." parts. An absolute setting is used as it stands.
    QString folder =
        InstallSettings::Instance().Value(QStringLiteral("CertStore"), QStringLiteral("Folder")).trimmed();
    if (folder.isEmpty())
        folder = QStringLiteral("certs");
    if (QDir::isRelativePath(folder))
        folder = paths::ProgramFolder() + QLatin1Char('/') + folder;
    return QDir::cleanPath(folder);
}

QString StoreNameOfKind(int kind) {
    switch (kind) {
    case 0:
        return QStringLiteral("MY");
    case 1:
        return QStringLiteral("CA");
    case 2:
        return QStringLiteral("ROOT");
    case 3:
        return QStringLiteral("SPC");
    default:
        return QString();
    }
}

std::unique_ptr<Store> Store::Open(const QString& name, std::uint32_t& error) {
    // Refuses names that are not a single path component, so a name cannot reach outside
    // StoreRoot().
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0))) {
        error = kInvalidStoreName;
        return nullptr;
    }
    error = 0;
    return OpenFolder(paths::FindCaseInsensitive(StoreRoot(), name));
}

std::unique_ptr<Store> Store::OpenFolder(const QString& folder) {
    auto store = std::unique_ptr<Store>(new Store);
    store->folder_ = folder;
    // Only readable regular files, sorted by name. Subfolders are ignored, and a missing folder
    // lists nothing.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& f : files)
        store->ReadFile(f.filePath());
    return store;
}

void Store::ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        skipped_ << path;
        return;
    }
    const QByteArray bytes = file.readAll();
    std::vector<X509*> certs;
    std::vector<EVP_PKEY*> keys;
    // A PEM marker anywhere in the file selects PEM reading. Anything else is tried as PKCS#12.
    if (bytes.contains("-----BEGIN "))
        ReadPem(bytes, certs, keys);
    else
        ReadPkcs12(bytes, certs, keys);

    // Each certificate whose key is in the file, in file order; the other certificates of
    // the file travel with it as its chain.
    bool any = false;
    for (size_t i = 0; i < certs.size(); ++i) {
        EVP_PKEY* match = nullptr;
        for (EVP_PKEY* k : keys) {
            // X509_check_private_key can leave errors in the queue when a key does not match, so
            // the queue is cleared after the search.
            if (X509_check_private_key(certs[i], k) == 1) {
                match = k;
                break;
            }
        }
        ERR_clear_error();
        if (!match)
            continue;
        std::vector<X509*> chain;
        // Every other certificate of the file, with or without a key of its own, goes into the
        // chain under its own reference.
        for (size_t j = 0; j < certs.size(); ++j) {
            if (j != i && X509_up_ref(certs[j]) == 1)
                chain.push_back(certs[j]);
        }
        if (X509_up_ref(certs[i]) != 1 || EVP_PKEY_up_ref(match) != 1)
            continue;
        certs_.push_back(std::make_unique<Certificate>(certs[i], match, std::move(chain), path));
        any = true;
    }
    // Drops the readers' references. Objects that went into a Certificate stay alive through the
    // references taken above.
    FreeAll(certs);
    FreeAll(keys);
    if (!any)
        skipped_ << path;
}

// The result holds its own references on the certificate, key and chain, so it stays valid after
// the Store is destroyed.
std::unique_ptr<Certificate> Store::FindBySubject(const QString& text, std::uint32_t& error) const {
    for (const auto& c : certs_) {
        if (!c->Subject().contains(text, Qt::CaseInsensitive))
            continue;
        std::vector<X509*> chain;
        for (X509* x : c->Chain()) {
            if (X509_up_ref(x) == 1)
                chain.push_back(x);
        }
        if (X509_up_ref(c->Cert()) != 1 || EVP_PKEY_up_ref(c->Key()) != 1)
            break;
        error = 0;
        return std::make_unique<Certificate>(c->Cert(), c->Key(), std::move(chain), c->File());
    }
    error = kNotFound;
    return nullptr;
}

} // namespace platform::certstore
