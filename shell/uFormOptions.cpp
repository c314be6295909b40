/*
 * Builds the administrator's settings page and saves its settings. The constructor makes one
 * action per command and binds a push button to each, so enabling and captions follow the action.
 * It lays out four groups under one vertical layout. On each show that the program causes,
 * TntFormShow fills the page from the globals ReferenceMin, ReferenceMax, ChamberCode and
 * WorkstationNumber and from options that DM reads for kCommonUser. It turns the three save
 * actions on only outside BlockedMode and with DM present. Each save handler checks that same
 * condition again, writes through DM, and reports a failed write in an error box.
 */
#include "uFormOptions.h"

#include "CommonQV.h"
#include "ConclusionQueries.h"
#include "QuenWin.h"
#include "ZQDateTime.h"
#include "uDataQV.h"
#include "uFormMain.h"

#include "Clock.h"
#include "Prompter.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <optional>

// Set by the first page constructed while it is null and cleared only by that page's destructor,
// so a second page made meanwhile never replaces it.
TfFormOptions* fFormOptions = nullptr;

namespace {

// Prefix of the places named in error logs, e.g. kPlace + "TntFormShow".
const QString kPlace = QStringLiteral("uFormOptions.TfFormOptions.");
// Flags are stored as this text and read back by exact comparison with kTrue, so any other stored
// text, including none at all, shows as unchecked.
const QString kTrue = QStringLiteral("True");
const QString kFalse = QStringLiteral("False");
constexpr int kSerialDigits = 6;

QString BoolText(bool value) {
    return value ? kTrue : kFalse;
}

// The text of a serial number as the range edits show it: six digits with leading zeros.
QString SerialText(uint32_t serial) {
    // E.g. 42 gives "000042", the form in which the range bounds are also stored.
    return PadLeftW(QString::number(serial), QChar(u'0'), kSerialDigits);
}

// The number of a range edit: exactly six decimal digits, else none.
std::optional<uint32_t> SerialOf(const QString& text) {
    // E.g. "12a456" and "12345" give none; "000000" gives 0, which the range check refuses later.
    // Six digits top out at 999999, so the sum cannot overflow.
    if (text.size() != kSerialDigits)
        return std::nullopt;
    uint32_t value = 0;
    for (QChar c : text) {
        if (c < QChar(u'0') || c > QChar(u'9'))
            return std::nullopt;
        // Digits accumulate left to right: "000123" goes 0, 0, 0, 1, 12, 123.
        value = value * 10 + uint32_t(c.unicode() - u'0');
    }
    return value;
}

// A push button that stands for an action: its caption, hint and enabling follow the action,
// and a click runs it.
void BindButton(QPushButton* button, QAction* action) {
    // QAction reports its text as tooltip when none was set, so the hint is dropped when it would
    // only repeat the caption.
    auto sync = [button, action] {
        button->setText(action->text());
        button->setToolTip(action->toolTip() == action->text() ? QString() : action->toolTip());
        button->setEnabled(action->isEnabled());
    };
    // Runs once now so the button matches the action before any changed signal arrives.
    sync();
    // The button is the connection's context, so the update stops when the button is destroyed.
    QObject::connect(action, &QAction::changed, button, sync);
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
}

QLineEdit* MakeSerialEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    // Six digits, each one required ('9' is the required digit of Qt's masks).
    edit->setInputMask(QStringLiteral("999999;_"));
    edit->setMaxLength(kSerialDigits);
    // Room for eight zeros plus a margin keeps six digits and the cursor fully visible.
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 12);
    return edit;
}

} // namespace

// The page is parented to the main window's page area, which therefore owns it.
QWidget* MakeFormOptionsPage(TMainServices& main) {
    return new TfFormOptions(main.PageArea());
}

TfFormOptions::TfFormOptions(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fFormOptions"));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    setFont(font);
    // The page covers the page box's own colour with the usual window colours.
    {
        QPalette own = palette();
        // The application palette for this widget's class replaces only the window colour.
        // Auto-fill then paints it, so the parent's colour does not show through.
        own.setColor(QPalette::Window, QApplication::palette(this).color(QPalette::Window));
        setPalette(own);
        setAutoFillBackground(true);
    }

    // Each action is parented to the page, which owns and frees it, and its triggered signal runs
    // the given member handler.
    auto action = [this](const char* name, const QString& caption, void (TfFormOptions::*handler)()) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    ActionReferenceOk =
        action("ActionReferenceOk", QStringLiteral("Сохранить"), &TfFormOptions::ActionReferenceOkExecute);
    ActionReferenceCancel = action("ActionReferenceCancel", QStringLiteral("Отмена"),
                                   &TfFormOptions::ActionReferenceCancelExecute);
    ActionFolder = action("ActionFolder", QStringLiteral("..."), &TfFormOptions::ActionFolderExecute);
    ActionFolder->setToolTip(QStringLiteral("Выбор папки с архивами"));
    ActionArchSave =
        action("ActionArchSave", QStringLiteral("Сохранить"), &TfFormOptions::ActionArchSaveExecute);
    ActionSaveFlags =
        action("ActionSaveFlags", QStringLiteral("Сохранить"), &TfFormOptions::ActionSaveFlagsExecute);

    // Buttons take caption, hint and enabling from their action through BindButton and hold no
    // handler of their own.
    auto button = [this](QWidget* parent, const char* name, QAction* a) {
        auto* b = new QPushButton(parent);
        b->setObjectName(QLatin1String(name));
        BindButton(b, a);
        return b;
    };

    // The range of serial numbers.
    GroupBoxReferenceNumber = new QGroupBox(QStringLiteral("Диапазон допустимых номеров"), this);
    GroupBoxReferenceNumber->setObjectName(QStringLiteral("GroupBoxReferenceNumber"));
    EditReferenceMin = MakeSerialEdit(GroupBoxReferenceNumber, "EditReferenceMin");
    EditReferenceMax = MakeSerialEdit(GroupBoxReferenceNumber, "EditReferenceMax");
    ButtonReferenceOk = button(GroupBoxReferenceNumber, "ButtonReferenceOk", ActionReferenceOk);
    ButtonReferenceCancel = button(GroupBoxReferenceNumber, "ButtonReferenceCancel", ActionReferenceCancel);
    {
        auto* grid = new QGridLayout(GroupBoxReferenceNumber);
        grid->addWidget(new QLabel(QStringLiteral("Минимальный"), GroupBoxReferenceNumber), 0, 0);
        grid->addWidget(EditReferenceMin, 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("Максимальный"), GroupBoxReferenceNumber), 1, 0);
        grid->addWidget(EditReferenceMax, 1, 1);
        // The empty stretching column pushes the two buttons to the group's right edge.
        grid->setColumnStretch(2, 1);
        grid->addWidget(ButtonReferenceOk, 0, 3);
        grid->addWidget(ButtonReferenceCancel, 1, 3);
    }

    // The archive.
    GroupBoxBackup = new QGroupBox(QStringLiteral("Архив"), this);
    GroupBoxBackup->setObjectName(QStringLiteral("GroupBoxBackup"));
    EditArchPath = new QLineEdit(GroupBoxBackup);
    EditArchPath->setObjectName(QStringLiteral("EditArchPath"));
    ButtonFolder = button(GroupBoxBackup, "ButtonFolder", ActionFolder);
    CheckBoxBegin =
        new QCheckBox(QStringLiteral("Автоматически создавать архив при старте программы"), GroupBoxBackup);
    CheckBoxBegin->setObjectName(QStringLiteral("CheckBoxBegin"));
    CheckBoxEnd = new QCheckBox(QStringLiteral("Автоматически создавать архив при завершении программы"),
                                GroupBoxBackup);
    CheckBoxEnd->setObjectName(QStringLiteral("CheckBoxEnd"));
    ButtonArchSave = button(GroupBoxBackup, "ButtonArchSave", ActionArchSave);
    // toggled also fires on setChecked from code. When TntFormShow loads both flags as "True",
    // checking End unchecks Begin, so only End shows checked.
    connect(CheckBoxBegin, &QCheckBox::toggled, this, &TfFormOptions::CheckBoxBeginClick);
    connect(CheckBoxEnd, &QCheckBox::toggled, this, &TfFormOptions::CheckBoxEndClick);
    {
        auto* grid = new QGridLayout(GroupBoxBackup);
        grid->addWidget(new QLabel(QStringLiteral("Путь к архиву"), GroupBoxBackup), 0, 0);
        grid->addWidget(EditArchPath, 0, 1);
        grid->addWidget(ButtonFolder, 0, 2);
        grid->addWidget(CheckBoxBegin, 1, 0, 1, 3);
        grid->addWidget(CheckBoxEnd, 2, 0, 1, 3);
        grid->addWidget(ButtonArchSave, 3, 2);
    }

    // The numbers of the chamber and of the workstation.
    GroupBoxShow = new QGroupBox(this);
    GroupBoxShow->setObjectName(QStringLiteral("GroupBoxShow"));
    StaticTextVrkNum = new QLabel(GroupBoxShow);
    StaticTextVrkNum->setObjectName(QStringLiteral("StaticTextVrkNum"));
    StaticTextArmNum = new QLabel(GroupBoxShow);
    StaticTextArmNum->setObjectName(QStringLiteral("StaticTextArmNum"));
    // Keeps the labels from shrinking below five digits' width while still empty.
    for (QLabel* number : {StaticTextVrkNum, StaticTextArmNum})
        number->setMinimumWidth(number->fontMetrics().horizontalAdvance(QStringLiteral("00000")));
    {
        auto* grid = new QGridLayout(GroupBoxShow);
        grid->addWidget(new QLabel(QStringLiteral("Номер палаты"), GroupBoxShow), 0, 0);
        grid->addWidget(StaticTextVrkNum, 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("Номер АРМа"), GroupBoxShow), 1, 0);
        grid->addWidget(StaticTextArmNum, 1, 1);
        grid->setColumnStretch(2, 1);
    }

    // Further settings.
    GroupBoxFlags = new QGroupBox(QStringLiteral("Дополнительные параметры"), this);
    GroupBoxFlags->setObjectName(QStringLiteral("GroupBoxFlags"));
    CheckBoxAutoCertNumber =
        new QCheckBox(QStringLiteral("Автоматически предлагать номер бланка"), GroupBoxFlags);
    CheckBoxAutoCertNumber->setObjectName(QStringLiteral("CheckBoxAutoCertNumber"));
    CheckBoxAutoCertNumber->setToolTip(QStringLiteral(
        "Номер бланка может формироваться автоматически при создании нового документа, либо 0"));
    ButtonSaveFlags = button(GroupBoxFlags, "ButtonSaveFlags", ActionSaveFlags);
    {
        auto* row = new QHBoxLayout(GroupBoxFlags);
        row->addWidget(CheckBoxAutoCertNumber, 1);
        row->addWidget(ButtonSaveFlags);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBoxShow);
    layout->addWidget(GroupBoxReferenceNumber);
    layout->addWidget(GroupBoxBackup);
    layout->addWidget(GroupBoxFlags);
    // The trailing stretch keeps the groups packed at the top of the page.
    layout->addStretch(1);

    if (fFormOptions == nullptr)
        fFormOptions = this;
}

TfFormOptions::~TfFormOptions() {
    if (fFormOptions == this)
        fFormOptions = nullptr;
}

void TfFormOptions::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, e.g. restoring a minimised window. They skip
    // the reload, so edits not yet saved survive them.
    if (!event->spontaneous())
        TntFormShow();
}

void TfFormOptions::TntFormShow() {
    try {
        if (fMainForm != nullptr && fMainForm->StaticTextHelp != nullptr)
            fMainForm->StaticTextHelp->setText(QStringLiteral("Здесь можно настроить параметры программы"));
        // Padded for display: chamber 7 shows "007" and workstation 3 shows "03".
        StaticTextVrkNum->setText(PadLeftW(QString::number(ChamberCode), QChar(u'0'), 3));
        StaticTextArmNum->setText(PadLeftW(QString::number(WorkstationNumber), QChar(u'0'), 2));
        EditReferenceMin->setText(SerialText(ReferenceMin));
        EditReferenceMax->setText(SerialText(ReferenceMax));

        // Without a data module all four stay empty, so the path is blank and every box unchecked.
        QString path, begin, end, autoCert;
        if (DM != nullptr) {
            DM->ReadOption(kCommonUser, QStringLiteral("ArjPath"), path);
            DM->ReadOption(kCommonUser, QStringLiteral("ArjBegin"), begin);
            DM->ReadOption(kCommonUser, QStringLiteral("ArjEnd"), end);
            DM->ReadOption(kCommonUser, QStringLiteral("AutoCertNumber"), autoCert);
        }
        EditArchPath->setText(path);
        CheckBoxBegin->setChecked(begin == kTrue);
        CheckBoxEnd->setChecked(end == kTrue);
        CheckBoxAutoCertNumber->setChecked(autoCert == kTrue);

        // Nothing can be saved in blocked mode.
        const bool saving = !BlockedMode && DM != nullptr;
        // The buttons follow these actions through BindButton. Cancel and the folder picker stay
        // enabled, since they write nothing.
        for (QAction* a : {ActionReferenceOk, ActionArchSave, ActionSaveFlags})
            a->setEnabled(saving);
    } catch (const std::exception& e) {
        // Any std::exception is logged and swallowed; the page may then be only partly filled.
        LogError(kPlace + QStringLiteral("TntFormShow"), e);
    }
}

void TfFormOptions::CheckBoxBeginClick() {
    // Unchecking raises no further change, so the pair cannot toggle each other in a loop.
    if (CheckBoxBegin->isChecked())
        CheckBoxEnd->setChecked(false);
}

void TfFormOptions::CheckBoxEndClick() {
    if (CheckBoxEnd->isChecked())
        CheckBoxBegin->setChecked(false);
}

void TfFormOptions::ReportNotSaved(const QString& text) {
    // Static, so it needs no page state; the message uses the error icon and the application's
    // name as title.
    platform::CurrentPrompter().MessageBox(text, AppName, platform::MB_OK | platform::MB_ICONERROR);
}

void TfFormOptions::ActionReferenceCancelExecute() {
    // Discards whatever was typed and shows the range now in force again.
    EditReferenceMin->setText(SerialText(ReferenceMin));
    EditReferenceMax->setText(SerialText(ReferenceMax));
}

void TfFormOptions::ActionReferenceOkExecute() {
    // Same condition as the enabling in TntFormShow, so a trigger while saving is off does
    // nothing.
    if (BlockedMode || DM == nullptr)
        return;
    platform::Prompter& ask = platform::CurrentPrompter();
    // Held only so that the catch below can close the work query after a failure.
    TSQLiteQuery& work = DM->ALQueryWork;
    try {
        // The masked edits take only digits, but they can be left short of six.
        for (QLineEdit* edit : {EditReferenceMin, EditReferenceMax}) {
            // An edit left with blanks in its mask fails here, and focus goes to it so the
            // administrator can complete it.
            if (!edit->hasAcceptableInput()) {
                ask.ShowMessage(QStringLiteral("Должно быть 6 цифр"));
                edit->setFocus();
                return;
            }
        }
        const QString minText = EditReferenceMin->text();
        const QString maxText = EditReferenceMax->text();
        // A second check of the text itself, independent of the mask.
        const std::optional<uint32_t> min = SerialOf(minText);
        if (!min) {
            ask.ShowMessage(
                QStringLiteral("При вводе минимального значения допустимы только десятичные цифры"));
            return;
        }
        const std::optional<uint32_t> max = SerialOf(maxText);
        if (!max) {
            ask.ShowMessage(
                QStringLiteral("При вводе максимального значения допустимы только десятичные цифры"));
            return;
        }
        // Serial 0 means "no number free" to the numbering: a range cannot start there.
        if (*min == 0) {
            ask.ShowMessage(QStringLiteral("Минимальное значение должно быть больше нуля"));
            return;
        }
        // Equal bounds pass: 000005 to 000005 is a one-number range.
        if (*max < *min) {
            ask.ShowMessage(QStringLiteral("Минимальное значение не может быть больше максимального"));
            return;
        }

        // A number of the new range that a conclusion of this year holds already: duplicates,
        // issued, issued in place and annulled ones (projects and spoiled blanks hold none).
        const std::optional<QString> used =
            FirstReferenceInRange(*DM, YearLastDigit(platform::NowDateTime()), int32_t(*min), int32_t(*max));
        // The first number found is the one named in the refusal.
        const bool taken = used.has_value();
        if (taken) {
            ask.MessageBox(QStringLiteral("№ документа ") + *used +
                               QStringLiteral(" попадает в новый диапазон.") + QStringLiteral("\r\n") +
                               QStringLiteral("Разрешено задавать только пустой диапазон!"),
                           AppName, platform::MB_OK | platform::MB_ICONERROR);
            return;
        }

        // Both bounds are stored together, and only a stored range is put in force.
        if (!DM->SaveOptions(kCommonUser, {{QStringLiteral("ReferenceMin"), minText},
                                           {QStringLiteral("ReferenceMax"), maxText}})) {
            ReportNotSaved(QStringLiteral("Диапазон номеров не сохранён: запись в базу данных не удалась. "
                                          "Действует прежний диапазон."));
            return;
        }
        // The globals change only after a successful write, so a failed write leaves the earlier
        // range both stored and in force.
        ReferenceMin = *min;
        ReferenceMax = *max;
        // The event records who set the range and both bounds as typed.
        LogEvent(EventType::Information, EventCategory::Program, EventId::RangeChanged,
                 {CurrentUserName, minText, maxText});
    } catch (const std::exception& e) {
        try {
            // An error while closing is swallowed so that the original exception is the one
            // logged.
            work.Close();
        } catch (...) {
        }
        LogError(kPlace + QStringLiteral("ActionReferenceOkExecute"), e);
    }
}

void TfFormOptions::ActionFolderExecute() {
    try {
        const QString chosen = platform::CurrentPrompter().SelectFolder(
            QStringLiteral("Выберите каталог с архивами"), EditArchPath->text());
        // Cancelling the dialog returns an empty string, which leaves the path as it was.
        if (!chosen.isEmpty())
            EditArchPath->setText(chosen);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("ActionFolderExecute"), e);
    }
}

void TfFormOptions::ActionArchSaveExecute() {
    if (BlockedMode || DM == nullptr)
        return;
    try {
        // All three archive settings go in one call, taken from the controls as they stand and not
        // as last shown.
        if (!DM->SaveOptions(kCommonUser, {{QStringLiteral("ArjPath"), EditArchPath->text()},
                                           {QStringLiteral("ArjBegin"), BoolText(CheckBoxBegin->isChecked())},
                                           {QStringLiteral("ArjEnd"), BoolText(CheckBoxEnd->isChecked())}}))
            ReportNotSaved(QStringLiteral("Настройки архива не сохранены: запись в базу данных не удалась."));
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("ActionArchSaveExecute"), e);
    }
}

void TfFormOptions::ActionSaveFlagsExecute() {
    if (BlockedMode || DM == nullptr)
        return;
    try {
        // A single option; its stored text is "True" or "False", like the archive flags.
        if (!DM->SaveOption(kCommonUser, QStringLiteral("AutoCertNumber"),
                            BoolText(CheckBoxAutoCertNumber->isChecked())))
            ReportNotSaved(QStringLiteral("Параметр не сохранён: запись в базу данных не удалась."));
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("ActionSaveFlagsExecute"), e);
    }
}
