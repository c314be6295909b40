// The certificate stores: folders of PEM and PKCS#12 files, searched by subject text.
// The certificates are made by the openssl command; the DER forms found are checked against
// openssl's own.

#include "CertStore.h"
#include "Paths.h"
#include "InstallSettings.h"
#include "TestCerts.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace platform::certstore;

namespace {

using qvtest::TestRoot;

// One store folder for the whole suite:
//   a_other.pem    certificate and key, subject "Other Workstation, Test Chamber"
//   b_qv.p12       PKCS#12 without password, with the CA as chain, subject "Workstation QV 7-3"
//   c_qv.pem       key first, then certificate, Russian subject holding "QV"
//   d_nokey.pem    a certificate holding "QV" without its key
//   e_secret.p12   PKCS#12 under a password, subject holding "QV"
//   f_garbage.bin  no certificate at all
class CertStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir(TestRoot() + "/certstore-XXXXXX");
        ASSERT_TRUE(dir_->isValid());
        const QString work = dir_->path() + "/work";
        const QString store = dir_->path() + "/prog/certs/MY";
        QDir().mkpath(store);
        QString error;
        ca_ = testcerts::MakeCa(work, "ca", "Test Client CA", &error);
        ASSERT_FALSE(ca_.pem.isEmpty()) << error.toStdString();
        other_ =
            testcerts::MakeClientCert(ca_, work, "other", "/CN=Other Workstation/O=Test Chamber", &error);
        qv_ = testcerts::MakeClientCert(ca_, work, "qv", "/CN=Workstation QV 7-3", &error);
        ru_ = testcerts::MakeClientCert(ca_, work, "ru", "/CN=Рабочее место qv/O=Палата", &error);
        const auto nokey = testcerts::MakeClientCert(ca_, work, "nokey", "/CN=QV without key", &error);
        const auto secret = testcerts::MakeClientCert(ca_, work, "secret", "/CN=QV secret", &error);
        ASSERT_FALSE(secret.pem.isEmpty()) << error.toStdString();

        ASSERT_TRUE(testcerts::WritePem(other_, store + "/a_other.pem"));
        ASSERT_TRUE(testcerts::WritePkcs12(qv_, store + "/b_qv.p12", "", ca_.pem, &error))
            << error.toStdString();
        ASSERT_TRUE(testcerts::WriteAll(store + "/c_qv.pem",
                                        testcerts::ReadAll(ru_.key) + testcerts::ReadAll(ru_.pem)));
        ASSERT_TRUE(testcerts::WritePem(nokey, store + "/d_nokey.pem", false));
        ASSERT_TRUE(testcerts::WritePkcs12(secret, store + "/e_secret.p12", "secret", QString(), &error));
        ASSERT_TRUE(testcerts::WriteAll(store + "/f_garbage.bin", "not a certificate\n"));
        storeFolder_ = store;
    }
    static void TearDownTestSuite() {
        platform::paths::SetProgramFolder(QString());
        platform::InstallSettings::Reload();
        delete dir_;
        dir_ = nullptr;
    }

    // A program folder whose Corvane.ini holds iniText.
    static void UseProgramFolder(const QByteArray& iniText) {
        const QString prog = dir_->path() + "/prog";
        ASSERT_TRUE(testcerts::WriteAll(prog + "/Corvane.ini", iniText));
        platform::paths::SetProgramFolder(prog);
        platform::InstallSettings::Reload();
    }

    static QTemporaryDir* dir_;
    static QString storeFolder_;
    static testcerts::KeyAndCert ca_, other_, qv_, ru_;
};

QTemporaryDir* CertStoreTest::dir_ = nullptr;
QString CertStoreTest::storeFolder_;
testcerts::KeyAndCert CertStoreTest::ca_, CertStoreTest::other_, CertStoreTest::qv_, CertStoreTest::ru_;

TEST(CertStoreNames, KindsNameTheSystemStores) {
    const struct {
        int kind;
        const char* name;
    } cases[] = {{0, "MY"}, {1, "CA"}, {2, "ROOT"}, {3, "SPC"}, {4, ""}, {255, ""}, {-1, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(StoreNameOfKind(c.kind), QString::fromUtf8(c.name)) << c.kind;
}

TEST_F(CertStoreTest, ReadsCertificatesWithKeysInFileOrderAndPassesOverTheRest) {
    const auto store = Store::OpenFolder(storeFolder_);
    ASSERT_EQ(store->Certificates().size(), 3u);
    EXPECT_EQ(store->Certificates()[0]->Subject(), "Other Workstation, Test Chamber");
    EXPECT_EQ(store->Certificates()[1]->Subject(), "Workstation QV 7-3");
    EXPECT_EQ(store->Certificates()[2]->Subject(), QString::fromUtf8("Рабочее место qv, Палата"));
    EXPECT_EQ(QFileInfo(store->Certificates()[1]->File()).fileName(), "b_qv.p12");

    // The chain of the PKCS#12 file is its CA; a PEM file of one certificate has none.
    ASSERT_EQ(store->Certificates()[1]->Chain().size(), 1u);
    EXPECT_TRUE(store->Certificates()[0]->Chain().empty());

    QStringList skipped;
    for (const QString& s : store->Skipped())
        skipped << QFileInfo(s).fileName();
    EXPECT_EQ(skipped, QStringList({"d_nokey.pem", "e_secret.p12", "f_garbage.bin"}));
}

TEST_F(CertStoreTest, FindsTheFirstSubjectHoldingTheTextWithoutRegardToCase) {
    const auto store = Store::OpenFolder(storeFolder_);
    const struct {
        const char* text;
        const char* pem; // the certificate expected, or nullptr for none
    } cases[] = {
        {"QV", "qv"},       // b_qv.p12 comes before c_qv.pem
        {"qv", "qv"},       // letter case aside
        {"Other", "other"}, // the first file
        {"Test Chamber", "other"},
        {"место QV", "ru"}, // Russian values, case aside
        {"Палата", "ru"},
        {"CN=", nullptr},        // attribute names are not part of the subject text
        {"QV secret", nullptr},  // its file needs a password
        {"QV without", nullptr}, // no key
        {"nowhere", nullptr},
    };
    for (const auto& c : cases) {
        uint32_t error = 12345;
        const auto found = store->FindBySubject(QString::fromUtf8(c.text), error);
        if (!c.pem) {
            EXPECT_EQ(found, nullptr) << c.text;
            EXPECT_EQ(error, kNotFound) << c.text;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.text;
        EXPECT_EQ(error, 0u);
        const testcerts::KeyAndCert& want =
            QByteArray(c.pem) == "qv" ? qv_ : (QByteArray(c.pem) == "ru" ? ru_ : other_);
        EXPECT_EQ(found->Der(), testcerts::DerOf(want.pem)) << c.text;
        EXPECT_NE(found->Key(), nullptr);
    }
}

TEST_F(CertStoreTest, OpensTheNamedStoreOfTheSettingsFolder) {
    // Relative to the program folder, the store name matched case aside.
    UseProgramFolder("[CertStore]\nFolder=certs\n");
    EXPECT_EQ(StoreRoot(), QDir::cleanPath(dir_->path() + "/prog/certs"));
    uint32_t error = 1;
    auto store = Store::Open("my", error);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(store->Certificates().size(), 3u);

    // The default folder is "certs" too.
    UseProgramFolder("");
    EXPECT_EQ(StoreRoot(), QDir::cleanPath(dir_->path() + "/prog/certs"));

    // An absolute folder, and a store that has no folder: empty, nothing found.
    UseProgramFolder("[CertStore]\nFolder=" + (dir_->path() + "/elsewhere").toUtf8() + "\n");
    store = Store::Open("MY", error);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->Certificates().empty());
    EXPECT_EQ(store->FindBySubject("QV", error), nullptr);
    EXPECT_EQ(error, kNotFound);
}

TEST_F(CertStoreTest, RefusesNamesThatAreNoStore) {
    UseProgramFolder("[CertStore]\nFolder=certs\n");
    for (const char* name : {"", ".", "..", "../certs/MY", "MY/x"}) {
        uint32_t error = 0;
        EXPECT_EQ(Store::Open(QString::fromUtf8(name), error), nullptr) << name;
        EXPECT_EQ(error, kInvalidStoreName) << name;
    }
}

} // namespace
