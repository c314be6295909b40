#pragma once
// What the files of the synchronisation page share: names, texts and small helpers.

#include "uFormSync.h"

#include "ProgramVersion.h"
#include "QuenWin.h"
#include "mhMsInternet.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <exception>

namespace pugi {
class xml_document;
}

namespace syncpage {

inline constexpr auto& kProgramVersion = kCorvaneVersion;
inline const QString kUserAgent = QStringLiteral("Certificate Of QV");
inline const QString kCertificateSubject = QStringLiteral("QV");

// Serves the pending events of the program.
void ProcessMessages();

// What attempt() gives, tried up to attempts times; the last failure is raised.
template <typename Attempt> auto WithAttempts(int attempts, Attempt&& attempt) {
    for (int tried = 1;; ++tried) {
        try {
            return attempt();
        } catch (const std::exception&) {
            if (tried >= attempts)
                throw;
        }
    }
}

// Parses a server answer as the UTF-8 XML document it was sent as. Raises Exception with the
// parser's reason when it is no well-formed document with a root element.
void LoadXml(pugi::xml_document& doc, const QString& answer);

// The day number of a date written as day, month and year separated by "." or blanks. Raises
// EConvertError for words that are no numbers (or beyond 65535) and for a date that does not
// exist.
int32_t DayOfDateWords(const QByteArray& text);

// dd.MM.yyyy of a day number, for the log.
QString DayText(int64_t day);

} // namespace syncpage

// One synchronisation run: its connection and the base path of the chosen server.
struct TFormSync::TRun {
    std::unique_ptr<THttpsConnection> connection;
    QString base;
    bool stopLogged = false;
};

// While an operation runs: the other actions are off and the window's close is held back; at
// its end the actions come back and a close asked for meanwhile is carried out.
class TFormSync::TBusyScope {
public:
    TBusyScope(TFormSync& page, TBusy kind) : page_(page) {
        page_.busy_ = kind;
        page_.closeRequested_ = false;
        page_.closeWatched_ = page_.window();
        if (page_.closeWatched_)
            page_.closeWatched_->installEventFilter(&page_);
        page_.UpdateActions();
    }
    ~TBusyScope() {
        if (page_.closeWatched_)
            page_.closeWatched_->removeEventFilter(&page_);
        QPointer<QWidget> closing;
        if (page_.closeRequested_)
            closing = page_.closeWatched_;
        page_.closeWatched_ = nullptr;
        page_.closeRequested_ = false;
        page_.busy_ = TBusy::None;
        page_.UpdateActions();
        if (closing)
            QMetaObject::invokeMethod(closing.data(), "close", Qt::QueuedConnection);
    }

private:
    TFormSync& page_;
};
