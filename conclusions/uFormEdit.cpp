/*
 * The conclusion editing page. It builds the blank's boxes inside a scroll area, fills them on
 * each show from the data module's insert parameters and from the goods and expertise queries, and
 * cleans up every edited text as it changes. On a save it writes the fields back into the insert
 * parameters and passes them, with the two in-memory lists cdsD and cdsExpertise, to one
 * WriteConclusion call, then reopens the main list. The page's state is shared through Modified,
 * EditMode, EditedId and the guard flags filling_, changing_ and hideDecided_. The order of calls
 * matters: the lists must exist before the controls are bound to them, and FormCanHide asks its
 * question before a page switch so that FormHide does not ask again.
 */
#include "uFormEdit.h"

#include "CommonQV.h"
#include "ConclusionQueries.h"
#include "ConclusionWrite.h"
#include "DBPalvaro.h"
#include "DirectoryRows.h"
#include "FormContragent.h"
#include "FormPhrase.h"
#include "QVConvert.h"
#include "QuenWin.h"
#include "uDataQV.h"
#include "uFormEditText.h"
#include "uFormList.h"
#include "MainServices.h"
#include "NetLock.h"

#include "Clock.h"
#include "DateText.h"
#include "DateTimeTypes.h"
#include "Exception.h"
#include "Prompter.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

// Set only by SetEnableActions. It is true for a new project, a template or a project issued
// instead, and for an edited project whose stored status is csProject or csProjectInstead. It is
// always false while BlockedMode is set or the main list is closed.
bool EditAllowed = false;
// Read by sbEditMouseWheel. It is cleared when the focus enters the name, address or service-marks
// memo, so the wheel scrolls that memo. It is set again by a click on the empty page, a click on
// the numbers, declaration or certification boxes, and the focus entering either date picker.
bool WheelScrollsPage = true;
// Points to the first page created. The destructor clears it only when it still points to that
// page.
TFormEdit* FormEdit = nullptr;

namespace {

using namespace InsertParam;

// The prefix of the place names given to LogError.
const QString kUnit = QStringLiteral("uFormEdit.TFormEdit.");

QString U(const char* text) {
    return QString::fromUtf8(text);
}

// The goods fields of the editor's list and their dcod columns, in the order of the goods insert.
struct GoodsColumn {
    const char* field;
    const char* column;
};
// The order is binding. Index i is bit i of fLeftOut and position i of a TGoodsRow in
// WriteConclusion, so moving an entry changes what existing masks and rows mean.
constexpr GoodsColumn kGoods[] = {
    {"d4", "num"},        {"d5", "descriptionGoods"}, {"d6c", "count6Goods"}, {"d6p", "package6Goods"},
    {"d7", "countGoods"}, {"d8", "documents"},
};
// The goods fields of a row that a project import was given no value for, bit i for kGoods[i]:
// stored NULL while they stay without one. Not stored itself.
constexpr char kLeftOut[] = "fLeftOut";

// Any failure of the close is swallowed, so it cannot replace the error that is already being
// handled.
void CloseQuietly(TDataSet& dataSet) {
    try {
        dataSet.Close();
    } catch (...) {
    }
}

// ---- the main window and the list page ----

// The main window's preview and printing actions.
void MainEnableViewPrint(bool enabled) {
    // An action the main window does not have is skipped.
    for (QAction* action : {MainAction(TMainAction::aView), MainAction(TMainAction::aPrint)})
        if (action)
            action->setEnabled(enabled);
}

// ---- small builders ----

QToolButton* SmallButton(QWidget* parent, const char* name, const QString& text, const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolTip(hint);
    // As the panels of the blank: a click does not take the focus from the field.
    b->setFocusPolicy(Qt::NoFocus);
    // A flat look is turned off, so the button keeps its frame.
    b->setAutoRaise(false);
    return b;
}

// A fixed height: the header memos keep the size of their box on the blank.
TWideMemo* HeaderMemo(QWidget* parent, const char* name, int height) {
    auto* m = new TWideMemo(parent);
    m->setObjectName(QString::fromLatin1(name));
    m->setFixedHeight(height);
    return m;
}

QLineEdit* LineEdit(QWidget* parent, const char* name, const QString& hint) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setToolTip(hint);
    return e;
}

TDateEdit* DatePicker(QWidget* parent, const char* name) {
    auto* d = new TDateEdit(parent);
    d->setObjectName(QString::fromLatin1(name));
    return d;
}

QLabel* Caption(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

// Turns a stored day number into a QDate for the pickers. DayOf is the reverse step used by the
// save.
QDate DateOfDay(int64_t day) {
    return platform::DateFromDays(day);
}

int64_t DayOf(const QDate& date) {
    return platform::DaysFromDayZero(date);
}

// The glyph of the copy to every row when the data module has no image for it.
QPixmap DefaultCopyGlyph() {
    // Two overlapping 9 x 9 squares on a transparent 16 x 16 image. The second square is drawn
    // over the first.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(0, 0, 128));
    p.setBrush(QColor(255, 255, 224));
    p.drawRect(5, 1, 9, 9);
    p.drawRect(1, 5, 9, 9);
    return pixmap;
}

} // namespace

// Gives every wheel turn over the page to TFormEdit::sbEditMouseWheel first.
class TFormEdit::TWheelFilter : public QObject {
public:
    // The filter is a child of the page, so it is deleted with the page and stops filtering then.
    explicit TWheelFilter(TFormEdit* page) : QObject(page), page_(page) {}

protected:
    // Only a wheel over an enabled widget inside the visible page is taken. When sbEditMouseWheel
    // declines, because WheelScrollsPage is off, the event goes on to the widget under the
    // pointer.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || !page_->isVisible() || !(w == page_ || page_->isAncestorOf(w)) || !w->isEnabled())
            return false;
        if (!page_->sbEditMouseWheel(static_cast<QWheelEvent*>(event)->angleDelta().y()))
            return false;
        event->accept();
        return true;
    }

private:
    TFormEdit* page_;
};

// ---------------------------------------------------------------------------------------------
// Creation

TFormEdit* CreateFormEdit(QWidget* parent) {
    return new TFormEdit(parent);
}

// Registers the factory the main window calls to create the page inside its page area.
void RegisterFormEdit() {
    MainFormParts().FormEdit = [](TMainServices& main) -> QWidget* {
        return CreateFormEdit(main.PageArea());
    };
}

TFormEdit::TFormEdit(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FormEdit"));
    setWindowTitle(U("Редактирование"));
    // Only the first page becomes the global FormEdit; a second page leaves it pointing to the
    // first.
    if (!FormEdit)
        FormEdit = this;
    FormCreate();
}

TFormEdit::~TFormEdit() {
    // The controls go before the lists they show.
    if (dbcgData)
        dbcgData->SetDataSource(nullptr);
    if (mhDBGrid1)
        mhDBGrid1->SetDataSource(nullptr);
    for (TmhTntDBMemo* memo : {dbe4, dbm5, dbe6c, dbe6p, dbe7, dbe8})
        if (memo)
            memo->SetDataSource(nullptr);
    // The date editor loses the focus while the page goes: the acts are gone by then.
    if (DateTimePickerDB)
        disconnect(DateTimePickerDB, nullptr, this, nullptr);
    // Another page's pointer is left as it is.
    if (FormEdit == this)
        FormEdit = nullptr;
}

// The field definitions come before CreateDataSet, the change hooks come after it (fields exist
// only then), and BuildPage comes after both because the goods memos and the act grid bind to dsD
// and dsExpertise. A failure is only logged, which can leave the page partly built.
void TFormEdit::FormCreate() {
    try {
        cdsD.Name = QStringLiteral("cdsD");
        for (const GoodsColumn& g : kGoods)
            cdsD.FieldDefs().Add(QString::fromLatin1(g.field), ftBlob);
        // Set to 1 on every new goods row by cdsDAfterInsert.
        cdsD.FieldDefs().Add(QStringLiteral("fVirtual"), ftInteger);
        cdsD.FieldDefs().Add(QString::fromLatin1(kLeftOut), ftInteger);
        cdsD.CreateDataSet();
        cdsD.AfterInsert = [this](TDataSet& ds) { cdsDAfterInsert(ds); };
        dsD.Name = QStringLiteral("dsD");
        dsD.SetDataSet(&cdsD);

        cdsExpertise.Name = QStringLiteral("cdsExpertise");
        cdsExpertise.FieldDefs().Add(QStringLiteral("de"), ftDate);
        // An act number holds up to 64 characters.
        cdsExpertise.FieldDefs().Add(QStringLiteral("nume"), ftWideString, 64);
        cdsExpertise.CreateDataSet();
        cdsExpertise.FieldByName(QStringLiteral("de"))->SetDisplayLabel(U("дата экспертизы"));
        cdsExpertise.FieldByName(QStringLiteral("nume"))->SetDisplayLabel(U("номер экспертизы"));
        dsExpertise.Name = QStringLiteral("dsExpertise");
        dsExpertise.SetDataSet(&cdsExpertise);

        // Every change of a goods row or an expertise act counts as a change of the page.
        for (TClientDataSet* list : {&cdsD, &cdsExpertise}) {
            // Every field is hooked, fVirtual and fLeftOut included. Setting fVirtual on a new row
            // or a left-out bit therefore also marks the page changed, unless FormShow is filling
            // the page.
            for (int i = 0; i < list->FieldCount(); ++i)
                list->Fields()[i]->OnChange = [this](TField&) {
                    if (!filling_)
                        MarkModified();
                };
            list->AfterDelete = [this](TDataSet&) {
                if (!filling_)
                    MarkModified();
            };
        }

        // The copy glyph is the data module's first 16-pixel image when there is one.
        if (DM && !DM->iAll16.isEmpty() && !DM->iAll16.first().isNull())
            CopyGlyph = DM->iAll16.first().pixmap(16, 16);
        if (CopyGlyph.isNull())
            CopyGlyph = DefaultCopyGlyph();

        BuildPage();
        // The wheel reaches the page before the control under the pointer, wherever it is.
        qApp->installEventFilter(new TWheelFilter(this));
        // Only focus that arrives inside the page counts. The help is shown when the focus enters
        // a box from outside it, so moving between fields of one box does not reset it.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            if (!now || !isAncestorOf(now))
                return;
            for (QGroupBox* gb : {gb1, gb0, gb3, gb11, gb12})
                if (gb->isAncestorOf(now) && !(old && gb->isAncestorOf(old)))
                    ShowInfo(gb);
            for (QWidget* memo : {static_cast<QWidget*>(dbeName1), static_cast<QWidget*>(dbeAddress1),
                                  static_cast<QWidget*>(dbm3)})
                if (now == memo)
                    dbm3Enter();
            // Entering a date picker, or a part of it, from outside it gives the wheel back to the
            // page.
            for (TDateEdit* picker : {TntDateTimePicker9, TntDateTimePicker10})
                if ((now == picker || picker->isAncestorOf(now)) &&
                    !(old && (old == picker || picker->isAncestorOf(old))))
                    dbeEditTextClick();
        });
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("FormCreate"), e);
    }
}

// Tool bar at the top, the scroll area taking all spare height (stretch 1), and the hidden help
// panel at the bottom. ConnectFields runs last because it needs every control built.
void TFormEdit::BuildPage() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(BuildMenu());

    sbEdit = new QScrollArea(this);
    sbEdit->setObjectName(QStringLiteral("sbEdit"));
    // The content is resized with the area, so it widens with the page and scrolls only vertically
    // while it is wider than the area needs.
    sbEdit->setWidgetResizable(true);
    layout->addWidget(sbEdit, 1);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sbEditContent"));
    auto* blank = new QVBoxLayout(content);
    blank->setContentsMargins(6, 6, 6, 6);
    blank->setSpacing(6);
    // The panels in the order of the blank's boxes (which is also the order of the tab key).
    blank->addWidget(BuildApplicant(content));
    blank->addWidget(BuildNumbers(content));
    blank->addWidget(BuildServiceMarks(content));
    blank->addWidget(BuildGoods(content));
    blank->addWidget(BuildDeclaration(content));
    blank->addWidget(BuildCertification(content));
    blank->addStretch();
    sbEdit->setWidget(content);

    layout->addWidget(BuildInfoPanel());
    ConnectFields(content);
}

// The page's tool bar: "Сохранить", "Отмена" and the two project imports.
QToolBar* TFormEdit::BuildMenu() {
    // Text-only buttons; each action's status tip repeats its tool tip.
    MenuEdit = new QToolBar(this);
    MenuEdit->setObjectName(QStringLiteral("MenuEdit"));
    MenuEdit->setToolButtonStyle(Qt::ToolButtonTextOnly);
    aOk = new QAction(U("Сохранить"), this);
    aOk->setObjectName(QStringLiteral("aOk"));
    aOk->setToolTip(U("Сохранить внесенные изменения"));
    aOk->setStatusTip(aOk->toolTip());
    connect(aOk, &QAction::triggered, this, [this] { aOKExecute(); });
    aCancel = new QAction(U("Отмена"), this);
    aCancel->setObjectName(QStringLiteral("aCancel"));
    aCancel->setToolTip(U("Отменить внесенные изменения"));
    aCancel->setStatusTip(aCancel->toolTip());
    connect(aCancel, &QAction::triggered, this, [this] { aCancelExecute(); });
    aDownLoadKel = new QAction(U("КЕЛ"), this);
    aDownLoadKel->setObjectName(QStringLiteral("aDownLoadKel"));
    aDownLoadKel->setToolTip(U("Забрать проект из КЕЛ"));
    aDownLoadKel->setStatusTip(aDownLoadKel->toolTip());
    connect(aDownLoadKel, &QAction::triggered, this, [this] { aDownLoadKelExecute(); });
    aDownLoadWord = new QAction(U("MS Word"), this);
    aDownLoadWord->setObjectName(QStringLiteral("aDownLoadWord"));
    aDownLoadWord->setToolTip(U("Проект из файла MS Word"));
    aDownLoadWord->setStatusTip(aDownLoadWord->toolTip());
    connect(aDownLoadWord, &QAction::triggered, this, [this] { aDownLoadWordExecute(); });
    MenuEdit->addAction(aOk);
    MenuEdit->addAction(aCancel);
    MenuEdit->addSeparator();
    MenuEdit->addAction(aDownLoadKel);
    MenuEdit->addAction(aDownLoadWord);
    return MenuEdit;
}

// 1. The applicant.
QGroupBox* TFormEdit::BuildApplicant(QWidget* content) {
    gb1 = new QGroupBox(U(" 1. Заявитель"), content);
    gb1->setObjectName(QStringLiteral("gb1"));
    gb1->setToolTip(U("1. Наименование и почтовый адрес заявителя - резидента СЭЗ"));
    {
        // The memos sit in rows 1 and 3 of column 0, and the two buttons span rows 1 to 3 of
        // column 1.
        auto* g = new QGridLayout(gb1);
        g->addWidget(Caption(gb1, U("Наименование резидента СЭЗ")), 0, 0);
        dbeName1 = HeaderMemo(gb1, "dbeName1", 48);
        g->addWidget(dbeName1, 1, 0);
        auto* buttons = new QVBoxLayout;
        p1 = SmallButton(gb1, "p1", QStringLiteral("..."), U("Выбрать из справочника \"Контрагенты\""));
        p1add = SmallButton(gb1, "p1add", QStringLiteral("+"), U("Добавить контрагента в стравочник"));
        buttons->addWidget(p1);
        buttons->addWidget(p1add);
        buttons->addStretch();
        g->addLayout(buttons, 1, 1, 3, 1);
        g->addWidget(Caption(gb1, U("Почтовый адрес и место жительства")), 2, 0);
        dbeAddress1 = HeaderMemo(gb1, "dbeAddress1", 48);
        g->addWidget(dbeAddress1, 3, 0);
    }
    return gb1;
}

// 2. The numbers of the conclusion and of its blank.
QGroupBox* TFormEdit::BuildNumbers(QWidget* content) {
    // The year digit and the chamber code are shown read-only and disabled: FormShow fills them
    // from the parameters and from ChamberCode, and the user edits only the two masked numbers.
    gb0 = new QGroupBox(U("2."), content);
    gb0->setObjectName(QStringLiteral("gb0"));
    gb0->setToolTip(U("2. Номер заключения и номер бланка"));
    {
        auto* v = new QVBoxLayout(gb0);
        for (const char* line : {"ЗАКЛЮЧЕНИЕ", "о статусе товара, произведённого в СЭЗ",
                                 "или на свободном складе,", " формы ЮЭ"}) {
            auto* title = new QLabel(U(line), gb0);
            title->setAlignment(Qt::AlignHCenter);
            v->addWidget(title);
        }
        auto* h = new QHBoxLayout;
        h->addStretch();
        h->addWidget(new QLabel(U("№"), gb0));
        EditG = LineEdit(gb0, "EditG", U("Последняя цифра года"));
        EditG->setMaxLength(1);
        EditG->setFixedWidth(22);
        EditG->setReadOnly(true);
        EditG->setEnabled(false);
        EditVrk = LineEdit(gb0, "EditVrk", U("Номер УЮРП"));
        EditVrk->setMaxLength(3);
        EditVrk->setFixedWidth(40);
        EditVrk->setReadOnly(true);
        EditVrk->setEnabled(false);
        dbeRefNumNum = LineEdit(gb0, "dbeRefNumNum", U("Должно быть 6 цифр"));
        // Six required digits, with a blank shown as '_'. The save and the clean-up read
        // displayText, the text with these placeholders.
        dbeRefNumNum->setInputMask(QStringLiteral("000000;_"));
        dbeRefNumNum->setFixedWidth(70);
        EditCertNo = LineEdit(gb0, "EditCertNo", U("Номер бланка. Должно быть 7 цифр"));
        EditCertNo->setInputMask(QStringLiteral("0000000;_"));
        EditCertNo->setFixedWidth(80);
        h->addWidget(EditG);
        h->addWidget(EditVrk);
        h->addWidget(dbeRefNumNum);
        h->addSpacing(40);
        h->addWidget(EditCertNo);
        h->addStretch();
        v->addLayout(h);
    }
    return gb0;
}

// 3. The service marks.
QGroupBox* TFormEdit::BuildServiceMarks(QWidget* content) {
    // The memo and its two buttons sit side by side, with the buttons kept at the top by the
    // stretch.
    gb3 = new QGroupBox(U("3. Для служебных отметок "), content);
    gb3->setObjectName(QStringLiteral("gb3"));
    gb3->setToolTip(U("В данную графу могут быть  впечатаны, следующие записи: «Дубликат», «Выдан взамен "
                      "заключения», а также другие записи."));
    {
        auto* h = new QHBoxLayout(gb3);
        dbm3 = HeaderMemo(gb3, "dbm3", 64);
        h->addWidget(dbm3);
        auto* buttons = new QVBoxLayout;
        p3 = SmallButton(gb3, "p3", QStringLiteral("..."),
                         U("Вставить  из справочника \"Служебные отметки\""));
        p3add = SmallButton(gb3, "p3add", QStringLiteral("+"), U("Добавить значение в справочник"));
        buttons->addWidget(p3);
        buttons->addWidget(p3add);
        buttons->addStretch();
        h->addLayout(buttons);
    }
    return gb3;
}

// 9. The applicant's declaration.
QGroupBox* TFormEdit::BuildDeclaration(QWidget* content) {
    gb11 = new QGroupBox(U("9. Декларация заявителя"), content);
    gb11->setObjectName(QStringLiteral("gb11"));
    gb11->setToolTip(U("9. Фамилия и инициалы заявителя и дата декларации"));
    {
        auto* g = new QGridLayout(gb11);
        g->addWidget(new QLabel(U("ФИО"), gb11), 0, 0);
        // No tool tip is given here, so ShowInfo takes the help from the group box instead when
        // the focus arrives.
        EditFIO9 = LineEdit(gb11, "EditFIO9", QString());
        g->addWidget(EditFIO9, 0, 1);
        pFIO9add = SmallButton(gb11, "pFIO9add", QStringLiteral("+"),
                               U("Установить умолчание для места удостоверения"));
        g->addWidget(pFIO9add, 0, 2);
        g->addWidget(new QLabel(U("Дата"), gb11), 1, 0);
        TntDateTimePicker9 = DatePicker(gb11, "TntDateTimePicker9");
        g->addWidget(TntDateTimePicker9, 1, 1, Qt::AlignLeft);
    }
    return gb11;
}

// 10. The certification with the expertise acts.
QGroupBox* TFormEdit::BuildCertification(QWidget* content) {
    gb12 = new QGroupBox(U(" 10. Удостоверение"), content);
    gb12->setObjectName(QStringLiteral("gb12"));
    gb12->setToolTip(U("10. Уполномоченный орган, фамилия и инициалы эксперта, дата и акты экспертизы"));
    {
        auto* g = new QGridLayout(gb12);
        g->addWidget(new QLabel(U("Уполномоченный орган"), gb12), 0, 0);
        // Read-only and disabled: FormShow sets it to ChamberName, and the save reads it back into
        // pVrkName.
        organization10 = HeaderMemo(gb12, "organization10", 40);
        organization10->setReadOnly(true);
        organization10->setEnabled(false);
        g->addWidget(organization10, 0, 1, 1, 2);
        g->addWidget(new QLabel(U("ФИО"), gb12), 1, 0);
        EditFIO10 = LineEdit(gb12, "EditFIO10", QString());
        g->addWidget(EditFIO10, 1, 1);
        pFIO10add = SmallButton(gb12, "pFIO10add", QStringLiteral("+"), U("Добавить значение в справочник"));
        g->addWidget(pFIO10add, 1, 2);
        g->addWidget(new QLabel(U("Дата"), gb12), 2, 0);
        TntDateTimePicker10 = DatePicker(gb12, "TntDateTimePicker10");
        g->addWidget(TntDateTimePicker10, 2, 1, Qt::AlignLeft);

        // The act grid shows dsExpertise; deleting a row and typing into a date cell are handled
        // in eventFilter.
        mhDBGrid1 = new TmhDBGrid(gb12);
        mhDBGrid1->setObjectName(QStringLiteral("mhDBGrid1"));
        mhDBGrid1->SetDataSource(&dsExpertise);
        T__Column* de = mhDBGrid1->Columns().Add(QStringLiteral("de"), U("дата экспертизы"), 110);
        de->SetEditorType(edsDefault);
        de->SetToolTipShow(ttsNoShow);
        de->SetTypeBlob(edsString);
        // Dates are entered with the date editor laid over the cell.
        de->SetReadOnly(true);
        T__Column* nume = mhDBGrid1->Columns().Add(QStringLiteral("nume"), U("номер экспертизы"), 150);
        nume->SetTypeBlob(edsWideString);
        for (T__Column* c : {de, nume}) {
            QFont bold = c->Title().Font();
            bold.setBold(true);
            c->Title().SetFont(bold);
        }
        mhDBGrid1->SetHint(U("Первым вводить номер экспертизы.") + QStringLiteral("\n") +
                           U("Для удаления строки используйте ctrl+delete"));
        // A row is at least 24 pixels high; the grid shows five rows plus 4 pixels of frame.
        mhDBGrid1->SetDefaultRowHeight(std::max(mhDBGrid1->DefaultRowHeight(), 24));
        mhDBGrid1->setFixedHeight(mhDBGrid1->DefaultRowHeight() * 5 + 4);
        // Each paint of the focused date cell moves the floating date editor onto it.
        mhDBGrid1->OnDrawColumnCell = [this](TmhDBGrid& sender, TmhCellCanvas& canvas, const QRect& rect,
                                             int dataCol, T__Column* column, TGridDrawState state) {
            mhDBGrid1DrawColumnCell(sender, canvas, rect, dataCol, column, state);
        };
        mhDBGrid1->OnColExit = [this](TmhDBGrid&) { mhDBGrid1ColExit(); };
        mhDBGrid1->installEventFilter(this);
        g->addWidget(mhDBGrid1, 3, 0, 1, 3);

        // Floats over the focused date cell of the grid and shows what the cell's field holds.
        DateTimePickerDB = DatePicker(gb12, "DateTimePickerDB");
        // Blank dates are allowed, so a row with no date shows an empty editor rather than a date.
        DateTimePickerDB->SetBlankAllowed(true);
        DateTimePickerDB->setDate(QDate());
        DateTimePickerDB->hide();
        connect(DateTimePickerDB, &TDateEdit::dateChanged, this, [this] { DateTimePickerDBChange(); });
        // A date left half typed is not the field's: the editor shows the field again.
        connect(DateTimePickerDB, &TDateEdit::editingFinished, this, [this] { ShowActDate(); });
        // Tab and Shift+Tab go on to the grid's cells.
        DateTimePickerDB->installEventFilter(this);
        // The calendar's Show event reaches eventFilter, which puts the current act into edit
        // state as soon as the calendar drops down.
        if (QCalendarWidget* calendar = DateTimePickerDB->calendarWidget())
            calendar->installEventFilter(this);
    }
    return gb12;
}

// The information panel under the blank, hidden until a box shows its help.
QFrame* TFormEdit::BuildInfoPanel() {
    // 50 pixels high; a double click on the icon switches it between 50 and 100.
    pInfo = new QFrame(this);
    pInfo->setObjectName(QStringLiteral("pInfo"));
    pInfo->setFixedHeight(50);
    pInfo->setAutoFillBackground(true);
    {
        QPalette pal = pInfo->palette();
        pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
        pInfo->setPalette(pal);
        auto* h = new QHBoxLayout(pInfo);
        h->setContentsMargins(2, 2, 2, 2);
        iInfo = new QLabel(pInfo);
        iInfo->setObjectName(QStringLiteral("iInfo"));
        iInfo->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
        iInfo->setToolTip(U("Двойной щелчок по изображению - увеличивает размер видимой справки"));
        iInfo->setAlignment(Qt::AlignTop);
        iInfo->installEventFilter(this);
        h->addWidget(iInfo);
        mInfo = new QPlainTextEdit(pInfo);
        mInfo->setObjectName(QStringLiteral("mInfo"));
        mInfo->setReadOnly(true);
        mInfo->setFrameShape(QFrame::NoFrame);
        QPalette memoPal = mInfo->palette();
        // The text area takes the panel's colour, so only the text shows against it.
        memoPal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
        mInfo->setPalette(memoPal);
        h->addWidget(mInfo, 1);
    }
    // Hidden until SetInfo is given text.
    pInfo->hide();
    return pInfo;
}

// The fields' clean-up, the buttons' handlers and the clicks that give the wheel back to the
// page.
void TFormEdit::ConnectFields(QWidget* content) {
    // The clean-up of every changed field.
    for (TWideMemo* memo : {dbeName1, dbeAddress1, dbm3})
        memo->OnChange = [this](TWideMemo& sender) { aChangeExecute(&sender); };
    // These signals also fire for the texts FormShow sets, and aChangeExecute always ends with
    // MarkModified; FormShow's step 6 then sets Modified afresh.
    for (QLineEdit* edit : {EditG, EditVrk, dbeRefNumNum, EditCertNo, EditFIO9, EditFIO10})
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { aChangeExecute(edit); });
    for (TDateEdit* picker : {TntDateTimePicker9, TntDateTimePicker10})
        connect(picker, &TDateEdit::dateChanged, this, [this, picker] { aChangeExecute(picker); });

    connect(p1, &QToolButton::clicked, this, [this] { p1Click(); });
    connect(p3, &QToolButton::clicked, this, [this] { p3Click(); });
    connect(p1add, &QToolButton::clicked, this, [this] { p1addClick(); });
    connect(p3add, &QToolButton::clicked, this, [this] { p3addClick(); });
    connect(pFIO9add, &QToolButton::clicked, this, [this] { pFIO9addClick(); });
    connect(pFIO10add, &QToolButton::clicked, this, [this] { pFIO10addClick(); });

    // The clicks that let the wheel scroll the page again.
    for (QWidget* w :
         {static_cast<QWidget*>(gb0), static_cast<QWidget*>(EditG), static_cast<QWidget*>(EditVrk),
          static_cast<QWidget*>(dbeRefNumNum), static_cast<QWidget*>(EditCertNo), static_cast<QWidget*>(gb11),
          static_cast<QWidget*>(EditFIO9), static_cast<QWidget*>(gb12), static_cast<QWidget*>(EditFIO10)})
        w->installEventFilter(this);
    // Clicks on the viewport and on the content are checked in eventFilter: only a click on empty
    // background gives the wheel back.
    sbEdit->viewport()->installEventFilter(this);
    content->installEventFilter(this);
}

// A header of column captions over a control grid of four panels, 665 x 120 each. Every panel
// holds six memos bound to dsD's goods fields, plus the row and directory buttons at fixed places.
QWidget* TFormEdit::BuildGoods(QWidget* parent) {
    auto* goods = new QWidget(parent);
    goods->setObjectName(QStringLiteral("pGoods"));
    auto* v = new QVBoxLayout(goods);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);

    ButtonAdd = new QPushButton(U("Добавить позицию"), goods);
    ButtonAdd->setObjectName(QStringLiteral("ButtonAdd"));
    connect(ButtonAdd, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
    auto* top = new QHBoxLayout;
    top->addWidget(ButtonAdd);
    top->addStretch();
    v->addLayout(top);

    // Geometry of the controls of one panel (panel 665 x 120).
    struct Place {
        int x, w;
    };
    // The left edge and the width of each goods column inside a panel, shared by the captions and
    // the memos.
    const Place c4{22, 40}, c5{64, 240}, c6{330, 138}, c7{472, 90}, c8{564, 99};

    auto* titles = new QWidget(goods);
    titles->setObjectName(QStringLiteral("pGoodsTitles"));
    titles->setFixedSize(665, 44);
    const std::pair<Place, const char*> captions[] = {
        {c4, "4. №           п/п"},
        {c5, "5. Описание товара"},
        {c6, "6. Количество       мест и вид         упаковки"},
        {c7, "7. Количество         товара"},
        {c8, "8. Номер и           дата счёта-     фактуры"},
    };
    for (const auto& [place, text] : captions) {
        auto* l = Caption(titles, U(text));
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // A column narrower than 60 pixels gets a wider caption. Only c4 qualifies: x 22 and width
        // 40 become x 12 and width 60, centred on the memo.
        l->setGeometry(place.x - (place.w < 60 ? 10 : 0), 0, place.w + (place.w < 60 ? 20 : 0), 44);
    }
    v->addWidget(titles);

    dbcgData = new TDBCtrlGrid(goods);
    dbcgData->setObjectName(QStringLiteral("dbcgData"));
    // Four panels are visible at a time.
    dbcgData->SetRowCount(4);
    dbcgData->SetPanelHeight(120);
    dbcgData->SetPanelWidth(665);
    dbcgData->SetSelectedColor(palette().color(QPalette::Dark));
    dbcgData->DeleteQuestion = U("Удалить товарную позицию?");
    QWidget* panel = dbcgData->Panel();

    auto memo = [&](const char* name, const QString& field, const QRect& geometry, const QString& hint) {
        auto* m = new TmhTntDBMemo(panel);
        m->setObjectName(QString::fromLatin1(name));
        m->SetTypeBlob(edsWideString);
        m->SetDataSource(&dsD);
        m->SetDataField(field);
        m->setGeometry(geometry);
        m->setToolTip(hint);
        m->OnChange = [this](TmhTntDBMemo& sender) {
            // Only what the user typed or pasted is cleaned up; showing a row changes nothing.
            if (sender.DataLink().IsModified())
                aChangeExecute(&sender);
        };
        // Entering a goods memo shows its tool tip in the help panel.
        m->OnEnter = [this](TmhTntDBMemo& sender) { ShowInfo(&sender); };
        return m;
    };
    dbe4 = memo("dbe4", QStringLiteral("d4"), QRect(c4.x, 2, c4.w, 116),
                U("4. Указывается порядковый номер товара"));
    dbm5 = memo("dbm5", QStringLiteral("d5"), QRect(c5.x, 2, c5.w, 116),
                U("5. Описание товара: наименование и характеристики, по которым товар можно опознать"));
    // Column 6 holds two memos: the count above, and the packaging below it, shifted 18 pixels
    // right. That gap at x 330 to 348 holds the copy glyph and its click area.
    dbe6c = memo("dbe6c", QStringLiteral("d6c"), QRect(c6.x, 2, 116, 54), U("6. Количество мест"));
    dbe6p = memo("dbe6p", QStringLiteral("d6p"), QRect(c6.x + 18, 60, 98, 58), U("6. Вид упаковки"));
    dbe7 = memo("dbe7", QStringLiteral("d7"), QRect(c7.x, 2, c7.w, 116),
                U("7. Количество товара в единицах измерения"));
    dbe8 = memo("dbe8", QStringLiteral("d8"), QRect(c8.x, 2, c8.w, 116),
                U("8. Номер и дата счёта-фактуры, по которому отгружается товар"));

    pInsert =
        SmallButton(panel, "pInsert", QStringLiteral("↑"), U("Вставить товарную позицию перед текущей"));
    // Insert and delete sit in the left margin of each panel, left of the number memo.
    pInsert->setGeometry(2, 4, 18, 18);
    pDel = SmallButton(panel, "pDel", QStringLiteral("x"), U("Удалить товарную позицию"));
    pDel->setGeometry(2, 26, 18, 18);
    p5 = SmallButton(panel, "p5", QStringLiteral("..."), U("Выбрать из справочника \"Товары\""));
    p5->setGeometry(306, 2, 22, 20);
    p5add = SmallButton(panel, "p5add", QStringLiteral("+"), U("Добавить значение в справочник"));
    p5add->setGeometry(306, 24, 22, 20);
    p6 = SmallButton(panel, "p6", QStringLiteral("..."), U("Выбрать из справочника \"Упаковка\""));
    p6->setGeometry(448, 60, 22, 20);
    p6add = SmallButton(panel, "p6add", QStringLiteral("+"), U("Добавить значение в справочник"));
    p6add->setGeometry(448, 82, 22, 20);
    connect(pInsert, &QToolButton::clicked, this, [this] { pInsertClick(); });
    connect(pDel, &QToolButton::clicked, this, [this] { pDelClick(); });
    connect(p5, &QToolButton::clicked, this, [this] { p5Click(); });
    connect(p5add, &QToolButton::clicked, this, [this] { p5addClick(); });
    connect(p6, &QToolButton::clicked, this, [this] { p6Click(); });
    connect(p6add, &QToolButton::clicked, this, [this] { p6addClick(); });

    // Painted for each panel; dbcgDataPaintPanel draws on the current one only.
    dbcgData->OnPaintPanel = [this](TDBCtrlGrid&, QPainter& painter, int index) {
        dbcgDataPaintPanel(painter, index);
    };
    dbcgData->OnClick = [this](TDBCtrlGrid&, const QPoint& pos) { dbcgDataClick(pos); };
    dbcgData->SetDataSource(&dsD);
    v->addWidget(dbcgData);
    return goods;
}

// ---------------------------------------------------------------------------------------------
// Showing and hiding

void TFormEdit::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

// A spontaneous hide, such as minimising, asks nothing and keeps the edits.
void TFormEdit::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        FormHide();
}

void TFormEdit::SetInfo(const QString& text) {
    mInfo->setPlainText(text);
    // An empty text also hides the panel.
    pInfo->setVisible(!text.isEmpty());
}

// filling_ stops the list fields' change hooks from marking the page changed while it is being
// filled. It is cleared after the catch, so a logged failure does not leave it set.
void TFormEdit::FormShow() {
    filling_ = true;
    hideDecided_ = false;
    try {
        // 1.
        mInfo->clear();
        // 2. The fields from the insert record.
        TParams& p = DM->QueryInsM.Params();
        // Left padding with zeros: a paper number of 1234 shows as "0001234", and a conclusion
        // number of 56 shows as "000056".
        EditCertNo->setText(PadLeftW(p[pPaperNo]->AsString(), QLatin1Char('0'), 7));
        dbeRefNumNum->setText(PadLeftW(p[pNumNum]->AsString(), QLatin1Char('0'), 6));
        EditG->setText(p[pGNum]->AsString());
        // A chamber code of 7 shows as "007".
        EditVrk->setText(PadLeftW(QString::number(ChamberCode), QLatin1Char('0'), 3));
        dbeName1->SetText(GetParamAsWide(p[pDeclarant]));
        dbeAddress1->SetText(GetParamAsWide(p[pAddress]));
        dbm3->SetText(GetParamAsWide(p[pSupportInfo]));
        // The name fields are kept as UTF-8 bytes in the parameters.
        EditFIO9->setText(QString::fromUtf8(p[pDeclaratorFio]->AsBytes()));
        TntDateTimePicker9->setDate(DateOfDay(p[pDeclarationDate]->AsLargeInt()));
        organization10->SetText(ChamberName);
        EditFIO10->setText(QString::fromUtf8(p[pFio10]->AsBytes()));
        TntDateTimePicker10->setDate(DateOfDay(p[pDate10]->AsLargeInt()));

        // 3. The goods rows of the current conclusion.
        cdsD.Cancel();
        {
            // The controls are not refreshed for each row copied; they show the list again when
            // this scope ends.
            TControlsDisabled off(cdsD);
            cdsD.EmptyDataSet();
            // A new conclusion starts with no goods rows.
            if (EditMode != emNew) {
                TSQLiteQuery& q = DM->ASQD;
                if (!q.Active())
                    q.Open();
                q.Refresh();
                TControlsDisabled queryOff(q);
                // Each query row becomes one list row, copying the six blob columns through the
                // kGoods pairs.
                for (q.First(); !q.Eof(); q.Next()) {
                    cdsD.Append();
                    for (const GoodsColumn& g : kGoods)
                        CopyBlobField(q.FieldByName(QString::fromLatin1(g.column)),
                                      cdsD.FieldByName(QString::fromLatin1(g.field)));
                    cdsD.Post();
                }
            }
            cdsD.First();
        }
        // Puts the list into edit state; on an empty list this already makes the first new row, as
        // ButtonAddClick relies on.
        DM->CheckEdit(&cdsD);

        // 4. The expertise acts of the current conclusion.
        cdsExpertise.Cancel();
        {
            TControlsDisabled off(cdsExpertise);
            cdsExpertise.EmptyDataSet();
            if (EditMode != emNew) {
                TSQLiteQuery& q = DM->ASQE;
                if (!q.Active())
                    q.Open();
                q.Refresh();
                TControlsDisabled queryOff(q);
                for (q.First(); !q.Eof(); q.Next()) {
                    cdsExpertise.Append();
                    TField* day = q.FieldByName(QStringLiteral("de"));
                    // A null day stays null. Otherwise the stored day number is put into the field
                    // as its date-time value unchanged, and the save floors it back to a day.
                    if (!day->IsNull())
                        cdsExpertise.FieldByName(QStringLiteral("de"))
                            ->SetAsDateTime(static_cast<double>(day->AsLargeInt()));
                    cdsExpertise.FieldByName(QStringLiteral("nume"))
                        ->SetAsString(QString::fromUtf8(q.FieldByName(QStringLiteral("nume"))->AsBytes()));
                    cdsExpertise.Post();
                }
            }
            cdsExpertise.First();
        }
        DM->CheckEdit(&cdsExpertise);

        // 5.
        DateTimePickerDB->hide();
        SetEnableActions();
        pInfo->setVisible(!mInfo->toPlainText().isEmpty());
        // 6.
        if (EditMode == emNew || EditMode == emTemplate || EditMode == emDuplicate ||
            EditMode == emProjectInstead) {
            Modified = true;
            MainEnableViewPrint(false);
        } else {
            Modified = false;
            MainEnableViewPrint(true);
        }
        // 7.
        ShowStatusLine(QString());
        // Another conclusion, or a new one, opens at field 1; the same project shown again keeps
        // the place where it was left.
        const int64_t shown = EditMode == emEdit ? EditedId : -1;
        if (shown < 0 || shown != shownId_) {
            sbEdit->verticalScrollBar()->setValue(0);
            sbEdit->horizontalScrollBar()->setValue(0);
        }
        shownId_ = shown;
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("FormShow"), e);
    }
    filling_ = false;
}

// No discards the changes by clearing Modified, and Yes saves. The result is true only when
// nothing is left unsaved, so a save that fails or stops gives false.
bool TFormEdit::SettleChanges() {
    SetInfo(U("Внимание! Отрицательный ответ вызовет отмену ВСЕХ изменений в данном документе."));
    const int answer = platform::CurrentPrompter().MessageBox(U("Сохранить изменения?"), QString(),
                                                              platform::MB_YESNO | platform::MB_ICONWARNING);
    if (answer == platform::IDNO)
        Modified = false;
    else
        aOKExecute();
    return !Modified;
}

// Tells whether the page may be left now. A failure is logged and keeps the page.
bool TFormEdit::FormCanHide() {
    try {
        // The page stays while an import fills it.
        if (kelImporting_)
            return false;
        if (!Modified)
            return true;
        if (!SettleChanges()) {
            // Refused: everything typed stays on the page.
            SetInfo(QString());
            return false;
        }
        // The save may have left the editor already.
        hideDecided_ = isVisible();
        return true;
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("FormHide"), e);
        return false;
    }
}

void TFormEdit::FormHide() {
    try {
        // The main window is going: the close asked already (FormCanHide), or it is a close
        // without questions.
        const bool windowGoing = window() != this && !window()->isVisible();
        if (hideDecided_) {
            // The question was answered before the page switch.
            hideDecided_ = false;
        } else if (Modified && !windowGoing) {
            SettleChanges();
        } else if (EditMode == emNew) {
            EditMode = emNone;
        }
        SetInfo(QString());
        MainEnableViewPrint(true);
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("FormHide"), e);
    }
}

// Duplicate state and Modified are cleared before ShowList, so the FormHide that the switch causes
// asks nothing.
void TFormEdit::aCancelExecute() {
    try {
        DuplicateInProgress = false;
        Modified = false;
        if (TMainServices* main = MainServices()) {
            main->SetEnableActions();
            main->ShowList();
        }
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("aCancelExecute"), e);
    }
}

// EditAllowed is recomputed from the mode and the stored status, and then enables or disables
// exactly the controls listed. A failure is logged.
void TFormEdit::SetEnableActions() {
    try {
        EditAllowed = false;
        if (!BlockedMode && DM && DM->ASQM.Active()) {
            switch (EditMode) {
            case emNew:
            case emTemplate:
            case emProjectInstead:
                EditAllowed = true;
                break;
            case emEdit:
                // The edited project's own status, as the save takes it: list actions and a
                // search move the list while the page is open.
                if (DM->ASQLite3DBd.IsOpen()) {
                    const std::optional<int64_t> status = StoredStatus(*DM, EditedId);
                    // No stored row gives no status, and then nothing can be edited.
                    EditAllowed = status == csProject || status == csProjectInstead;
                }
                break;
            default:
                // A duplicate, and the modes the save has no status for: nothing to edit.
                break;
            }
        }
        // A duplicate being made keeps the fields locked even where editing is allowed.
        const bool enabled = EditAllowed && !DuplicateInProgress;
        for (QWidget* w : std::initializer_list<QWidget*>{p1, p5, p3, p6, dbeName1, dbeAddress1, dbm3,
                                                          ButtonAdd, pDel, dbe4, dbm5, dbe7, dbe6p, dbe6c})
            w->setEnabled(enabled);
        // The panels are repainted, so their controls show the new state.
        dbcgData->update();
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("SetEnableActions"), e);
    }
}

void TFormEdit::ShowInfo(QObject* Sender) {
    try {
        if (auto* control = qobject_cast<QWidget*>(Sender))
            SetInfo(control->toolTip());
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("ShowInfo"), e);
    }
}

void TFormEdit::iInfoDblClick() {
    try {
        // Switches between 50 and 100 pixels, judged by the current maximum height, which
        // setFixedHeight keeps equal to the height.
        pInfo->setFixedHeight(pInfo->maximumHeight() == 50 ? 100 : 50);
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("iInfoDblClick"), e);
    }
}

// One wheel notch of 120 moves the page by 60 pixels; a positive delta scrolls up. Returning false
// lets the widget under the pointer have the wheel.
bool TFormEdit::sbEditMouseWheel(int WheelDelta) {
    try {
        if (!WheelScrollsPage)
            return false;
        QScrollBar* bar = sbEdit->verticalScrollBar();
        bar->setValue(bar->value() - WheelDelta / 2);
        return true;
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("sbEditMouseWheel"), e);
        return false;
    }
}

void TFormEdit::sbEditClick() {
    WheelScrollsPage = true;
}

void TFormEdit::dbm3Enter() {
    WheelScrollsPage = false;
}

void TFormEdit::dbeEditTextClick() {
    WheelScrollsPage = true;
}

bool TFormEdit::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    // While a KEL import runs, closing the main window is refused and the import is asked to stop;
    // the page itself is never the one that waits.
    case QEvent::Close:
        // The main window waits for the import it ends, then closes.
        if (kelImporting_ && watched == window() && watched != this) {
            event->ignore();
            StopKelImportForClose();
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
        if (watched == sbEdit->viewport() || watched == sbEdit->widget()) {
            auto* w = static_cast<QWidget*>(watched);
            // Only a click on empty background, with no child under the pointer, gives the wheel
            // back to the page.
            if (!w->childAt(static_cast<QMouseEvent*>(event)->position().toPoint()))
                sbEditClick();
        } else if (watched == gb0 || watched == EditG || watched == EditVrk || watched == dbeRefNumNum ||
                   watched == EditCertNo || watched == gb11 || watched == EditFIO9 || watched == gb12 ||
                   watched == EditFIO10) {
            dbeEditTextClick();
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (watched == iInfo)
            iInfoDblClick();
        break;
    case QEvent::KeyPress:
        if (watched == mhDBGrid1) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Ctrl+Delete is always taken by the page, even when the act list is empty or the
            // answer is No.
            if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
                // Deleting an act asks first.
                try {
                    if (!cdsExpertise.IsEmpty() &&
                        platform::CurrentPrompter().MessageBox(
                            U("Удалить запись об экспертизе?"), QString(),
                            platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES)
                        cdsExpertise.Delete();
                } catch (const std::exception& e) {
                    LogError(kUnit + QStringLiteral("mhDBGrid1KeyDown"), e);
                }
                return true;
            }
            // Keys without Ctrl or Alt go first to mhDBGrid1KeyPress, which takes printable keys
            // in the date column.
            if (!(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
                mhDBGrid1KeyPress(key->key(), key->text()))
                return true;
        }
        if (watched == DateTimePickerDB) {
            auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
                // Shift+Tab may come as Backtab or as Tab with Shift; both move backwards.
                DateTimePickerDBTab(key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier));
                return true;
            }
        }
        break;
    case QEvent::Show:
        // The calendar showing is the editor's drop-down.
        if (DateTimePickerDB && watched == DateTimePickerDB->calendarWidget())
            DateTimePickerDBDropDown();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Also turns viewing and printing off until a save.
void TFormEdit::MarkModified() {
    Modified = true;
    MainEnableViewPrint(false);
}

// ---------------------------------------------------------------------------------------------
// The save

void TFormEdit::aOKExecute() {
    // Steps 1 to 4 can stop the save with nothing stored. Once WriteConclusion succeeds the save
    // counts as done, and later failures only affect where the page goes. Any exception is logged
    // and shown.
    try {
        // A date still being typed is taken, or refused where it shows, before anything is read:
        // the save's button takes no focus from it.
        for (TDateEdit* picker : {TntDateTimePicker9, TntDateTimePicker10, DateTimePickerDB})
            picker->FinishTyping();

        // 1. The network lock.
        if (!KeepNetLock(*DM, InstanceGuidText()))
            return;

        // 2. A duplicate cannot be changed once saved.
        bool duplicateConfirmed = false;
        if (DuplicateInProgress) {
            // Only Yes goes on; Cancel stops before anything is read into the parameters.
            if (platform::CurrentPrompter().MessageBox(
                    U("В дальнейшем будет нельзя вносить изменения в этот дубликат.") +
                        QStringLiteral("\n\r") + U(" Всё равно сохранить?"),
                    QString(), platform::MB_YESCANCEL | platform::MB_ICONWARNING) != platform::IDYES)
                return;
            duplicateConfirmed = true;
        }

        // 3. The insert record from the fields.
        TParams& p = DM->QueryInsM.Params();
        // The masked edits are read as displayed, placeholders included.
        p[pPaperNo]->SetAsInteger(StrToInt(EditCertNo->displayText()));
        p[pReferenceNo]->SetAsAnsi(
            BuildReferenceNo(EditG->text(), EditVrk->text(), dbeRefNumNum->displayText()));
        p[pGNum]->SetAsInteger(StrToInt(EditG->text()));
        p[pNumNum]->SetAsInteger(StrToInt(dbeRefNumNum->displayText()));
        // The issue day is always today, whatever the mode.
        p[pDateIssued]->SetAsInteger(platform::TodayDayNumber());
        // Control characters are removed from every text before it is stored.
        SetParamFromWide(DeleteControlChars(dbeName1->Text()), p[pDeclarant]);
        SetParamFromWide(DeleteControlChars(dbeAddress1->Text()), p[pAddress]);
        SetParamFromWide(DeleteControlChars(dbm3->Text()), p[pSupportInfo]);
        p[pDeclaratorFio]->SetAsString(DeleteControlChars(EditFIO9->text()));
        p[pDeclarationDate]->SetAsInteger(DayOf(TntDateTimePicker9->date()));
        SetParamFromWide(DeleteControlChars(organization10->Text()), p[pVrkName]);
        p[pFio10]->SetAsString(DeleteControlChars(EditFIO10->text()));
        p[pDate10]->SetAsInteger(DayOf(TntDateTimePicker10->date()));
        // The day of the last change, as every status change sets it (an edited project is a
        // change of today); the edit of a project has no other source for it.
        p[pLastDate]->SetAsInteger(std::max(p[pDateIssued]->AsLargeInt(), p[pModifiedDate]->AsLargeInt()));

        // 4. The status the save writes, with its checks and questions.
        uint8_t target = 0;
        switch (EditMode) {
        case emNew:
        case emTemplate:
            target = csProject;
            break;
        case emEdit:
            // The edited project's own status: list actions may have moved the list meanwhile.
            target = StoredStatus(*DM, EditedId) == csProjectInstead ? csProjectInstead : csProject;
            break;
        case emDuplicate:
            target = csDuplicate;
            break;
        case emProjectInstead:
            target = csProjectInstead;
            break;
        default:
            // A mode with no status to save is refused with a message.
            platform::CurrentPrompter().MessageBox(U("Неизвестный статус документа"), QString(),
                                                   platform::MB_NOONLY | platform::MB_ICONERROR);
            return;
        }
        // SetStatusPaper can still refuse the status.
        if (!DM->SetStatusPaper(target))
            return;

        // 5. to 10. The rows, in one transaction.
        const uint8_t savedMode = EditMode;
        // For emEdit the edited project's id; in other modes the id the parameters hold now.
        const int32_t oldId = EditMode == emEdit ? EditedId : p[pId]->AsInteger();
        if (!WriteConclusion(oldId))
            return;

        // Stored: from here on the save counts as done.
        const int32_t savedId = p[pId]->AsInteger();
        const QByteArray savedReference = p[pReferenceNo]->AsBytes();
        LogEvent(EventType::Information, EventCategory::Program,
                 (savedMode == emEdit || savedMode == emDuplicate) ? EventId::ConclusionSaved : EventId::ConclusionCreated,
                 {CurrentUserName, QString::fromUtf8(savedReference)});
        // Cleared before AfterCommit and the switch of mode, so any hide from here on asks
        // nothing.
        Modified = false;
        AfterCommit();

        // 11. The editor stays on the saved project when the list shows it.
        EditMode = emEdit;
        EditedId = savedId;
        shownId_ = savedId;
        bool shown = false;
        try {
            TSQLiteQuery& list = DM->ASQM;
            // The project counts as shown only when the list has the id and its reference number
            // equals the one saved.
            if (list.Active() && list.Locate(QStringLiteral("id"), QVariant::fromValue<qint64>(savedId)))
                shown = list.FieldByName(QStringLiteral("ReferenceNo"))->AsBytes() == savedReference;
        } catch (const std::exception& e) {
            LogError(kUnit + QStringLiteral("aOKExecute"), e);
        }
        if (!shown) {
            // Otherwise the page returns to the list.
            aCancelExecute();
            return;
        }
        // 12.
        MainEnableViewPrint(true);
        // A saved duplicate can no longer be changed, so the page returns to the list.
        if (duplicateConfirmed)
            aCancelExecute();
    } catch (const std::exception& e) {
        const QString message = ExceptionMessage(e);
        LogError(kUnit + QStringLiteral("aOKExecute"), message);
        platform::CurrentPrompter().MessageBox(U("Сохранить невозможно: ") + message, AppName,
                                               platform::MB_OK | platform::MB_ICONERROR);
    }
}

// Gathers the lists into TConclusionRows and writes them in one call. A missing act date, a
// stopped write or a failure returns false, with a message; after a failure the work query is
// closed first.
bool TFormEdit::WriteConclusion(int32_t oldId) {
    try {
        RequireActDates();
        TConclusionRows rows;
        rows.editMode = EditMode;
        rows.oldId = oldId;
        {
            TControlsDisabled off(cdsD);
            const TField* leftOutField = cdsD.FieldByName(QString::fromLatin1(kLeftOut));
            std::array<const TField*, std::size(kGoods)> fields{};
            for (size_t i = 0; i < fields.size(); ++i)
                fields[i] = cdsD.FieldByName(QString::fromLatin1(kGoods[i].field));
            // One TGoodsRow per list row, in list order.
            rows.goods.reserve(static_cast<size_t>(cdsD.RecordCount()));
            for (cdsD.First(); !cdsD.Eof(); cdsD.Next()) {
                TGoodsRow& row = rows.goods.emplace_back();
                const int32_t leftOut = leftOutField->AsInteger();
                // An entry that is not assigned keeps the value TGoodsRow gives it by default.
                for (size_t i = 0; i < row.size(); ++i) {
                    // A field without a value is an empty text, unless the project left it out.
                    if (!fields[i]->IsNull() || (leftOut & (1 << i)) == 0)
                        row[i] = fields[i]->AsBytes();
                }
            }
        }
        {
            TControlsDisabled off(cdsExpertise);
            const TField* day = cdsExpertise.FieldByName(QStringLiteral("de"));
            const TField* number = cdsExpertise.FieldByName(QStringLiteral("nume"));
            for (cdsExpertise.First(); !cdsExpertise.Eof(); cdsExpertise.Next())
                rows.acts.push_back({static_cast<int64_t>(std::floor(day->AsFloat())), number->AsString()});
        }
        switch (::WriteConclusion(*DM, rows, InstanceGuidText())) {
        case TConclusionWrite::Written:
            return true;
        case TConclusionWrite::NetLockTaken:
            RefuseNetLockTaken();
            return false;
        case TConclusionWrite::NoStoredId:
            platform::CurrentPrompter().MessageBox(QStringLiteral("id = 0"), QString(),
                                                   platform::MB_NOONLY | platform::MB_ICONERROR);
            return false;
        }
        // Reached only with a result the switch does not list.
        return false;
    } catch (const std::exception& e) {
        CloseQuietly(DM->ALQueryWork);
        const QString message = ExceptionMessage(e);
        platform::CurrentPrompter().MessageBox(U("Сохранить невозможно: ") + message, AppName,
                                               platform::MB_OK | platform::MB_ICONERROR);
        LogEvent(EventType::Warning, EventCategory::Database, EventId::DatabaseOperation,
                 {U("сохранение проекта"), message});
        return false;
    }
}

// Throws for the first act with no date, counting rows from 1. The third row with no number gives
// "...в строке 3"; an act numbered 15 gives "...№ 15", the number trimmed.
void TFormEdit::RequireActDates() {
    TControlsDisabled off(cdsExpertise);
    int row = 0;
    for (cdsExpertise.First(); !cdsExpertise.Eof(); cdsExpertise.Next()) {
        ++row;
        if (!cdsExpertise.FieldByName(QStringLiteral("de"))->IsNull())
            continue;
        const QString number = cdsExpertise.FieldByName(QStringLiteral("nume"))->AsString().trimmed();
        throw Exception(number.isEmpty()
                            ? U("не указана дата акта экспертизы в строке ") + QString::number(row)
                            : U("не указана дата акта экспертизы № ") + number);
    }
}

// Each of the two parts logs its own failure, so a failed reopen of the list still reapplies the
// list page's filter.
void TFormEdit::AfterCommit() {
    const QString place = kUnit + QStringLiteral("aOKExecute");
    try {
        TSQLiteQuery& list = DM->ASQM;
        // Reopened and put on its first row, so the list shows the saved rows.
        list.Close();
        list.Open();
        list.First();
        // The goods follow the list's row; opened again only where they do not show it yet.
        TSQLiteQuery& goods = DM->ASQD;
        // An empty list gives id 0.
        const int64_t id = list.IsEmpty() ? 0 : list.FieldByName(QStringLiteral("id"))->AsLargeInt();
        TParam* shownId = goods.ParamByName(QStringLiteral("id"));
        if (!goods.Active() || shownId->IsNull() || shownId->AsLargeInt() != id) {
            goods.Close();
            shownId->SetAsInteger(id);
            goods.Open();
            goods.Refresh();
        }
    } catch (const std::exception& e) {
        LogError(place, e);
    }
    try {
        if (FormList)
            FormList->ReapplyMyOnlyFilter();
    } catch (const std::exception& e) {
        LogError(place, e);
    }
}

// ---------------------------------------------------------------------------------------------
// The clean-up of typed text

void TFormEdit::aChangeExecute(QObject* Sender) {
    // The clean-up's own change of the text.
    if (changing_ > 0)
        return;
    // SetText, the field write and setText each raise a change of their own; this counter makes
    // that nested call return at once.
    ++changing_;
    try {
        if (auto* memo = qobject_cast<TWideMemo*>(Sender)) {
            const QString before = memo->Text();
            const QString after = NormaliseMemoText(before);
            if (after != before) {
                const int position = memo->textCursor().position();
                memo->SetText(after);
                QTextCursor cursor = memo->textCursor();
                // The document's character count includes the final block end, so count - 1 is the
                // last position. With "abc" the count is 4, and a cursor at 5 goes to 3.
                cursor.setPosition(std::min(position, memo->document()->characterCount() - 1));
                memo->setTextCursor(cursor);
            }
        } else if (auto* goods = qobject_cast<TmhTntDBMemo*>(Sender)) {
            const QString before = goods->Text();
            const QString after = NormaliseMemoText(before);
            if (after != before) {
                const int position = goods->textCursor().position();
                // The row must be in edit state before its field is written.
                DM->CheckEdit(goods->DataSource());
                SetBlobFromWide(after, goods->Field());
                QTextCursor cursor = goods->textCursor();
                cursor.setPosition(std::min(position, goods->document()->characterCount() - 1));
                goods->setTextCursor(cursor);
            }
        } else if (auto* edit = qobject_cast<QLineEdit*>(Sender)) {
            // The masked numbers are compared as displayed, with their placeholders.
            const bool mask = edit == dbeRefNumNum || edit == EditCertNo;
            const QString before = mask ? edit->displayText() : edit->text();
            const QString after = mask ? NormaliseMaskText(before) : NormaliseEditText(before);
            if (after != before) {
                const int position = edit->cursorPosition();
                edit->setText(after);
                edit->setCursorPosition(std::min(position, static_cast<int>(after.size())));
            }
        }
        // Any call marks the page changed, whether or not the text was altered.
        MarkModified();
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("aChangeExecute"), e);
        // The user is told through the status line; the details go to the log.
        ShowStatusLine(U("Сбой в программе. Смотри Event Log."));
    }
    --changing_;
}

// ---------------------------------------------------------------------------------------------
// Pickers and "+" buttons

namespace {

// The counterparty directory as a modal picker owned by the page; true on a choice.
bool PickContragentOf(QWidget* owner, QString& name, QString& address) {
    // A modal dialog on the stack; anything but mrOk means no choice.
    TfContragent dialog(owner);
    if (dialog.exec() != mrOk)
        return false;
    name = dialog.SelectedName;
    address = dialog.SelectedAddress;
    return true;
}

// The phrase directory of one type as a modal picker; true on a choice.
bool PickPhraseOf(QWidget* owner, uint8_t type, QString& text) {
    TfPhrase dialog(owner);
    dialog.type = type;
    if (dialog.exec() != mrOk)
        return false;
    text = dialog.SelectedText;
    return true;
}

} // namespace

void TFormEdit::p1Click() {
    try {
        QString name, address;
        if (!PickContragentOf(this, name, address))
            return;
        dbeName1->SetText(name);
        dbeAddress1->SetText(address);
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("p1Click"), e);
    }
}

void TFormEdit::p3Click() {
    try {
        QString text;
        // Picks from phrase type 5, the type p3addClick stores to.
        if (!PickPhraseOf(this, 5, text))
            return;
        dbm3->SetText(text);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("EditForm.TFormEdit.p4Click"), e);
    }
}

void TFormEdit::p5Click() {
    try {
        QString text;
        if (!PickPhraseOf(this, 8, text))
            return;
        // The current goods row is put into edit state before d5 is written.
        DM->CheckEdit(&cdsD);
        SetBlobFromWide(text, cdsD.FieldByName(QStringLiteral("d5")));
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("p8Click"), e);
    }
}

void TFormEdit::p6Click() {
    try {
        QString text;
        if (!PickPhraseOf(this, 9, text))
            return;
        // The chosen text goes into the current row's packaging field d6p.
        DM->CheckEdit(&cdsD);
        SetBlobFromWide(text, cdsD.FieldByName(QStringLiteral("d6p")));
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("p6Click"), e);
    }
}

// SavePhrase gives 0 for a phrase already stored, 1 for a stored one and any other value for a
// failure. Types above 40, the 43 and 44 of the two name buttons, are reported as set rather than
// added.
void TFormEdit::StorePhrase(uint8_t type, const QString& text, const QString& place) {
    try {
        switch (DM->SavePhrase(type, text)) {
        case 0:
            platform::CurrentPrompter().MessageBox(U("Такая информация уже есть"), QString(),
                                                   platform::MB_OK | platform::MB_ICONQUESTION);
            break;
        case 1:
            platform::CurrentPrompter().MessageBox(
                (type > 40 ? U("Установлено значение") : U("Добавлено значение")) + QStringLiteral("\n\r") +
                    text,
                QString(), platform::MB_OK | platform::MB_ICONINFORMATION);
            break;
        default:
            platform::CurrentPrompter().MessageBox(U("Произошла ошибка"), QString(),
                                                   platform::MB_OK | platform::MB_ICONERROR);
            break;
        }
    } catch (const std::exception& e) {
        LogError(place, e);
    }
}

void TFormEdit::p3addClick() {
    // Stores the service-marks memo's text as it is, without removing control characters.
    StorePhrase(5, dbm3->Text(), kUnit + QStringLiteral("p3addClick"));
}

void TFormEdit::p5addClick() {
    StorePhrase(8, dbm5->Text(), kUnit + QStringLiteral("p5addClick"));
}

void TFormEdit::p6addClick() {
    StorePhrase(9, dbe6p->Text(), kUnit + QStringLiteral("p6addClick"));
}

void TFormEdit::pFIO9addClick() {
    StorePhrase(43, EditFIO9->text(), kUnit + QStringLiteral("pFIO9addClick"));
}

void TFormEdit::pFIO10addClick() {
    StorePhrase(44, EditFIO10->text(), kUnit + QStringLiteral("pFIO10addClick"));
}

// Checks, stores and reloads the pair from the name and address memos. Any failure closes the work
// query, logs the message and shows it.
void TFormEdit::p1addClick() {
    TSQLiteQuery& work = DM->ALQueryWork;
    try {
        const QString name = dbeName1->Text();
        const QString address = dbeAddress1->Text();

        // 1. A pair stored already is not stored again.
        if (ContragentStored(*DM, name, address)) {
            platform::CurrentPrompter().MessageBox(U("Такая информация в справочнике уже есть"), QString(),
                                                   platform::MB_OK | platform::MB_ICONQUESTION);
            return;
        }

        // 2.
        SaveContragent(*DM, name, address);
        // The work query is closed after the save, on the failure path as well.
        CloseQuietly(work);

        // 3.
        DM->ASQContragent.Close();
        DM->ASQContragent.Open();
        DM->ASQContragent.Refresh();
        platform::CurrentPrompter().MessageBox(U("Добавлено значение") + QStringLiteral("\n\r") + name +
                                                   QStringLiteral("\n\r") + address,
                                               QString(), platform::MB_OK | platform::MB_ICONINFORMATION);
    } catch (const std::exception& e) {
        CloseQuietly(work);
        const QString message = ExceptionMessage(e);
        LogError(kUnit + QStringLiteral("p1addClick"), message);
        platform::CurrentPrompter().MessageBox(U("Ошибка ") + QStringLiteral("\n\r") + message, QString(),
                                               platform::MB_OK | platform::MB_ICONERROR);
    }
}

// ---------------------------------------------------------------------------------------------
// The goods rows

void TFormEdit::ButtonAddClick() {
    // The emptiness is checked before CheckEdit, which changes the list's state.
    try {
        // On an empty list putting it into edit state is the new row already.
        const bool empty = cdsD.State() == dsBrowse && cdsD.IsEmpty();
        DM->CheckEdit(&dsD);
        if (!empty)
            cdsD.Append();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("EditForm.TFormEdit.ButtonAddClick"), e);
    }
}

// Inserts before the current row, using the same empty-list rule as ButtonAddClick.
void TFormEdit::pInsertClick() {
    try {
        const bool empty = cdsD.State() == dsBrowse && cdsD.IsEmpty();
        DM->CheckEdit(&cdsD);
        if (!empty)
            cdsD.Insert();
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("pInsertClick"), e);
    }
}

void TFormEdit::pDelClick() {
    try {
        // An empty list has nothing to delete.
        if (!cdsD.IsEmpty())
            cdsD.Delete();
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("pDelClick"), e);
    }
}

// Sets the field's bit in the current row's mask. Example: d6p is kGoods[3], so the mask is ORed
// with 8. A name that is not a goods field changes nothing.
void TFormEdit::LeaveGoodsFieldOut(const QString& field) {
    for (size_t i = 0; i < std::size(kGoods); ++i) {
        if (field == QLatin1String(kGoods[i].field)) {
            TField* leftOut = cdsD.FieldByName(QString::fromLatin1(kLeftOut));
            leftOut->SetAsInteger(leftOut->AsInteger() | (1 << i));
        }
    }
}

void TFormEdit::cdsDAfterInsert(TDataSet& DataSet) {
    DataSet.FieldByName(QStringLiteral("fVirtual"))->SetAsInteger(1);
}

// Only the current panel shows the glyph, 17 pixels left of the packaging memo: at x 331 and y 61
// with the geometry of BuildGoods.
void TFormEdit::dbcgDataPaintPanel(QPainter& painter, int Index) {
    try {
        if (Index != dbcgData->PanelIndex())
            return;
        painter.drawPixmap(dbe6p->x() - 17, dbe6p->y() + 1, CopyGlyph);
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("dbcgDataPaintPanel"), e);
    }
}

// The click is in grid coordinates: the current panel starts at index × 120. For panel 1, a click
// with 179 < y < 236 and 330 < x < 348 copies the packaging.
void TFormEdit::dbcgDataClick(const QPoint& pos) {
    try {
        const int offset = dbcgData->PanelIndex() * dbcgData->PanelHeight();
        const int x = pos.x();
        const int y = pos.y();
        if (offset + dbe6p->y() - 1 < y && y < offset + dbe6p->y() + dbe6p->height() - 2 &&
            dbe6p->x() - 18 < x && x < dbe6p->x())
            CopyToAll(QStringLiteral("d6p"));
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("dbcgDataClick"), e);
    }
}

// Asks before writing the current row's value into the same field of every row. An empty value, or
// one that cannot be read, asks nothing and changes nothing. The controls stay unrefreshed
// throughout.
void TFormEdit::CopyToAll(const QString& FieldName) {
    TControlsDisabled off(cdsD);
    try {
        // What was typed into the current row counts.
        cdsD.UpdateRecord();
        QString value;
        try {
            value = GetBlobAsWide(cdsD.FieldByName(FieldName));
        } catch (const std::exception&) {
            value.clear();
        }
        if (!value.isEmpty() &&
            platform::CurrentPrompter().MessageBox(
                U("Размножить ") + QLatin1Char('"') + value + QLatin1Char('"') + U(" в остальные записи?"),
                QString(), platform::MB_YESNO | platform::MB_ICONWARNING) == platform::IDYES) {
            // A new row is stored first, so that it can be come back to.
            cdsD.CheckBrowseMode();
            // The current row is stored first, so the bookmark can find it again.
            const TBookmark bookmark = cdsD.GetBookmark();
            for (cdsD.First(); !cdsD.Eof(); cdsD.Next()) {
                cdsD.Edit();
                SetBlobFromWide(value, cdsD.FieldByName(FieldName));
            }
            // The last row edited in the loop is stored here.
            cdsD.CheckBrowseMode();
            if (cdsD.BookmarkValid(bookmark))
                cdsD.GotoBookmark(bookmark);
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("EditForm.TFormEdit.CopyToAll"), e);
    }
}

// ---------------------------------------------------------------------------------------------
// The date editor of the expertise grid

bool TFormEdit::IsDateColumn(const T__Column* column) const {
    if (!column)
        return false;
    const TField* field = column->Field();
    return field && (field->DataType() == ftDate || field->DataType() == ftDateTime);
}

// Only the focused cell of a date column places the editor. The cell is mapped from the grid's
// viewport into the grid's parent, the editor's own parent, and is grown by 1 pixel on each side.
void TFormEdit::mhDBGrid1DrawColumnCell(TmhDBGrid& Sender, TmhCellCanvas& Canvas, const QRect& Rect,
                                        int DataCol, T__Column* Column, TGridDrawState State) {
    (void)Canvas;
    (void)DataCol;
    try {
        if (!(State & gdFocused) || !IsDateColumn(Column))
            return;
        const QPoint topLeft = Sender.viewport()->mapTo(Sender.parentWidget(), Rect.topLeft());
        PlaceDatePicker(QRect(topLeft.x() - 1, topLeft.y() - 1, Rect.width() + 2, Rect.height() + 2),
                        Column->Field());
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("mhDBGrid1DrawColumnCell"), e);
    }
}

// The flag makes DateTimePickerDBChange ignore the date set here, so showing a row never writes to
// it.
void TFormEdit::ShowFieldDate(TField* field) {
    // The editor shows the date of the row it lies over, and no date where the row has none.
    datePickerPlacing_ = true;
    if (field && !field->IsNull())
        DateTimePickerDB->setDate(DateOfDay(static_cast<int64_t>(std::floor(field->AsFloat()))));
    else
        DateTimePickerDB->setDate(QDate());
    datePickerPlacing_ = false;
}

// Only while the editor shows and the act list is open.
void TFormEdit::ShowActDate() {
    try {
        if (DateTimePickerDB->isVisible() && cdsExpertise.Active())
            ShowFieldDate(cdsExpertise.FieldByName(QStringLiteral("de")));
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("DateTimePickerDBChange"), e);
    }
}

// The geometry is set only when it differs, and show and raise run only once, so the repaints that
// call this do not keep moving the editor.
void TFormEdit::PlaceDatePicker(const QRect& cellInParent, TField* field) {
    ShowFieldDate(field);
    if (DateTimePickerDB->geometry() != cellInParent)
        DateTimePickerDB->setGeometry(cellInParent);
    if (!DateTimePickerDB->isVisible()) {
        DateTimePickerDB->show();
        DateTimePickerDB->raise();
    }
}

// Leaving the date column hides the editor.
void TFormEdit::mhDBGrid1ColExit() {
    try {
        if (IsDateColumn(mhDBGrid1->SelectedColumn()))
            DateTimePickerDB->hide();
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("mhDBGrid1ColExit"), e);
    }
}

// Only a printable key in the date column is taken: the editor is placed if needed, focused and
// fully selected. The key is then posted to it, so it arrives after the focus change and replaces
// the selected date.
bool TFormEdit::mhDBGrid1KeyPress(int key, const QString& text) {
    try {
        if (text.isEmpty() || text.at(0) < QLatin1Char(' ') || !IsDateColumn(mhDBGrid1->SelectedColumn()))
            return false;
        if (!DateTimePickerDB->isVisible()) {
            const QRect cell = mhDBGrid1->visualRect(mhDBGrid1->currentIndex());
            const QPoint topLeft = mhDBGrid1->viewport()->mapTo(gb12, cell.topLeft());
            PlaceDatePicker(QRect(topLeft.x() - 1, topLeft.y() - 1, cell.width() + 2, cell.height() + 2),
                            mhDBGrid1->SelectedField());
        }
        DateTimePickerDB->setFocus(Qt::OtherFocusReason);
        // The key typed begins a new date.
        DateTimePickerDB->selectAll();
        QCoreApplication::postEvent(DateTimePickerDB,
                                    new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
        return true;
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("mhDBGrid1KeyPress"), e);
        return false;
    }
}

// The editor ends its typing, gives the focus back to the grid and sends the grid a Tab or
// Shift+Tab of its own.
void TFormEdit::DateTimePickerDBTab(bool back) {
    try {
        // The date typed is the act's before the grid goes on to its next or previous cell, as
        // Tab does in the grid's other cells.
        DateTimePickerDB->FinishTyping();
        mhDBGrid1->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        QKeyEvent tab(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab,
                      back ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(mhDBGrid1, &tab);
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("DateTimePickerDBTab"), e);
    }
}

// The current act goes into edit state as the calendar opens, so a date chosen there is the row's.
void TFormEdit::DateTimePickerDBDropDown() {
    try {
        DM->CheckEdit(&cdsExpertise);
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("DateTimePickerDBDropDown"), e);
    }
}

// Ignored while ShowFieldDate sets the editor. An empty editor clears the act's date; any other
// date is stored as its day number.
void TFormEdit::DateTimePickerDBChange() {
    if (datePickerPlacing_)
        return;
    try {
        // A date chosen in the editor is never lost: the row is put into edit state for it.
        if (cdsExpertise.State() == dsBrowse)
            DM->CheckEdit(&cdsExpertise);
        // The field is written only when the row is in edit or insert state.
        if (cdsExpertise.State() == dsEdit || cdsExpertise.State() == dsInsert) {
            TField* de = cdsExpertise.FieldByName(QStringLiteral("de"));
            if (DateTimePickerDB->IsEmpty())
                de->Clear();
            else
                de->SetAsDateTime(static_cast<double>(DayOf(DateTimePickerDB->date())));
        }
    } catch (const std::exception& e) {
        LogError(kUnit + QStringLiteral("DateTimePickerDBChange"), e);
    }
}
