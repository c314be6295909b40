#pragma once
// Test certificates made with the openssl command: a CA, certificates signed by it, and
// their PEM and PKCS#12 files. Header only, for the certificate store and HTTPS tests.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testcerts {

// Runs openssl with args; the standard output goes to out when given. False (with the
// error output in error) when it cannot run or fails.
inline bool Openssl(const QStringList& args, QString* error = nullptr, QByteArray* out = nullptr) {
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(30000)) {
        if (error)
            *error = QStringLiteral("openssl cannot be started");
        return false;
    }
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (out)
        *out = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("openssl %1: %2")
                         .arg(args.value(0), QString::fromUtf8(p.readAllStandardError()));
        return false;
    }
    return true;
}

struct KeyAndCert {
    QString key; // PEM private key
    QString pem; // PEM certificate
};

// A self-signed CA in dir (name.key, name.pem).
inline KeyAndCert MakeCa(const QString& dir, const QString& name, const QString& commonName, QString* error) {
    QDir().mkpath(dir);
    KeyAndCert ca{dir + "/" + name + ".key", dir + "/" + name + ".pem"};
    if (!Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ca.key},
                 error) ||
        !Openssl({"req", "-x509", "-new", "-key", ca.key, "-sha256", "-days", "3", "-subj",
                  "/CN=" + commonName, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign", "-out", ca.pem},
                 error))
        return {};
    return ca;
}

// A client certificate with subject (openssl form, "/CN=.../O=...", UTF-8) signed by ca,
// in dir (name.key, name.pem).
inline KeyAndCert MakeClientCert(const KeyAndCert& ca, const QString& dir, const QString& name,
                                 const QString& subject, QString* error) {
    QDir().mkpath(dir);
    KeyAndCert leaf{dir + "/" + name + ".key", dir + "/" + name + ".pem"};
    const QString csr = dir + "/" + name + ".csr";
    const QString ext = dir + "/" + name + ".ext";
    QFile f(ext);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n");
    f.close();
    static int serial = 1000;
    if (!Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", leaf.key},
                 error) ||
        !Openssl({"req", "-new", "-utf8", "-key", leaf.key, "-subj", subject, "-out", csr}, error) ||
        !Openssl({"x509", "-req", "-in", csr, "-CA", ca.pem, "-CAkey", ca.key, "-set_serial",
                  QString::number(++serial), "-days", "2", "-sha256", "-extfile", ext, "-out", leaf.pem},
                 error))
        return {};
    return leaf;
}

inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// One PEM file holding the certificate and then its key (or only the certificate).
inline bool WritePem(const KeyAndCert& leaf, const QString& path, bool withKey = true) {
    return WriteAll(path, ReadAll(leaf.pem) + (withKey ? ReadAll(leaf.key) : QByteArray()));
}

// A PKCS#12 file of the certificate and its key under password (empty: none), with the
// certificates of chainPem when given.
inline bool WritePkcs12(const KeyAndCert& leaf, const QString& path, const QString& password,
                        const QString& chainPem = QString(), QString* error = nullptr) {
    QStringList args{"pkcs12", "-export", "-inkey", leaf.key,   "-in",
                     leaf.pem, "-out",    path,     "-passout", "pass:" + password};
    if (!chainPem.isEmpty())
        args << "-certfile" << chainPem;
    return Openssl(args, error);
}

// The DER form of a PEM certificate file, by openssl.
inline QByteArray DerOf(const QString& pem) {
    QByteArray der;
    Openssl({"x509", "-in", pem, "-outform", "DER"}, nullptr, &der);
    return der;
}

} // namespace testcerts
