/*
 * Builds the no-synchronisation warning in code: a red heading, a day line, a request line, two
 * synchronisation buttons, a tooltip-coloured panel with the mail address, and a cancel button.
 * The two text lines and the button states are filled on show from DaysWithoutSync and UserId.
 * Each button stores a code in Choice and closes the dialog. An event filter on the mail label
 * shows a hand cursor while the label is hovered and opens a mailto link when it is pressed.
 */
#include "FormDlfWarningSinc.h"

#include "Moneybar.h"

#include "Prompter.h"
#include "InstallSettings.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Any exception while reading the setting yields an empty address, so the dialog still builds;
// blanks around the value are dropped.
QString WarningMailAddress() {
    try {
        return platform::InstallSettings::Instance()
            .Value(QStringLiteral("Sync"), QStringLiteral("WarningMail"))
            .trimmed();
    } catch (...) {
        return QString();
    }
}

namespace {

QLabel* NewLabel(const QString& text, const QString& name, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// Gives the widget the palette's tooltip colours for background and text; autofill makes the
// widget paint that background itself.
void SetInfoBackground(QWidget* w) {
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
    pal.setColor(QPalette::WindowText, pal.color(QPalette::ToolTipText));
    w->setPalette(pal);
}

} // namespace

TfDlgWarningSync::TfDlgWarningSync(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fDlgWarningSync"));
    // A tool window with a title bar only: the customize hint leaves out the close and other title
    // buttons.
    setWindowFlags(Qt::Dialog | Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    SetInfoBackground(this);

    auto* layout = new QVBoxLayout(this);
    LabelAttention = NewLabel(QString::fromUtf8("Внимание"), QStringLiteral("LabelAttention"), this);
    LabelAttention->setAlignment(Qt::AlignCenter);
    {
        QFont f = LabelAttention->font();
        f.setBold(true);
        // Scaled from the current size, so a 10-point font becomes 15 points.
        f.setPointSizeF(f.pointSizeF() * 1.5);
        LabelAttention->setFont(f);
        QPalette pal = LabelAttention->palette();
        pal.setColor(QPalette::WindowText, Qt::red);
        LabelAttention->setPalette(pal);
    }
    layout->addWidget(LabelAttention);
    TntStaticText1 = NewLabel(QString(), QStringLiteral("TntStaticText1"), this);
    TntStaticText3 = NewLabel(QString(), QStringLiteral("TntStaticText3"), this);
    layout->addWidget(TntStaticText1);
    layout->addWidget(TntStaticText3);

    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    ButtonStartSync = new QPushButton(QString::fromUtf8("Старт синхронизации"), this);
    ButtonStartSync->setObjectName(QStringLiteral("ButtonStartSync"));
    ButtonStartSync->setToolTip(QString::fromUtf8("Синхронизация через сеть интернет"));
    LabelNoteInternet = NewLabel(QString::fromUtf8("Необходимо подключение к сети Интернет"),
                                 QStringLiteral("LabelNoteInternet"), this);
    grid->addWidget(ButtonStartSync, 0, 0);
    grid->addWidget(LabelNoteInternet, 1, 0, Qt::AlignTop);

    ButtonSyncFile = new QPushButton(QString::fromUtf8("Синхронизация в файл"), this);
    ButtonSyncFile->setObjectName(QStringLiteral("ButtonSyncFile"));
    grid->addWidget(ButtonSyncFile, 0, 1);
    // The mail line on its panel in the information colour.
    MoneyPanel1 = new TMoneyPanel(this);
    MoneyPanel1->setObjectName(QStringLiteral("MoneyPanel1"));
    // The panel takes the tooltip colour that SetInfoBackground already put into the dialog's
    // palette, so the panel blends with the dialog.
    MoneyPanel1->SetColor(palette().color(QPalette::ToolTipBase));
    auto* panel = new QVBoxLayout(MoneyPanel1);
    panel->setContentsMargins(4, 4, 4, 4);
    LabelNoteFile = NewLabel(QString::fromUtf8("Отправьте созданный файл по"),
                             QStringLiteral("LabelNoteFile"), MoneyPanel1);
    LabelNoteAddress = NewLabel(QString::fromUtf8("адресу"), QStringLiteral("LabelNoteAddress"), MoneyPanel1);
    LabelMail = NewLabel(WarningMailAddress(), QStringLiteral("LabelMail"), MoneyPanel1);
    {
        QFont f = LabelMail->font();
        f.setUnderline(true);
        LabelMail->setFont(f);
        QPalette pal = LabelMail->palette();
        pal.setColor(QPalette::WindowText, Qt::blue);
        LabelMail->setPalette(pal);
    }
    LabelMail->setAttribute(Qt::WA_Hover);
    LabelMail->installEventFilter(this);
    panel->addWidget(LabelNoteFile);
    panel->addWidget(LabelNoteAddress);
    panel->addWidget(LabelMail);
    grid->addWidget(MoneyPanel1, 1, 1, Qt::AlignTop);

    ButtonCancel = new QPushButton(QString::fromUtf8("Отмена"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(ButtonCancel);
    layout->addLayout(bottom);

    connect(ButtonCancel, &QPushButton::clicked, this, [this] {
        // Cancel stores 1 and closes with mrCancel; the other two buttons store 2 and 3 and both
        // close with mrOk, so callers must read Choice to tell them apart.
        Choice = 1;
        done(mrCancel);
    });
    connect(ButtonStartSync, &QPushButton::clicked, this, [this] {
        Choice = 2;
        done(mrOk);
    });
    connect(ButtonSyncFile, &QPushButton::clicked, this, [this] {
        Choice = 3;
        done(mrOk);
    });
}

TfDlgWarningSync::~TfDlgWarningSync() {
    // A hover still in force when the dialog is destroyed would otherwise leave the hand cursor on
    // the whole application.
    if (handCursor_) {
        QGuiApplication::restoreOverrideCursor();
    }
}

void TfDlgWarningSync::FormShow() {
    // For DaysWithoutSync 12 this reads "…не производилась 12 дней."; the word form stays fixed
    // whatever the number.
    TntStaticText1->setText(QString::fromUtf8("Синхронизация с ЦБД не производилась ") +
                            QString::number(DaysWithoutSync) + QString::fromUtf8(" дней."));
    // Only user id 1 counts as the administrator; everyone else gets the reminder text and
    // disabled buttons.
    const bool admin = UserId == 1;
    if (admin) {
        TntStaticText3->setText(QString::fromUtf8("Пожалуйста, сделайте синхронизацию с ЦБД ЮРП России!"));
    } else {
        TntStaticText3->setText(QString::fromUtf8(
            "Пожалуйста, напомните администратору АРМ о необходимости синхронизации с ЦБД ЮРП России!"));
    }
    ButtonStartSync->setEnabled(admin);
    ButtonSyncFile->setEnabled(admin);
}

void TfDlgWarningSync::showEvent(QShowEvent* event) {
    // Filled before the base show, so the labels carry their text when the dialog first appears.
    FormShow();
    QDialog::showEvent(event);
}

bool TfDlgWarningSync::eventFilter(QObject* watched, QEvent* event) {
    if (watched == LabelMail) {
        switch (event->type()) {
        case QEvent::Enter:
            LabelMailMouseEnter();
            break;
        case QEvent::Leave:
            LabelMailMouseLeave();
            break;
        case QEvent::MouseButtonPress:
            LabelMailMouseDown();
            // The press is consumed here; enter and leave still fall through to the base filter.
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfDlgWarningSync::LabelMailMouseEnter() {
    // The flag pairs each override set with exactly one restore, so repeated enter events cannot
    // stack cursors.
    if (!handCursor_) {
        QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
        handCursor_ = true;
    }
}

void TfDlgWarningSync::LabelMailMouseLeave() {
    if (handCursor_) {
        QGuiApplication::restoreOverrideCursor();
        handCursor_ = false;
    }
}

void TfDlgWarningSync::LabelMailMouseDown() {
    // The text is trimmed again; an empty address, as when the setting is missing, makes the click
    // do nothing.
    const QString address = LabelMail->text().trimmed();
    if (address.isEmpty()) {
        return;
    }
    platform::CurrentPrompter().OpenUrl(QStringLiteral("mailto:") + address);
}
