#include "uFormSync.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

TPacketWaitWindow::~TPacketWaitWindow() = default;

TFormSync::TFormSync(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FormSync"));
    setWindowTitle(QStringLiteral("Синхронизация"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mLog = new QPlainTextEdit(this);
    mLog->setObjectName(QStringLiteral("mLog"));
    mLog->setReadOnly(true);
    layout->addWidget(mLog);
}

TFormSync::~TFormSync() = default;

void TFormSync::Log(const QString& text) {
    if (mLog)
        mLog->appendPlainText(text);
}
