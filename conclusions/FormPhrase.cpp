/*
 * Implements the phrase picker: the constructor builds a toolbar, a one-column grid, a search
 * panel and a memo with an add button, and each showing filters the shared phrase query to the
 * dialog's type. Adding stores the memo's text through the data module and moves the cursor to it.
 * Deleting removes the current phrase and reopens the list. Selecting copies the current row's
 * text into SelectedText and closes with mrOk. Painting the selected row copies its text into the
 * memo once per distinct row, tracked by takenText_, so later repaints keep what the user typed.
 */
#include "FormPhrase.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "DirectoryRows.h"
#include "ScreenFit.h"
#include "mhTntDBCtrls.h"
#include "uDataQV.h"
#include "zqFiles.h"
#include "MainServices.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// The prefix handed to the base dialog together with the help context.
const QString kPlace = QStringLiteral("FormPhrase.TfPhrase.");

} // namespace

// Only the seven listed codes get a caption from Text; any other value returns the literal "none
// ?", which then becomes both the window title and the column caption in TntFormShow.
QString TfPhrase::TypeCaption(uint8_t type) {
    switch (type) {
    case 3:
        return Text("Транспорт");
    case 5:
        return Text("Служебные отметки");
    case 6:
        return Text("Детали");
    case 8:
        return Text("Товары");
    case 9:
        return Text("Упаковка");
    case 10:
        return Text("Единицы измерения");
    case 20:
        return Text("Страны");
    default:
        return QStringLiteral("none ?");
    }
}

// The order matters: MakeActionsAndGrid creates ToolBar1, DBGrid and the actions, MakeSearchPanel
// creates EditSearch and EditSubs, and MakeAddButtonAndConnect creates BitBtnAdd. Each must run
// before its widgets are touched here, and TntFormCreate runs last, once all of them exist.
TfPhrase::TfPhrase(QWidget* owner) : TDirectoryDialog(owner, kPlace, HelpContext) {
    setObjectName(QStringLiteral("fPhrase"));
    resize(500, 520);

    MakeActionsAndGrid("Удалить выделенную позицию из списка", "Добавить позицию");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(ToolBar1);

    // The one column is bound to the field "name"; its width of 460 leaves room for the scroll bar
    // in the 500-wide window.
    T__Column* column = DBGrid->Columns().Add(QStringLiteral("name"), QString(), 460);
    column->SetEditorType(edsDefault);
    column->SetToolTipShow(ttsText);
    layout->addWidget(DBGrid, 1);

    auto* panelBottom = new QWidget(this);
    panelBottom->setObjectName(QStringLiteral("PanelBottom"));
    QGridLayout* bottomLayout = MakeSearchPanel(panelBottom);
    EditSearch->setToolTip(Text("Ищет совпадение фразы с началом выделенной колонки"));
    EditSubs->setToolTip(Text("Ищет совпадение фразы по всему тексту выделенной колонки"));
    auto* labelAdd = new QLabel(Text("Добавить"), panelBottom);
    labelAdd->setObjectName(QStringLiteral("LabelAdd"));
    // The label sits in row 2 of the search panel's grid and spans two columns.
    bottomLayout->addWidget(labelAdd, 2, 0, 1, 2);
    layout->addWidget(panelBottom);

    auto* panelAdd = new QWidget(this);
    panelAdd->setObjectName(QStringLiteral("PanelAdd"));
    auto* addLayout = new QHBoxLayout(panelAdd);
    addLayout->setContentsMargins(4, 0, 4, 4);
    EditAdd = new QPlainTextEdit(panelAdd);
    EditAdd->setObjectName(QStringLiteral("EditAdd"));
    // Tab moves the focus on instead of inserting a tab character, so the add button can be
    // reached by keyboard.
    EditAdd->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    EditAdd->setTabChangesFocus(true);
    EditAdd->setFixedHeight(64);
    addLayout->addWidget(EditAdd, 1);
    MakeAddButtonAndConnect(panelAdd);
    BitBtnAdd->setToolTip(aAdd->toolTip());
    addLayout->addWidget(BitBtnAdd);
    layout->addWidget(panelAdd);

    TntFormCreate();
}

TfPhrase::~TfPhrase() {
    TntFormDestroy();
}

// The column is switched to wide-string BLOB reading so the grid shows the UTF-16 text. The data
// source is attached only when a data module exists, then the saved layout is loaded and the
// window is kept on screen. Failures are logged rather than thrown, so the dialog still opens.
void TfPhrase::TntFormCreate() {
    try {
        SetFourLineRows();
        DBGrid->Columns().Items(0)->SetTypeBlob(edsWideString);
        if (DM)
            DBGrid->SetDataSource(&DM->dsPhrase);
        LoadFormParams(this, LayoutFileNameToLoad());
        KeepOnScreen(this);
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("TntFormCreate"), e);
    }
}

void TfPhrase::TntFormShow() {
    try {
        if (TMainServices* main = MainServices())
            ShowHelp(main->HelpLine(), Text("Произведите выбор двойным щелчком мыши по нужной позиции!"));
        // Clearing the choice here means a showing closed without a choice leaves it empty.
        SelectedText.clear();
        const QString caption = TypeCaption(type);
        setWindowTitle(caption);
        DBGrid->Columns().Items(0)->Title().SetCaption(caption);
        if (DM) {
            TSQLiteQuery& phrases = DM->ASQPhrase;
            phrases.Close();
            // The filter outlives the dialog on the data module's query: it keeps the value.
            const int shownType = type;
            // The same condition is given twice, as a row predicate and as text; for type 8 the
            // text is "(stype = 8)".
            phrases.SetFilter(
                [shownType](const TDataSet& dataSet) {
                    return dataSet.FieldByName(QStringLiteral("stype"))->AsInteger() == shownType;
                },
                QStringLiteral("(stype = %1)").arg(shownType));
            // The filter is set while the query is closed, so the first rows read after Open are
            // already those of this type.
            phrases.SetFiltered(true);
            phrases.Open();
        }
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("TntFormShow"), e);
    }
}

void TfPhrase::aAddExecute() {
    if (!DM)
        return;
    try {
        // The raw memo text is converted to the stored form before saving, and the same converted
        // text is then used to find the new row.
        const QString text = TmhTntDBMemo::MemoToFieldText(EditAdd->document()->toRawText());
        // The data module reports its own failures; the list is shown anew in every case.
        DM->SavePhrase(type, text);
        // The cursor moves to the row whose "name" equals the stored text.
        LocateRecord(&DM->ASQPhrase, QByteArrayLiteral("name"), text, 0);
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("aAddExecute"), e);
    }
}

// With no data module, or an inactive or empty list, it returns before the reopen at the end.
// After a deletion, or after a logged failure, the list is reopened.
void TfPhrase::aDeleteExecute() {
    if (!DM)
        return;
    try {
        TSQLiteQuery& list = DM->ASQPhrase;
        if (!list.Active() || list.IsEmpty())
            return;
        DeleteCurrentPhrase(*DM, type);
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("aDeleteExecute"), e);
    }
    ReopenList(QStringLiteral("ReopenPhrases"));
}

void TfPhrase::aSelectOkExecute() {
    try {
        // Nothing to choose in an empty list: the dialog stays open and the caller's field keeps
        // its text.
        if (!DM || !DM->ASQPhrase.Active() || DM->ASQPhrase.IsEmpty())
            return;
        // The BLOB is read as wide text, the same way the grid paints it.
        SelectedText = GetBlobAsWide(DM->ASQPhrase.FieldByName(QStringLiteral("name")));
        done(mrOk);
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("aSelectOkExecute"), e);
    }
}

// Only the "name" column of an active, non-empty data set is painted: the text is wrapped inside a
// 2-pixel inset. For the selected row, the field's raw bytes are compared with takenText_ and the
// memo is overwritten only when the row differs. Example: after the user edits the memo, a repaint
// of the same row finds equal bytes and leaves the edit alone; selecting another row gives new
// bytes, and the memo takes that row's text.
void TfPhrase::DBGridDrawColumnCell(TmhDBGrid& sender, TmhCellCanvas& canvas, const QRect& rect, int dataCol,
                                    T__Column* column, TGridDrawState state) {
    (void)dataCol;
    try {
        if (!column || column->FieldName().compare(QStringLiteral("name"), Qt::CaseInsensitive) != 0)
            return;
        TDataSet* dataSet = sender.DataSet();
        if (!dataSet || !dataSet->Active() || dataSet->IsEmpty())
            return;
        // The fields read the painted row here.
        TField* field = column->Field();
        if (!field)
            return;
        const QString text = field->IsBlob() ? GetBlobAsWide(field) : field->AsString();
        canvas.FillRect(rect);
        canvas.DrawText(rect.adjusted(2, 2, -2, -2), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
        if (!(state & gdSelected))
            return;
        // Raw bytes are compared rather than the converted text, so the check does not depend on
        // how the conversion treats line breaks.
        const QByteArray bytes = field->AsBytes();
        if (memoTaken_ && bytes == takenText_)
            return;
        memoTaken_ = true;
        takenText_ = bytes;
        EditAdd->setPlainText(TmhTntDBMemo::FieldToMemoText(text));
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("DBGridDrawColumnCell"), e);
    }
}

// The query the base dialog searches and reopens; null without a data module.
TSQLiteQuery* TfPhrase::List() const {
    return DM ? &DM->ASQPhrase : nullptr;
}
