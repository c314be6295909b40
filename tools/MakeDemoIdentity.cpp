// Writes the identity file of a demo workstation: reads a plain identity XML and writes it,
// enciphered with the default key of the program folder's Corvane.ini, as data/i.cod of that
// folder.
//
//     MakeDemoIdentity <plain.xml> <program folder>

#include "pvDCPcrypt.h"
#include "zqFiles.h"

#include "Paths.h"
#include "InstallSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pugixml.hpp>

#include <cstdio>

namespace {

int Fail(const QString& text) {
    std::fprintf(stderr, "MakeDemoIdentity: %s\n", qUtf8Printable(text));
    return 1;
}

// The plain identity must be one the workstation accepts: root attribute Name "i.cod" and
// every child element the workstation reads.
QString CheckIdentity(const QByteArray& xml) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.constData(), size_t(xml.size()));
    if (!parsed) {
        return QStringLiteral("the identity is not well-formed XML: ") +
               QString::fromUtf8(parsed.description());
    }
    const pugi::xml_node root = doc.document_element();
    if (QString::fromUtf8(root.attribute("Name").value()) != QLatin1String("i.cod")) {
        return QStringLiteral("the root element's attribute Name must be \"i.cod\"");
    }
    for (const char* name : {"vrkNumber", "NumLocale", "vrkKey", "url", "vrkName", "usersOld"}) {
        if (!root.child(name)) {
            return QStringLiteral("the identity lacks the element ") + QLatin1String(name);
        }
    }
    return QString();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        return Fail(QStringLiteral("usage: MakeDemoIdentity <plain.xml> <program folder>"));
    }
    const QString plainPath = args.at(1);
    const QString folder = QFileInfo(args.at(2)).absoluteFilePath();

    QFile plain(plainPath);
    if (!plain.open(QIODevice::ReadOnly)) {
        return Fail(QStringLiteral("cannot read ") + plainPath + QStringLiteral(": ") + plain.errorString());
    }
    const QByteArray xml = plain.readAll();
    const QString problem = CheckIdentity(xml);
    if (!problem.isEmpty()) {
        return Fail(plainPath + QStringLiteral(": ") + problem);
    }

    try {
        // The default key is the one of the target folder's installation settings.
        platform::paths::SetProgramFolder(folder);
        platform::InstallSettings::Reload();
        if (!QDir().mkpath(platform::paths::DataFolder())) {
            return Fail(QStringLiteral("cannot make the folder ") + platform::paths::DataFolder());
        }
        const QString target = PathJoinW(platform::paths::DataFolder(), QStringLiteral("i.cod"));
        WriteFileAtomicW(target, EncryptBytes(xml, QByteArray()));
        std::printf("%s\n", qUtf8Printable(target));
    } catch (const std::exception& e) {
        return Fail(QString::fromUtf8(e.what()));
    }
    return 0;
}
