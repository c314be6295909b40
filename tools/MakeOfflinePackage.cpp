// Writes an offline update package for a workstation: a ZIP archive of "changes.xml",
// "i.cod" (a plain identity XML enciphered with the default key of the program folder's
// Corvane.ini) and "version.xml", enciphered as a whole with the workstation key.
//
//     MakeOfflinePackage <program folder> <package> [--changes <changes.xml>]
//                        [--identity <plain identity.xml>] [--key-of <plain identity.xml>]
//
// The workstation key is the one of the folder's data/i.cod, or with --key-of the vrkKey of
// that plain identity (a package for another workstation). A member not given is left out.

#include "pvDCPcrypt.h"
#include "zqFiles.h"

#include "Paths.h"
#include "InstallSettings.h"
#include "Zip.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <pugixml.hpp>

#include <cstdio>

namespace {

int Fail(const QString& text) {
    std::fprintf(stderr, "MakeOfflinePackage: %s\n", qUtf8Printable(text));
    return 1;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            qPrintable(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString()));
    return file.readAll();
}

// The vrkKey of a plain identity XML.
QByteArray KeyOf(const QByteArray& xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.constData(), size_t(xml.size())))
        throw std::runtime_error("the identity is not well-formed XML");
    const pugi::xml_node key = doc.document_element().child("vrkKey");
    if (!key)
        throw std::runtime_error("the identity lacks the element vrkKey");
    return QByteArray(key.text().get());
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || (args.size() - 3) % 2 != 0)
        return Fail(QStringLiteral("usage: MakeOfflinePackage <program folder> <package> [--changes <file>] "
                                   "[--identity <file>] [--key-of <file>]"));
    const QString folder = QFileInfo(args.at(1)).absoluteFilePath();
    const QString package = args.at(2);
    QString changes, identity, keyOf;
    for (int i = 3; i < args.size(); i += 2) {
        const QString& option = args.at(i);
        if (option == QLatin1String("--changes"))
            changes = args.at(i + 1);
        else if (option == QLatin1String("--identity"))
            identity = args.at(i + 1);
        else if (option == QLatin1String("--key-of"))
            keyOf = args.at(i + 1);
        else
            return Fail(QStringLiteral("unknown option ") + option);
    }

    try {
        // The default key is the one of the folder's installation settings.
        platform::paths::SetProgramFolder(folder);
        platform::InstallSettings::Reload();
        const QByteArray key =
            keyOf.isEmpty() ? KeyOf(DecryptBytes(
                                  ReadAll(PathJoinW(platform::paths::DataFolder(), QStringLiteral("i.cod"))),
                                  QByteArray()))
                            : KeyOf(ReadAll(keyOf));
        QList<platform::zip::Member> members;
        if (!changes.isEmpty())
            members.append({QStringLiteral("changes.xml"), ReadAll(changes)});
        if (!identity.isEmpty())
            members.append({QStringLiteral("i.cod"), EncryptBytes(ReadAll(identity), QByteArray())});
        members.append(
            {QStringLiteral("version.xml"),
             QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><version number=\"1\"/>")});
        WriteFileAtomicW(package, EncryptBytes(platform::zip::WriteArchive(members), key));
        std::printf("%s\n", qUtf8Printable(package));
    } catch (const std::exception& e) {
        return Fail(QString::fromUtf8(e.what()));
    }
    return 0;
}
