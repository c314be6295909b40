#pragma once
// The certificate stores of the workstation: a folder per store name ("MY", "CA", "ROOT",
// "SPC") inside the store folder of the installation settings ([CertStore] Folder of
// Corvane.ini, relative to the program folder; "certs" by default). A store holds PEM files
// (certificates with their private keys) and PKCS#12 files without a password. A store
// serves client certificates, so only a certificate whose private key lies in the same file
// counts; files that cannot be read as either kind are passed over.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace platform::certstore {

// The search found no certificate (CRYPT_E_NOT_FOUND).
inline constexpr std::uint32_t kNotFound = 0x80092004u;
// A store name that names no store (ERROR_INVALID_PARAMETER).
inline constexpr std::uint32_t kInvalidStoreName = 87;

// One certificate of a store with its private key and the further certificates of its file
// (its chain). The object owns its references.
class Certificate {
public:
    Certificate(X509* cert, EVP_PKEY* key, std::vector<X509*> chain, QString file);
    ~Certificate();
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    // The subject as a simple name string: the values of its name parts in their encoded
    // order, joined by ", " (no attribute names).
    QString Subject() const;
    // The certificate in DER form.
    QByteArray Der() const;
    // The file of the store it came from.
    const QString& File() const { return file_; }

    X509* Cert() const { return cert_; }
    EVP_PKEY* Key() const { return key_; }
    const std::vector<X509*>& Chain() const { return chain_; }

private:
    X509* cert_;
    EVP_PKEY* key_;
    std::vector<X509*> chain_;
    QString file_;
};

// The store folder of the installation: [CertStore] Folder, a relative folder taken inside
// the program folder; "certs" when the setting is missing or empty.
QString StoreRoot();

// The store name of a store kind: 0 "MY", 1 "CA", 2 "ROOT", 3 "SPC", any other value "".
QString StoreNameOfKind(int kind);

class Store {
public:
    // Opens the store name inside StoreRoot() (the folder name matched without regard to
    // letter case). A missing folder is an empty store. An empty name, or one that is no
    // plain folder name, opens nothing: nullptr with error kInvalidStoreName.
    static std::unique_ptr<Store> Open(const QString& name, std::uint32_t& error);
    // Reads every file of folder, in the order of the file names.
    static std::unique_ptr<Store> OpenFolder(const QString& folder);

    // The first certificate, in store order, whose subject (Certificate::Subject) contains
    // text without regard to letter case; nullptr with error kNotFound when none does.
    std::unique_ptr<Certificate> FindBySubject(const QString& text, std::uint32_t& error) const;

    // Every usable certificate of the store, in store order (file names, then the order in
    // the file).
    const std::vector<std::unique_ptr<Certificate>>& Certificates() const { return certs_; }
    // The files that held no usable certificate.
    const QStringList& Skipped() const { return skipped_; }
    const QString& Folder() const { return folder_; }

private:
    void ReadFile(const QString& path);

    QString folder_;
    std::vector<std::unique_ptr<Certificate>> certs_;
    QStringList skipped_;
};

} // namespace platform::certstore
