/*
 * Counterparty picker. It lays out the shared tool bar, a grid with two memo columns, the search
 * panel and an add group holding two plain-text edits and the add button. Adding and deleting go
 * through SaveContragent and DeleteCurrentContragent, then the list query is reopened. Picking
 * copies the current row's two blob fields into SelectedName and SelectedAddress and closes with
 * mrOk. Painting the selected row copies its text into the two edits. DM may be absent, and each
 * handler checks it before touching data.
 */
#include "FormContragent.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "DirectoryRows.h"
#include "ScreenFit.h"
#include "mhTntDBCtrls.h"
#include "uDataQV.h"
#include "zqFiles.h"
#include "MainServices.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolBar>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>

#include <tuple>

namespace {

const QString kPlace = QStringLiteral("FormContragent.TfContragent.");

} // namespace

// The base builders are called in the order they need: ToolBar1 and DBGrid first, then the search
// edits, then the add button and its connections.
TfContragent::TfContragent(QWidget* owner) : TDirectoryDialog(owner, kPlace, HelpContext) {
    setObjectName(QStringLiteral("fContragent"));
    setWindowTitle(Text("Контрагенты"));
    resize(500, 560);

    // With a null add hint, aAdd gets no tool tip.
    MakeActionsAndGrid("Удалить из списка", nullptr);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(ToolBar1);

    for (const auto& [field, caption, width] :
         {std::tuple{"nameT", "Наименование резидента", 237}, std::tuple{"nameB", "Адрес резидента", 224}}) {
        T__Column* column = DBGrid->Columns().Add(QString::fromLatin1(field), Text(caption), width);
        column->SetEditorType(edsMemo);
        column->SetToolTipShow(ttsText);
        column->SetTypeBlob(edsWideString);
    }
    layout->addWidget(DBGrid, 1);

    auto* panelSearch = new QWidget(this);
    panelSearch->setObjectName(QStringLiteral("PanelSearch"));
    MakeSearchPanel(panelSearch);
    layout->addWidget(panelSearch);

    auto* panelAdd = new QGroupBox(Text("Добавить"), this);
    panelAdd->setObjectName(QStringLiteral("PanelAdd"));
    auto* addLayout = new QHBoxLayout(panelAdd);
    addLayout->setContentsMargins(4, 2, 4, 4);
    MemoT = new QPlainTextEdit(panelAdd);
    MemoT->setObjectName(QStringLiteral("MemoT"));
    MemoB = new QPlainTextEdit(panelAdd);
    MemoB->setObjectName(QStringLiteral("MemoB"));
    for (QPlainTextEdit* memo : {MemoT, MemoB}) {
        // Tab moves the focus on instead of inserting a tab character.
        memo->setTabChangesFocus(true);
        memo->setFixedHeight(64);
        addLayout->addWidget(memo, 1);
    }
    MakeAddButtonAndConnect(panelAdd);
    addLayout->addWidget(BitBtnAdd);
    layout->addWidget(panelAdd);

    // This runs last because it sets BitBtnAdd's icon and the grid's row heights.
    TntFormCreate();
}

TfContragent::~TfContragent() {
    TntFormDestroy();
}

void TfContragent::TntFormCreate() {
    try {
        BitBtnAdd->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
        SetFourLineRows();
        // Without DM the grid gets no data source and stays empty.
        if (DM)
            DBGrid->SetDataSource(&DM->dsContragent);
        // The saved form parameters are loaded first, and KeepOnScreen then runs on the loaded
        // geometry.
        LoadFormParams(this, LayoutFileNameToLoad());
        KeepOnScreen(this);
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("TntFormCreate"), e);
    }
}

void TfContragent::TntFormShow() {
    try {
        if (TMainServices* main = MainServices())
            ShowHelp(main->HelpLine(), Text("Произведите выбор двойным щелчком мыши по серому полю!"));
        // The selection is cleared on every show, so a cancelled pick leaves both strings empty.
        SelectedName.clear();
        SelectedAddress.clear();
        if (DM) {
            // Filtering is switched off, so each opening shows the whole list.
            DM->ASQContragent.SetFiltered(false);
            DM->ASQContragent.Open();
        }
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("TntFormShow"), e);
    }
}

void TfContragent::aAddExecute() {
    if (!DM)
        return;
    try {
        // The documents' raw text is converted by MemoToFieldText before it is saved.
        const QString name = TmhTntDBMemo::MemoToFieldText(MemoT->document()->toRawText());
        const QString address = TmhTntDBMemo::MemoToFieldText(MemoB->document()->toRawText());
        SaveContragent(*DM, name, address);
    } catch (const std::exception& e) {
        // Rolled back; the user sees the list as it is.
        LogFailure(QStringLiteral("aAddExecute"), e);
    }
    // The list is reopened even after a failed save, so it shows the stored state.
    ReopenList(QStringLiteral("ReopenContragents"));
}

void TfContragent::aDeleteExecute() {
    if (!DM)
        return;
    try {
        TSQLiteQuery& list = DM->ASQContragent;
        // A closed or empty list returns from the whole method, so ReopenList is skipped in that
        // case.
        if (!list.Active() || list.IsEmpty())
            return;
        DeleteCurrentContragent(*DM);
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("aDeleteExecute"), e);
    }
    ReopenList(QStringLiteral("ReopenContragents"));
}

void TfContragent::aSelectOkExecute() {
    try {
        // Nothing to choose in an empty list: the dialog stays open and the caller's fields keep
        // their text.
        if (!DM || !DM->ASQContragent.Active() || DM->ASQContragent.IsEmpty())
            return;
        // Both fields are read before done(mrOk), so the caller finds them filled after the dialog
        // closes.
        SelectedName = GetBlobAsWide(DM->ASQContragent.FieldByName(QStringLiteral("nameT")));
        SelectedAddress = GetBlobAsWide(DM->ASQContragent.FieldByName(QStringLiteral("nameB")));
        done(mrOk);
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("aSelectOkExecute"), e);
    }
}

void TfContragent::DBGridDrawColumnCell(TmhDBGrid& sender, TmhCellCanvas& canvas, const QRect& rect,
                                        int dataCol, T__Column* column, TGridDrawState state) {
    (void)canvas;
    (void)rect;
    (void)dataCol;
    (void)column;
    try {
        // Only cells of the selected row are considered.
        if (!(state & gdSelected))
            return;
        TDataSet* dataSet = sender.DataSet();
        if (!dataSet || !dataSet->Active() || dataSet->IsEmpty())
            return;
        // The fields read the painted row here.
        TField* name = dataSet->FieldByName(QStringLiteral("nameT"));
        TField* address = dataSet->FieldByName(QStringLiteral("nameB"));
        const QByteArray nameBytes = name->AsBytes();
        const QByteArray addressBytes = address->AsBytes();
        // Cells are painted once per column and on every repaint. Comparing bytes means the edits
        // are reset only when the selected row's content differs, so text typed into them survives
        // repaints of the same row.
        if (memosTaken_ && nameBytes == takenName_ && addressBytes == takenAddress_)
            return;
        memosTaken_ = true;
        takenName_ = nameBytes;
        takenAddress_ = addressBytes;
        MemoT->setPlainText(TmhTntDBMemo::FieldToMemoText(GetBlobAsWide(name)));
        MemoB->setPlainText(TmhTntDBMemo::FieldToMemoText(GetBlobAsWide(address)));
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("DBGridDrawColumnCell"), e);
    }
}

// The base class uses this for ReopenList and for the wheel's one-record moves.
TSQLiteQuery* TfContragent::List() const {
    return DM ? &DM->ASQContragent : nullptr;
}
