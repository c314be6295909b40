/*
 * Applies an offline update package held in a file. ApplyOfflinePackage opens and deciphers the
 * whole file in memory with WorkstationKey. It reads the members changes.xml and i.cod under their
 * bounds, then applies the changes and the clean-up, and last the identity file. The outcome is
 * filled in as each step completes, so after a failure it still reports what was done.
 * aModifyExecute picks the file, reports through TellOutcome or TellFailure, and then lets the
 * failure reach its caller.
 */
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
#include <QStringList>

#include <cstring>
#include <pugixml.hpp>

namespace {

const QString kFilter = QStringLiteral("Файлы обновления | QV_*_update.zip.cod");

// The members read into memory, and the most each may hold: room for some 300,000 changes, and
// for an identity file many times its size.
constexpr qint64 kChangesBound = 64LL << 20;
constexpr qint64 kIdentityBound = 1LL << 20;

// The member of that name, empty when the archive has none. A member that declares more than
// bound bytes is refused before any of it is unpacked; none is unpacked past what it declares.
QByteArray Member(const platform::zip::Archive& archive, const QString& name, qint64 bound) {
    // A member that is absent comes back empty, just as an empty member does, and the caller
    // applies neither.
    const int index = archive.IndexOf(name);
    if (index < 0)
        return QByteArray();
    // A member declaring exactly the bound is accepted. For changes.xml the bound is 64 << 20 =
    // 67,108,864 bytes, so a declaration of 67,108,865 is refused.
    const qint64 declared = archive.DeclaredSize(index);
    if (declared > bound)
        throw EPackageMemberTooLarge(
            QStringLiteral("файл %1 в пакете обновления больше допустимого: %2 байт при пределе %3 байт")
                .arg(name)
                .arg(declared)
                .arg(bound));
    return archive.Read(index);
}

// Parses changes.xml and reads the clean element before any change is applied. The clean-up is
// carried out only after every change.
void ApplyChanges(TDM& dm, const QByteArray& xml, const QString& lockGuid, TPackageOutcome& outcome) {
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
            // Reread for each change, because each applied change commits its new lastChange in
            // the same transaction. With lastChange 4 and ids 5, 7, 6, the changes 5 and 7 are
            // taken and 6 is skipped. A repeated id is also skipped.
            const int32_t applied = StrToIntDef(dm.ReadOption(kCommonUser, QStringLiteral("lastChange")), 0);
            // The comparison is strict, so a change whose id equals lastChange counts as already
            // applied.
            if (!(applied < serverchanges::ChangeId(node)))
                continue;
            const serverchanges::TChange change = ChangeOf(node, serverchanges::kPackageAttributes);
            const bool changed = serverchanges::ApplyChangeInTransaction(
                change, serverchanges::kPackageAttributes,
                [&](const std::function<void(platform::sqlite::Connection&)>& write) {
                    serverchanges::WriteUnderNetLock(lockGuid, write);
                });
            // A change that found no conclusion in the named state still counts, as notFound,
            // because its lastChange was committed.
            if (changed)
                ++outcome.changes;
            else
                ++outcome.notFound;
        }
        if (clean.armed) {
            int deleted = 0;
            // The rows are counted inside the same locked write. db.Changes() reports only the
            // last statement, which is the deletion of the conclusions.
            serverchanges::WriteUnderNetLock(lockGuid, [&](platform::sqlite::Connection& db) {
                TDM::DeleteConclusionsBefore(db, clean.day);
                // The conclusions themselves go last.
                deleted = db.Changes();
            });
            outcome.deleted = deleted;
        }
    } catch (...) {
        // The failure is kept rather than rethrown here, so that the lists are reopened first.
        failure = std::current_exception();
    }
    // The list shows the database as the package left it, also after a failure.
    serverchanges::ReopenListsThenRethrow(dm, failure);
}

// True when the member differs from the identity file in place.
bool ApplyIdentityMember(const QByteArray& enciphered) {
    // The file is read and checked before anything is written. If it fails, neither data/i.cod nor
    // the identity values change.
    const TIdentity identity = ReadIdentityFile(enciphered, TIdentityProgram::ChildElement);
    QFile current(TDM::IdentityPath());
    // A missing or unreadable current file counts as renewed. Identical bytes give false, yet the
    // file is still rewritten and the identity reapplied.
    const bool renewed = !current.open(QIODevice::ReadOnly) || current.readAll() != enciphered;
    current.close();
    WriteFileAtomicW(TDM::IdentityPath(), enciphered);
    ApplyIdentity(identity);
    return renewed;
}

// ---- what the user is told ----

QString Done(const TPackageOutcome& outcome) {
    // One line for each nonzero count. When every count is zero the result is empty.
    QStringList lines;
    if (outcome.changes > 0)
        lines << QStringLiteral("Применено изменений номеров и статусов заключений: %1.").arg(outcome.changes);
    if (outcome.notFound > 0)
        lines << QStringLiteral("Не применено изменений номеров и статусов (заключение в указанном "
                                "состоянии не найдено): %1.")
                     .arg(outcome.notFound);
    if (outcome.deleted > 0)
        lines << QStringLiteral("Удалено устаревших заключений: %1.").arg(outcome.deleted);
    if (outcome.identity)
        lines << QStringLiteral("Принят новый файл i.cod: данные рабочего места обновлены.");
    return lines.join(QLatin1Char('\n'));
}

void Tell(const QString& text, int icon) {
    platform::CurrentPrompter().MessageBox(text, AppName, platform::MB_OK | icon);
}

void TellOutcome(const TPackageOutcome& outcome) {
    // A package whose only effect was notFound changes still counts as taken.
    if (outcome.Taken())
        Tell(QStringLiteral("Модификация АРМ выполнена.\n") + Done(outcome), platform::MB_ICONINFORMATION);
    else
        Tell(QStringLiteral("Пакет обновления не содержит ничего нового для этого АРМ.\nАРМ не изменён."),
             platform::MB_ICONINFORMATION);
}

void TellFailure(const std::exception& failure, const TPackageOutcome& outcome) {
    // These checks run from the most specific failure to the least, since each one ends with its
    // own message.
    if (dynamic_cast<const EPackageUnreadable*>(&failure) != nullptr) {
        Tell(QStringLiteral("Пакет обновления не прочитан: он предназначен для другого АРМ или повреждён.\n"
                            "АРМ не изменён."),
             platform::MB_ICONERROR);
        return;
    }
    if (dynamic_cast<const EPackageMemberTooLarge*>(&failure) != nullptr) {
        Tell(QStringLiteral("Пакет обновления не принят: ") + ExceptionMessage(failure) +
                 QStringLiteral(".\nАРМ не изменён."),
             platform::MB_ICONERROR);
        return;
    }
    // The other failures' texts are the event log's; the one of the network lock is the user's.
    const QString reason = dynamic_cast<const ENetLockTaken*>(&failure) != nullptr
                               ? ExceptionMessage(failure)
                               : QStringLiteral("сбой в программе. Смотри Event Log.");
    Tell(QStringLiteral("Модификация АРМ прервана: ") + reason + QLatin1Char('\n') +
             (outcome.Taken() ? QStringLiteral("До сбоя сделано:\n") + Done(outcome)
                              : QStringLiteral("АРМ не изменён.")),
         platform::MB_ICONERROR);
}

} // namespace

// DM, the file and the key are all checked before any byte is read.
void ApplyOfflinePackage(const QString& path, const QString& lockGuid, TPackageOutcome& outcome) {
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
    // A member that is not whole refuses the package, as bytes that are no archive do, before
    // anything is changed.
    try {
        // The whole file is deciphered at once. A wrong key and a damaged file both surface as
        // EZipError.
        const platform::zip::Archive archive(DecryptBytes(file.readAll(), WorkstationKey));
        changes = Member(archive, QStringLiteral("changes.xml"), kChangesBound);
        identity = Member(archive, QStringLiteral("i.cod"), kIdentityBound);
    } catch (const platform::zip::EZipError& e) {
        throw EPackageUnreadable(ExceptionMessage(e));
    }
    // The file is closed only after both members have been read.
    file.close();
    // The changes come before the identity file, so a failing identity file leaves the applied
    // changes in place.
    if (!changes.isEmpty())
        ApplyChanges(*DM, changes, lockGuid, outcome);
    if (!identity.isEmpty())
        outcome.identity = ApplyIdentityMember(identity);
}

// If this throws, the caller gets no outcome; use the other overload to keep partial results.
TPackageOutcome ApplyOfflinePackage(const QString& path, const QString& lockGuid) {
    TPackageOutcome outcome;
    ApplyOfflinePackage(path, lockGuid, outcome);
    return outcome;
}

void aModifyExecute(TMainServices& /*mainForm*/, const QString& lockGuid) {
    const QString chosen =
        platform::CurrentPrompter().GetOpenFileName(QStringLiteral("Файл обновления"), QString(), kFilter);
    // A cancelled choice does nothing and says nothing.
    if (chosen.isEmpty())
        return;
    TPackageOutcome outcome;
    try {
        ApplyOfflinePackage(chosen, lockGuid, outcome);
    } catch (const std::exception& e) {
        TellFailure(e, outcome);
        // Rethrown after the user has been told, so that the caller still sees the failure.
        throw;
    }
    TellOutcome(outcome);
}

void RegisterModifyPackage(TMainFormParts& parts, const QString& lockGuid) {
    // lockGuid is captured by value, so the handler keeps it however long the main window calls
    // it.
    parts.aModifyExecute = [lockGuid](TMainServices& mainForm) { aModifyExecute(mainForm, lockGuid); };
}
