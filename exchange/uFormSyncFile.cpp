// The synchronisation file (the whole database as an enciphered packet file, for delivery by
// other means) and the restore download (the workstation's data from the central database,
// kept as an enciphered restore file).

#include "uFormSync.h"

#include "uFormSyncCommon.h"

#include "CommonQV.h"
#include "OptionRows.h"
#include "uDataQV.h"

#include "Clock.h"
#include "Cp1251.h"
#include "Paths.h"
#include "Prompter.h"
#include "Zip.h"
#include "HttpsGet.h"
#include "UrlParts.h"
#include "mhMsInternet.h"
#include "pvDCPcrypt.h"
#include "zqDebug.h"
#include "zqFiles.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>

using namespace syncpage;

namespace {

// A folder under the program folder, made when missing.
QString ProgramSubfolder(const QString& name) {
    const QString folder = PathJoinW(platform::paths::ProgramFolder(), name);
    if (!DirectoryExistsW(folder) && !QDir().mkpath(folder))
        throw EInOutError(QStringLiteral("Не удалось создать папку ") + folder);
    return folder;
}

// Data enciphered with the workstation key; the default key never stands in for it.
QByteArray EncipherForWorkstation(QByteArray data) {
    if (WorkstationKey.isEmpty())
        throw ECipherError(QStringLiteral("Нет ключа рабочего места"));
    return EncryptBytes(std::move(data), WorkstationKey);
}

} // namespace

QString SyncFileProposedName(int32_t chamberCode, int32_t workstationNumber, const QDate& day) {
    return QStringLiteral("QV_") + QString::number(chamberCode).rightJustified(3, QLatin1Char('0')) +
           QLatin1Char('_') + QString::number(workstationNumber).rightJustified(2, QLatin1Char('0')) +
           QLatin1Char('_') + day.toString(QStringLiteral("yyyy.MM.dd")) + QStringLiteral("_x.zip.cod");
}

QByteArray TFormSync::WholePacketArchiveWithRetries() {
    return WithAttempts(PacketAttempts, [&] {
        platform::zip::StreamedArchive archive(QStringLiteral("sync.xml"));
        const int rows =
            GetXMLData([&archive](const char* data, qsizetype size) { archive.Add(data, size); });
        return rows == 0 ? QByteArray() : archive.Finish(platform::CurrentClock().Now());
    });
}

void TFormSync::aSaveToFileExecute() {
    if (Busy())
        return;
    TBusyScope busy(*this, TBusy::File);
    // The status bar is cleared at every end.
    struct TEnd {
        TFormSync& page;
        ~TEnd() { page.ShowStatus(QString()); }
    } end{*this};
    try {
        const QDate today = platform::CurrentClock().Now().date();
        ShowStatus(QStringLiteral("Ждите..."));
        Log(QStringLiteral("Процедура может занять несколько минут"));
        Log(QStringLiteral("Формирование ..."));
        aStatusExecute();
        // The archive is made in memory as the packet is written, and enciphered in place: no
        // plain copy of the data reaches the disk, and the packet's text is never held whole.
        QByteArray archive = WholePacketArchiveWithRetries();
        if (archive.isEmpty()) {
            Log(QStringLiteral("Нет данных"));
            return;
        }
        const QString send = ProgramSubfolder(QStringLiteral("send"));
        Log(QStringLiteral("Шифруем ..."));
        const QByteArray enciphered = EncipherForWorkstation(std::move(archive));

        const QString chosen = platform::CurrentPrompter().GetSaveFileName(
            QStringLiteral("куда запишем ?"), send,
            SyncFileProposedName(ChamberCode, WorkstationNumber, today),
            QStringLiteral("default backup|KX_*_*_x.cod|custom backup|*.cod|all|*.*"), QStringLiteral("cod"));
        if (chosen.isEmpty()) {
            return;
        }
        WriteFileAtomicW(chosen, enciphered);
        ShowStatus(QString());
        Log(QStringLiteral("ФАЙЛ СИНХРОНИЗАЦИИ СОЗДАН."));
        WriteUnderNetLock([&](platform::sqlite::Connection& db) {
            WriteCommonOption(db, QStringLiteral("LastSync"),
                              QString::number(platform::DaysFromDayZero(today)));
        });
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uFormSync.TFormSync.aSaveToFileExecute()"), MaskKey(ExceptionMessage(e)));
        Log(QStringLiteral("Произошла ошибка. Смотри Event Log Windows."));
    }
}

void TFormSync::aLoadFromFileExecute() {
    if (Busy())
        return;
    TBusyScope busy(*this, TBusy::Restore);
    const QString place = QStringLiteral("uFormSync.TFormSync.aLoadFromFileExecute");
    std::unique_ptr<THttpsConnection> connection;
    // Every end frees the connection and clears the status bar.
    struct TEnd {
        TFormSync& page;
        std::unique_ptr<THttpsConnection>& connection;
        ~TEnd() {
            page.transfer_ = nullptr;
            connection.reset();
            page.ShowStatus(QString());
        }
    } end{*this, connection};
    auto restorePause = [] {
        ProcessMessages();
        platform::CurrentPauser().Pause(2000);
        ProcessMessages();
    };
    try {
        if (!DM)
            throw Exception(QStringLiteral("Модуль данных не создан"));
        TDM& dm = *DM;
        ShowStatus(QStringLiteral("Ожидайте..."));
        SyncQuery = BuildSyncQuery();
        connection = std::make_unique<THttpsConnection>();
        transfer_ = connection.get();
        THttpsConnection& c = *connection;
        // A close of the window ends the request under way and every later one.
        c.Cancelled = [this] { return closeRequested_; };
        c.SetPostData(SyncQuery);

        // The hello, the identity refresh and the hello again: hello goes without a query.
        QString hello;
        auto sayHello = [&](uint16_t category) {
            const QString url = platform::cp1251::ToUnicode(ServerUrl);
            const QString host = GetHostFromUrl(url);
            const QString path = GetPathFromUrl(url) + QStringLiteral("/sync/hello");
            const int32_t port = GetPortFromUrl(url);
            HttpsGetRequest(c, kUserAgent, kCertificateSubject, host, path, port, hello);
            if (hello.isEmpty()) {
                Log(QStringLiteral("Сервер вернул пустую строку на hello"));
                return false;
            }
            ProcessMessages();
            QString error;
            TDM::GetErrorFromServer(hello, error);
            if (!error.isEmpty()) {
                LogEvent(EventType::AuditFailure, category, EventId::Message,
                         {place + QStringLiteral(" /sync/hello (DM.GetErrorFromServer) ") + MaskKey(hello)});
                Log(MaskKey(error));
                return false;
            }
            return true;
        };
        if (!sayHello(EventCategory::Trace)) {
            return;
        }
        dm.UpdateIcodFromServer(c, SyncQuery, hello, ServerLog(), place);
        if (!sayHello(EventCategory::Exchange)) {
            return;
        }
        SyncQuery = BuildSyncQuery();
        c.SetPostData(SyncQuery);
        QString base;
        dm.FindCdbServer(c, SyncQuery, hello, ServerLog(), place, base);

        c.Path = base + QStringLiteral("/restore?") + platform::cp1251::ToUnicode(SyncQuery);
        restorePause();
        bool sent = c.ConnectToHttpsServer(QStringLiteral("GET"));
        if (sent) {
            restorePause();
            sent = c.SendHttpsRequest();
        }
        if (!sent) {
            Log(QStringLiteral("ошибка restore: ") + SysErrorMessageW(c.LastError()));
            return;
        }

        // Only a whole archive that the server gave as its answer is kept.
        if (c.StatusCode() != 200)
            throw Exception(QStringLiteral("Сервер не отдал данные ЦБД: ответ HTTP ") +
                            QString::number(c.StatusCode()));

        // The answer goes to a file as it arrives, enciphered on the way: neither the whole
        // answer nor a plain copy of it is kept anywhere.
        ProcessMessages();
        if (WorkstationKey.isEmpty())
            throw ECipherError(QStringLiteral("Нет ключа рабочего места"));
        TCipherPortions cipher(TCipherDirection::Encrypt, WorkstationKey);
        platform::zip::ArchiveEnds ends;
        const QString folder = ProgramSubfolder(QStringLiteral("DownLoad"));
        const QString received = PathJoinW(folder, QStringLiteral("DataFromServer.download"));
        struct TReceived {
            QString path;
            ~TReceived() {
                if (!path.isEmpty())
                    QFile::remove(path);
            }
        } leftover{received};
        DownloadToFile(c, received, [&](char* data, qsizetype size) {
            ends.Add(data, size);
            cipher.Transform(data, size);
        });
        try {
            ends.Check();
        } catch (const platform::zip::EZipError& e) {
            throw Exception(QStringLiteral("Ответ сервера на restore не является архивом данных ЦБД: ") +
                            e.Message());
        }

        const QString chosen = platform::CurrentPrompter().GetSaveFileName(
            QStringLiteral("Куда сохранять результат?"), folder, QStringLiteral("DataFromServer"),
            QStringLiteral("*.*"), QStringLiteral("cod"));
        if (chosen.isEmpty()) {
            return;
        }
        ProcessMessages();
        MoveFileReplacingW(received, chosen);
        leftover.path.clear();
        ShowStatus(QString());
        Log(QStringLiteral("ФАЙЛ ВОССТАНОВЛЕНИЯ ПОЛУЧЕН."));
    } catch (const std::exception& e) {
        SyncWaitWindow.reset();
        LogError(place + QStringLiteral("()"), MaskKey(ExceptionMessage(e)));
        Log(QStringLiteral("Сообщение об ошибке помещено в Event Log Windows."));
    }
}
