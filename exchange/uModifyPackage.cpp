#include "uModifyPackage.h"

#include "ServerChanges.h"
#include "uFormSync.h"
#include "uFormSyncCommon.h"

#include "CommonQV.h"
#include "uDataQV.h"

#include "MainServices.h"

#include "Exception.h"
#include "Prompter.h"
#include "Connection.h"
#include "Zip.h"
#include "IntConvert.h"
#include "pvDCPcrypt.h"
#include "zqFiles.h"

#include <QFile>

#include <cstring>
#include <pugixml.hpp>

namespace {

const QString kFilter = QStringLiteral("Файлы обновления | QV_*_update.zip.cod");

// The member of that name, empty when the archive has none.
QByteArray Member(const platform::zip::Archive& archive, const QString& name) {
    const int index = archive.IndexOf(name);
    return index < 0 ? QByteArray() : archive.Read(index);
}

void ApplyChanges(TDM& dm, const QByteArray& xml, const QString& lockGuid) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.constData(), size_t(xml.size()));
    if (!parsed)
        throw Exception(QStringLiteral("changes.xml: ") + QString::fromUtf8(parsed.description()));
    const pugi::xml_node root = doc.document_element();

    serverchanges::TClean clean;
    if (const pugi::xml_node node = root.child("clean"))
        clean = serverchanges::CleanOf(dm, node);

    std::exception_ptr failure;
    try {
        for (const pugi::xml_node node : root.child("changes").children()) {
            if (std::strcmp(node.name(), "certificate-change") != 0)
                continue;
            const int32_t applied = StrToIntDef(dm.ReadOption(kCommonUser, QStringLiteral("lastChange")), 0);
            if (!(applied < serverchanges::ChangeId(node)))
                continue;
            const serverchanges::TChange change = ChangeOf(node, serverchanges::kPackageAttributes);
            try {
                serverchanges::WriteUnderNetLock(lockGuid, [&](platform::sqlite::Connection& db) {
                    serverchanges::ApplyChange(db, change);
                });
            } catch (const ENetLockTaken&) {
                throw;
            } catch (const std::exception& e) {
                throw Exception(ExceptionMessage(e) + QLatin1Char(' ') + serverchanges::kChangeSql);
            }
        }
        if (clean.armed) {
            serverchanges::WriteUnderNetLock(lockGuid, [&](platform::sqlite::Connection& db) {
                TDM::DeleteConclusionsBefore(db, clean.day);
            });
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The list shows the database as the package left it, also after a failure.
    serverchanges::ReopenListsThenRethrow(dm, failure);
}

void ApplyIdentityMember(const QByteArray& enciphered) {
    const TIdentity identity = ReadIdentityFile(enciphered, TIdentityProgram::ChildElement);
    WriteFileAtomicW(TDM::IdentityPath(), enciphered);
    ApplyIdentity(identity);
}

} // namespace

void ApplyOfflinePackage(const QString& path, const QString& lockGuid) {
    if (DM == nullptr)
        throw Exception(QStringLiteral("Модуль данных не создан"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("Не удалось открыть файл ") + path + QStringLiteral(": ") +
                          file.errorString());
    // An empty key would decipher with the default key.
    if (WorkstationKey.isEmpty())
        throw ECipherError(QStringLiteral("Нет ключа рабочего места"));
    QByteArray changes;
    QByteArray identity;
    {
        const platform::zip::Archive archive(DecryptBytes(file.readAll(), WorkstationKey));
        changes = Member(archive, QStringLiteral("changes.xml"));
        identity = Member(archive, QStringLiteral("i.cod"));
    }
    file.close();
    if (!changes.isEmpty())
        ApplyChanges(*DM, changes, lockGuid);
    if (!identity.isEmpty())
        ApplyIdentityMember(identity);
}

void aModifyExecute(TMainServices& /*mainForm*/, const QString& lockGuid) {
    const QString chosen =
        platform::CurrentPrompter().GetOpenFileName(QStringLiteral("Файл обновления"), QString(), kFilter);
    if (chosen.isEmpty())
        return;
    ApplyOfflinePackage(chosen, lockGuid);
}

void RegisterModifyPackage(TMainFormParts& parts, const QString& lockGuid) {
    parts.aModifyExecute = [lockGuid](TMainServices& mainForm) { aModifyExecute(mainForm, lockGuid); };
}
