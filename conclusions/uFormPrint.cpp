/*
 * The printing page, which picks how the current conclusion is printed and sends the job to the
 * preview page through PrintJob(mode, copies). Three mode buttons in one exclusive group choose
 * the original on the numbered blank, a copy on a plain sheet or the number imprinted into a
 * filled blank. The original and imprint buttons follow PrintRight, which is refreshed from
 * OriginalPrintable on each page change and after each print. The printer choice lives in the
 * global PrinterName, and the blank offsets live in the common user's options; loading_ keeps
 * values being loaded from being saved back.
 */
#include "uFormPrint.h"

#include "CommonQV.h"
#include "FormView.h"
#include "QuenWin.h"
#include "uDataQV.h"

#include "MainServices.h"

#include "Prompter.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

// Set by the first page built and cleared by that page's destructor; EnsureFormPrint and the list
// page's batch print reach the page through it.
TfFormPrint* fFormPrint = nullptr;

namespace {

// Help-line texts; kBlankWithNumber is completed with the blank number from CurrentPaperNo.
const QString kPlainSheet = QStringLiteral("Вставьте в принтер чистый лист бумаги");
const QString kBlankWithNumber = QStringLiteral("Вставьте в принтер бланк с номером ");
const QString kNotValid = QStringLiteral("Печать невозможна - заключение недействительно");
const QString kQueued = QStringLiteral("Задание успешно добавлено в очередь принтера");
const QString kNoPrinter = QStringLiteral("Печать невозможна: в системе не установлен ни один принтер");
const QString kQueueFailed = QStringLiteral("Произошла ошибка при добавлении задания в очередь");

// The current conclusion's PaperNo padded with '0' to 7 characters for the help line. Without an
// open list or a record the same padding is applied to empty text, and any exception gives empty
// text, so building the help line never throws.
QString CurrentPaperNo() {
    try {
        if (DM == nullptr || !DM->ASQM.Active() || DM->ASQM.IsEmpty())
            return PadLeftW(QString(), QLatin1Char('0'), 7);
        return QString::fromLatin1(
            PadLeftA(DM->ASQM.FieldByName(QStringLiteral("PaperNo"))->AsBytes(), '0', 7));
    } catch (...) {
        return QString();
    }
}

// The label is parented to parent, which owns and deletes it; text is read as UTF-8.
QLabel* Caption(const char* text, QWidget* parent) {
    return new QLabel(QString::fromUtf8(text), parent);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The up-down

TUpDown::TUpDown(QLineEdit* associate, QWidget* parent) : QWidget(parent), associate_(associate) {
    // Two stacked arrow buttons; each click lambda captures its own step, +1 for up and -1 for
    // down.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int step : {1, -1}) {
        auto* button = new QToolButton(this);
        button->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
        button->setFixedSize(16, 11);
        connect(button, &QToolButton::clicked, this, [this, step] { StepBy(step); });
        layout->addWidget(button);
    }
}

// Not checked: std::clamp in Position and SetPosition needs min not above max.
void TUpDown::SetRange(int min, int max) {
    min_ = min;
    max_ = max;
}

// The edit's text is the only stored position: text that is not a number gives min_, and a number
// is clamped, so "150" in the range 1..99 reads as 99.
int TUpDown::Position() const {
    bool ok = false;
    const int value = associate_->text().trimmed().toInt(&ok);
    return ok ? std::clamp(value, min_, max_) : min_;
}

// Writing the text emits the edit's textChanged, so the page's correcting and saving handlers run
// for arrow clicks too.
void TUpDown::SetPosition(int position) {
    associate_->setText(QString::number(std::clamp(position, min_, max_)));
}

// With the text "5" an up click writes "6"; with "abc" it writes min_ + 1, clamped to the range.
void TUpDown::StepBy(int steps) {
    SetPosition(Position() + steps);
}

// ---------------------------------------------------------------------------------------------
// The page

TfFormPrint::TfFormPrint(QWidget* parent) : QWidget(parent) {
    // PrintOriginal on the list page finds this page by this name and then its "sbCert" button by
    // object name, so neither name may change.
    setObjectName(QStringLiteral("fFormPrint"));
    setWindowTitle(QStringLiteral("Печать"));
    // Only the first page registers; a second one leaves the global pointing at the first.
    if (fFormPrint == nullptr)
        fFormPrint = this;

    gbDoc = new QGroupBox(QStringLiteral(" Документ "), this);
    iCert = new QLabel(gbDoc);
    iCert->setObjectName(QStringLiteral("iCert"));
    // The image is filtered so that releasing the mouse on it selects the original mode (see
    // eventFilter).
    iCert->installEventFilter(this);
    const auto modeButton = [this](const char* name, const char* caption, const char* hint) {
        auto* button = new QToolButton(gbDoc);
        button->setObjectName(QLatin1String(name));
        button->setText(QString::fromUtf8(caption));
        button->setToolTip(QString::fromUtf8(hint));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return button;
    };
    sbCert = modeButton("sbCert", "Заключение", "Печать документа");
    sbCertCopy = modeButton("sbCertCopy", "Копия", "Печать копии заключения");
    sbVirt = modeButton("sbVirt", "Впечатывание номера",
                        "Впечатывание номера в ранее заполненный бланк заключения");
    // One radio group: pressing a button releases the others; a pressed one stays down.
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (QToolButton* button : {sbCert, sbCertCopy, sbVirt})
        group->addButton(button);
    connect(sbCert, &QToolButton::clicked, this, [this] { sbCertClick(); });
    connect(sbCertCopy, &QToolButton::clicked, this, [this] { sbCertCopyClick(); });
    connect(sbVirt, &QToolButton::clicked, this, [this] { sbVirtClick(); });
    auto* docLayout = new QVBoxLayout(gbDoc);
    docLayout->addWidget(iCert);
    for (QToolButton* button : {sbCert, sbCertCopy, sbVirt})
        docLayout->addWidget(button);

    gbPrint = new QGroupBox(QStringLiteral(" Печать "), this);
    lHelp = new QLabel(gbPrint);
    lHelp->setObjectName(QStringLiteral("lHelp"));
    lHelp->setWordWrap(true);
    lCopies = Caption("Количество копий:", gbPrint);
    eCopies = new QLineEdit(QStringLiteral("1"), gbPrint);
    eCopies->setObjectName(QStringLiteral("eCopies"));
    eCopies->setToolTip(QStringLiteral("Количество копий заключения"));
    // Two characters are enough for the copies range 1..99.
    eCopies->setMaxLength(2);
    eCopies->installEventFilter(this);
    udCopies = new TUpDown(eCopies, gbPrint);
    udCopies->SetRange(1, 99);
    connect(eCopies, &QLineEdit::textChanged, this, [this] { eCopiesChange(); });
    bPrint = new QPushButton(QStringLiteral("Отправить на печать"), gbPrint);
    bPrint->setToolTip(QStringLiteral("Отправить задание на печать"));
    connect(bPrint, &QPushButton::clicked, this, [this] { bPrintClick(); });
    // The controls keep their own widths on a wide page; the help line takes the group's width.
    auto* printLayout = new QGridLayout(gbPrint);
    printLayout->addWidget(lHelp, 0, 0, 1, 4);
    printLayout->addWidget(lCopies, 1, 0);
    printLayout->addWidget(eCopies, 1, 1);
    printLayout->addWidget(udCopies, 1, 2);
    printLayout->addWidget(bPrint, 2, 0, 1, 3, Qt::AlignLeft);
    printLayout->setColumnStretch(3, 1);

    gbPrinter = new QGroupBox(QStringLiteral(" Принтер "), this);
    cbPrinters = new QComboBox(gbPrinter);
    cbPrinters->setObjectName(QStringLiteral("cbPrinters"));
    // A printer's name may be up to 127 characters long: the page must not grow with it past a
    // small screen. The list itself still opens as wide as its longest name.
    cbPrinters->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbPrinters->setMinimumContentsLength(24);
    bPrinterProps = new QPushButton(QStringLiteral("Свойства..."), gbPrinter);
    bPrinterProps->setToolTip(QStringLiteral("Настройки принтера"));
    connect(bPrinterProps, &QPushButton::clicked, this, [this] { bPrinterPropsClick(); });
    auto* printerLayout = new QVBoxLayout(gbPrinter);
    printerLayout->addWidget(cbPrinters, 0, Qt::AlignLeft);
    printerLayout->addWidget(bPrinterProps, 0, Qt::AlignLeft);

    gbOffset = new QGroupBox(QStringLiteral("Настройка печати"), this);
    gbOffset->setObjectName(QStringLiteral("gbOffset"));
    const QString offsetHint = QStringLiteral("Значение в диапазоне от -20 до 20");
    lTop = Caption("Верхний отступ:", gbOffset);
    eTop = new QLineEdit(QStringLiteral("0"), gbOffset);
    lLeft = Caption("Левый отступ:", gbOffset);
    eLeft = new QLineEdit(QStringLiteral("0"), gbOffset);
    udTop = new TUpDown(eTop, gbOffset);
    udLeft = new TUpDown(eLeft, gbOffset);
    // Both offset edits share one handler, which stores both values whenever either changes.
    for (QLineEdit* edit : {eTop, eLeft}) {
        edit->setToolTip(offsetHint);
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { eTopChange(edit); });
    }
    eTop->setObjectName(QStringLiteral("eTop"));
    eLeft->setObjectName(QStringLiteral("eLeft"));
    // Room for "-40" and "99", no more.
    const int numberWidth = eTop->fontMetrics().horizontalAdvance(QStringLiteral("-000")) + 14;
    for (QLineEdit* edit : {eCopies, eTop, eLeft})
        edit->setFixedWidth(numberWidth);
    auto* offsetLayout = new QGridLayout(gbOffset);
    offsetLayout->setColumnStretch(3, 1);
    offsetLayout->addWidget(new QLabel(QStringLiteral("Отступы бланка"), gbOffset), 0, 0, 1, 4);
    offsetLayout->addWidget(lTop, 1, 0);
    offsetLayout->addWidget(eTop, 1, 1);
    offsetLayout->addWidget(udTop, 1, 2);
    offsetLayout->addWidget(lLeft, 2, 0);
    offsetLayout->addWidget(eLeft, 2, 1);
    offsetLayout->addWidget(udLeft, 2, 2);

    BitBtnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    BitBtnClose->setToolTip(QStringLiteral("Вернуться к предыдущей операции"));
    connect(BitBtnClose, &QPushButton::clicked, this, [this] { BitBtnCloseClick(); });

    auto* layout = new QVBoxLayout(this);
    for (QWidget* part : std::initializer_list<QWidget*>{gbDoc, gbPrint, gbPrinter, gbOffset})
        layout->addWidget(part);
    layout->addWidget(BitBtnClose, 0, Qt::AlignLeft);
    layout->addStretch(1);

    // FormCreate runs before the printer list's index signal is connected, so filling the list and
    // choosing its item do not overwrite PrinterName.
    FormCreate();
    connect(cbPrinters, &QComboBox::currentIndexChanged, this,
            [this](int index) { cbPrintersChange(index); });
}

TfFormPrint::~TfFormPrint() {
    if (fFormPrint == this)
        fFormPrint = nullptr;
}

void TfFormPrint::FormCreate() {
    loading_ = true;
    // An empty PrinterName means the system's default printer. If the name is not in the list,
    // findText gives -1 and no item is current.
    const QString chosen =
        PrinterName.isEmpty() ? QPrinterInfo::defaultPrinterName() : QString::fromUtf8(PrinterName);
    cbPrinters->addItems(QPrinterInfo::availablePrinterNames());
    cbPrinters->setCurrentIndex(cbPrinters->findText(chosen));
    // The copy mode is pressed first because it needs no print right.
    sbCertCopyClick();
    gbOffset->setEnabled(!BlockedMode);
    // The ranges are set before ReadOffsets so that stored values are clamped to ±MaxBlankOffset.
    udTop->SetRange(-MaxBlankOffset, MaxBlankOffset);
    udLeft->SetRange(-MaxBlankOffset, MaxBlankOffset);
    ReadOffsets();
    loading_ = false;
}

void TfFormPrint::ReadOffsets() {
    if (DM == nullptr)
        return;
    // The previous flag is restored at the end: called from FormCreate it stays true, called from
    // FormHide it returns to false. While it is set, eTopChange does not save the values being
    // read.
    const bool wasLoading = std::exchange(loading_, true);
    // A missing or empty option leaves the edit as it is; text that is not a number sets 0; a
    // number is clamped by SetPosition.
    for (auto [name, upDown] : {std::pair{"udLeft", udLeft}, std::pair{"udTop", udTop}}) {
        const QString value = DM->ReadOption(kCommonUser, QLatin1String(name));
        if (!value.isEmpty()) {
            bool ok = false;
            const int position = value.trimmed().toInt(&ok);
            upDown->SetPosition(ok ? position : 0);
        }
    }
    loading_ = wasLoading;
}

// Only page changes count: minimising and restoring the window hide and show the page too.
void TfFormPrint::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfFormPrint::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        FormHide();
}

void TfFormPrint::FormShow() {
    // A duplicate in progress, set by the list's duplicate handler, enables the original and
    // imprint buttons even without the right.
    PrintRight = OriginalPrintable;
    EnableCert(PrintRight || DuplicateInProgress);
    EnableVirt(PrintRight || DuplicateInProgress);
}

void TfFormPrint::FormHide() {
    try {
        if (fView != nullptr)
            fView->aSetSpaceExecute();
        // Re-reading makes the edits show what is stored in the options.
        ReadOffsets();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uFormPrint.TfFormPrint.FormHide"), e);
    }
}

void TfFormPrint::EnableCopyes(bool enabled) {
    for (QWidget* control : std::initializer_list<QWidget*>{lCopies, eCopies, udCopies})
        control->setEnabled(enabled);
}

// When the original mode is pressed and stays enabled its click is replayed to refresh the help
// line; in every other case the copy mode is pressed.
void TfFormPrint::EnableCert(bool enabled) {
    sbCert->setEnabled(enabled);
    if (sbCert->isChecked() && enabled)
        sbCertClick();
    else
        sbCertCopyClick();
}

void TfFormPrint::EnableVirt(bool enabled) {
    sbVirt->setEnabled(enabled);
    if (sbVirt->isChecked() && enabled)
        sbVirtClick();
    else
        sbCertCopyClick();
}

void TfFormPrint::UpdatePrintRights() {
    PrintRight = OriginalPrintable;
    EnableCert(PrintRight);
    EnableVirt(PrintRight);
}

// The exclusive group releases the other buttons; only the pressed one is drawn bold.
void TfFormPrint::Press(QToolButton* button) {
    button->setChecked(true);
    for (QToolButton* mode : {sbCert, sbCertCopy, sbVirt}) {
        QFont font = mode->font();
        font.setBold(mode == button);
        mode->setFont(font);
    }
}

void TfFormPrint::sbCertCopyClick() {
    Press(sbCertCopy);
    // A copy needs no right, only a printer in the list.
    bPrint->setEnabled(HasPrinters());
    EnableCopyes(true);
    lHelp->setText(HasPrinters() ? kPlainSheet : kNoPrinter);
}

bool TfFormPrint::HasPrinters() const {
    return cbPrinters->count() > 0;
}

// The original and imprint modes turn off the copies count. Without the right the print button is
// off and the help line says the conclusion is not valid.
void TfFormPrint::ModeClick(QToolButton* button, bool pressesItself) {
    EnableCopyes(false);
    bPrint->setEnabled(PrintRight && HasPrinters());
    if (PrintRight) {
        Press(button);
        lHelp->setText(HasPrinters() ? kBlankWithNumber + CurrentPaperNo() : kNoPrinter);
    } else {
        // A click on the button itself has pressed it; the image presses nothing.
        if (pressesItself)
            button->setChecked(true);
        lHelp->setText(kNotValid);
    }
}

void TfFormPrint::sbCertClick(bool fromImage) {
    ModeClick(sbCert, !fromImage);
}

void TfFormPrint::sbVirtClick() {
    ModeClick(sbVirt, true);
}

// 1 is the original, 2 the imprint and 0 the copy; the number goes unchanged to PrintJob.
int TfFormPrint::PrintMode() const {
    if (sbCert->isChecked())
        return 1;
    if (sbVirt->isChecked())
        return 2;
    return 0;
}

void TfFormPrint::bPrintClick() {
    const int mode = PrintMode();
    // Read from the edit's text and clamped to 1..99.
    const int copies = udCopies->Position();
    QString result = kQueued;
    try {
        TfView* view = fView;
        // The preview page is built on demand when it does not exist yet.
        if (view == nullptr && MainServices() != nullptr)
            view = EnsureFormView(*MainServices());
        if (view == nullptr)
            throw Exception(QStringLiteral("нет страницы просмотра"));
        view->PrintJob(mode, copies);
    } catch (const std::exception& e) {
        result = kQueueFailed;
        platform::CurrentPrompter().MessageBox(ExceptionMessage(e), AppName,
                                               platform::MB_OK | platform::MB_ICONERROR);
    }
    // The rights first: bringing the mode buttons up to date rewrites the help line.
    UpdatePrintRights();
    lHelp->setText(result);
}

// Empty text, text that is not a number or a number below 1 becomes "1", and 100 or more becomes
// "99". Writing the corrected text fires this handler again, which then finds nothing to change.
void TfFormPrint::eCopiesChange() {
    const QString text = eCopies->text().trimmed();
    bool ok = false;
    const int number = text.toInt(&ok);
    QString corrected = eCopies->text();
    if (text.isEmpty() || !ok || number < 1)
        corrected = QStringLiteral("1");
    else if (number >= 100)
        corrected = QStringLiteral("99");
    if (corrected != eCopies->text())
        eCopies->setText(corrected);
}

// Examples: empty text becomes "0", a lone "-" becomes "-1", other text that is not a number
// becomes "0", and numbers beyond ±MaxBlankOffset are cut to the limit. Only text that is already
// valid reaches the saving below.
void TfFormPrint::eTopChange(QLineEdit* edit) {
    if (loading_)
        return;
    const QString text = edit->text().trimmed();
    bool ok = false;
    const int number = text.toInt(&ok);
    QString corrected = edit->text();
    if (text.isEmpty())
        corrected = QStringLiteral("0");
    else if (ok && number > MaxBlankOffset)
        corrected = QString::number(MaxBlankOffset);
    else if (ok && number < -MaxBlankOffset)
        corrected = QString::number(-MaxBlankOffset);
    else if (!ok)
        corrected = edit->text() == QStringLiteral("-") ? QStringLiteral("-1") : QStringLiteral("0");
    if (corrected != edit->text()) {
        edit->setText(corrected); // runs this handler again with the corrected text
        return;
    }
    if (DM == nullptr)
        return;
    try {
        // Both offsets are saved together under the common user, the same options ReadOffsets
        // reads.
        DM->SaveOption(kCommonUser, QStringLiteral("udLeft"), eLeft->text());
        DM->SaveOption(kCommonUser, QStringLiteral("udTop"), eTop->text());
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uFormPrint.TfFormPrint.eTopChange"), e);
    }
}

void TfFormPrint::cbPrintersChange(int index) {
    // An index of -1 comes from an empty or cleared list and keeps the current PrinterName.
    if (index < 0)
        return;
    // The global PrinterName is also what the list page's batch print and search report print to.
    PrinterName = cbPrinters->itemText(index).toUtf8();
    if (fView != nullptr)
        fView->frxReport.PrinterName = QString::fromUtf8(PrinterName);
}

void TfFormPrint::bPrinterPropsClick() {
    try {
        // The dialog starts on the chosen printer and changes PrinterName only when it is
        // accepted.
        QPrinter printer;
        if (!PrinterName.isEmpty())
            printer.setPrinterName(QString::fromUtf8(PrinterName));
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        const int index = cbPrinters->findText(printer.printerName());
        // Selecting the item already sets PrinterName through cbPrintersChange; the lines below
        // also cover a printer the list does not hold.
        if (index >= 0)
            cbPrinters->setCurrentIndex(index);
        PrinterName = printer.printerName().toUtf8();
        if (fView != nullptr)
            fView->frxReport.PrinterName = QString::fromUtf8(PrinterName);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uFormPrint.TfFormPrint.bPrinterPropsClick"), e);
    }
}

void TfFormPrint::BitBtnCloseClick() {
    // Returns to the page recorded in PrintReturnPage.
    if (TMainServices* main = MainServices())
        main->ShowForm(PrintReturnPage);
}

bool TfFormPrint::eventFilter(QObject* watched, QEvent* event) {
    // The release is consumed so that no other handling sees it; sbCertClick(true) leaves the
    // button unchecked when there is no right.
    if (watched == iCert && event->type() == QEvent::MouseButtonRelease) {
        sbCertClick(true);
        return true;
    }
    // Printable keys other than digits, and a minus sign in the offset edits, are swallowed.
    // Editing keys have empty or non-printable text and pass, while pasted text is corrected by
    // the textChanged handlers.
    if (event->type() == QEvent::KeyPress && (watched == eCopies || watched == eTop || watched == eLeft)) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (text.size() == 1 && text[0].isPrint()) {
            const QChar c = text[0];
            const bool allowed = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                                 (watched != eCopies && c == QLatin1Char('-'));
            if (!allowed)
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The new page registers itself in fFormPrint from its constructor, so the pointer returned is the
// page just added to the page area.
TfFormPrint* EnsureFormPrint(TMainServices& main) {
    if (fFormPrint == nullptr) {
        auto* page = new TfFormPrint(main.PageArea());
        main.PageArea()->addWidget(page);
    }
    return fFormPrint;
}
