#include "FormContragent.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "mhTntDBCtrls.h"
#include "uDataQV.h"
#include "zqFiles.h"
#include "uFormMain.h"

#include "platform/sqlite/Transaction.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <tuple>

using platform::sqlite::Transaction;

namespace {

const QString kPlace = QStringLiteral("FormContragent.TfContragent.");

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QAction* MakeAction(QWidget* owner, const char* name, const char* caption, const char* hint = nullptr) {
    auto* action = new QAction(Text(caption), owner);
    action->setObjectName(QString::fromLatin1(name));
    if (hint) {
        action->setToolTip(Text(hint));
        action->setStatusTip(Text(hint));
    }
    owner->addAction(action);
    return action;
}

} // namespace

TfContragent::TfContragent(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fContragent"));
    setWindowTitle(Text("Контрагенты"));
    resize(500, 560);

    aCancel = MakeAction(this, "aCancel", "Отмена", "Нажмите для отказа от выбора");
    aDelete = MakeAction(this, "aDelete", "Удалить", "Удалить из списка");
    aSelectOk = MakeAction(this, "aSelectOk", "Выбрать");
    aAdd = MakeAction(this, "aAdd", "Добавить");
    aHelpContext = MakeAction(this, "aHelpContext", "Help");
    aHelpContext->setShortcut(QKeySequence(Qt::Key_F1));
    aHelpContext->setShortcutContext(Qt::WindowShortcut);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ToolBar1->addAction(aCancel);
    ToolBar1->addAction(aDelete);
    ToolBar1->addAction(aSelectOk);
    layout->addWidget(ToolBar1);

    DBGrid = new TmhDBGrid(this);
    DBGrid->setObjectName(QStringLiteral("DBGrid"));
    DBGrid->SetOptions(DefaultDBGridOptions & ~dgEditing);
    DBGrid->SetReadOnly(true);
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
    auto* searchLayout = new QGridLayout(panelSearch);
    searchLayout->setContentsMargins(4, 2, 4, 2);
    auto* labelSearch = new QLabel(Text("Поиск от начала"), panelSearch);
    labelSearch->setObjectName(QStringLiteral("LabelSearch"));
    auto* labelSubs = new QLabel(Text("Поиск везде"), panelSearch);
    labelSubs->setObjectName(QStringLiteral("LabelSubs"));
    EditSearch = new QLineEdit(panelSearch);
    EditSearch->setObjectName(QStringLiteral("EditSearch"));
    EditSubs = new QLineEdit(panelSearch);
    EditSubs->setObjectName(QStringLiteral("EditSubs"));
    searchLayout->addWidget(labelSearch, 0, 0);
    searchLayout->addWidget(labelSubs, 0, 1);
    searchLayout->addWidget(EditSearch, 1, 0);
    searchLayout->addWidget(EditSubs, 1, 1);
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
        memo->setTabChangesFocus(true);
        memo->setFixedHeight(64);
        addLayout->addWidget(memo, 1);
    }
    BitBtnAdd = new QPushButton(aAdd->text(), panelAdd);
    BitBtnAdd->setObjectName(QStringLiteral("BitBtnAdd"));
    addLayout->addWidget(BitBtnAdd);
    layout->addWidget(panelAdd);

    connect(aCancel, &QAction::triggered, this, [this] { aCancelExecute(); });
    connect(aDelete, &QAction::triggered, this, [this] { aDeleteExecute(); });
    connect(aSelectOk, &QAction::triggered, this, [this] { aSelectOkExecute(); });
    connect(aAdd, &QAction::triggered, this, [this] { aAddExecute(); });
    connect(aHelpContext, &QAction::triggered, this, [this] { aHelpContextExecute(); });
    connect(BitBtnAdd, &QPushButton::clicked, aAdd, &QAction::trigger);
    connect(aAdd, &QAction::changed, BitBtnAdd, [this] { BitBtnAdd->setEnabled(aAdd->isEnabled()); });
    connect(EditSearch, &QLineEdit::textChanged, this, [this] { EditSearchChange(); });
    connect(EditSubs, &QLineEdit::textChanged, this, [this] { EditSubsChange(); });
    DBGrid->OnDrawColumnCell = [this](TmhDBGrid& sender, TmhCellCanvas& canvas, const QRect& rect,
                                      int dataCol, T__Column* column, TGridDrawState state) {
        DBGridDrawColumnCell(sender, canvas, rect, dataCol, column, state);
    };
    DBGrid->OnMouseWheel = [this](TmhDBGrid& sender, Qt::KeyboardModifiers shift, int delta,
                                  const QPoint& pos,
                                  bool& handled) { DBGridMouseWheel(sender, shift, delta, pos, handled); };
    DBGrid->OnDblClick = [this](TmhDBGrid&) { aSelectOkExecute(); };

    TntFormCreate();
}

TfContragent::~TfContragent() {
    TntFormDestroy();
}

void TfContragent::TntFormCreate() {
    try {
        BitBtnAdd->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
        // Four lines a row; the titles keep one.
        const int height = DBGrid->DefaultRowHeight();
        DBGrid->SetDefaultRowHeight(4 * height);
        DBGrid->SetRowHeights(0, height);
        if (DM)
            DBGrid->SetDataSource(&DM->dsContragent);
        LoadFormParams(this, LayoutFileNameToLoad());
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("TntFormCreate"), e);
    }
}

void TfContragent::TntFormDestroy() {
    try {
        SaveFormParams(this, UserLayoutFileName());
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("TntFormDestroy"), e);
    }
}

void TfContragent::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        TntFormShow();
}

void TfContragent::TntFormShow() {
    try {
        if (fMainForm && fMainForm->StaticTextHelp)
            fMainForm->StaticTextHelp->setText(
                Text("Произведите выбор двойным щелчком мыши по серому полю!"));
        SelectedName.clear();
        SelectedAddress.clear();
        if (DM) {
            DM->ASQContragent.SetFiltered(false);
            DM->ASQContragent.Open();
        }
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("TntFormShow"), e);
    }
}

void TfContragent::reject() {
    aCancelExecute();
}

void TfContragent::aCancelExecute() {
    done(mrCancel);
}

void TfContragent::ReopenContragents() {
    try {
        DM->ASQContragent.Close();
        DM->ASQContragent.Open();
        DM->ASQContragent.Refresh();
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("ReopenContragents"), e);
    }
}

void TfContragent::aAddExecute() {
    if (!DM)
        return;
    try {
        const QString name = TmhTntDBMemo::MemoToFieldText(MemoT->document()->toRawText());
        const QString address = TmhTntDBMemo::MemoToFieldText(MemoB->document()->toRawText());
        DM->Connect();
        TSQLiteQuery& query = DM->ALQueryWork;
        query.SetFiltered(false);
        query.Close();
        // The pair is stored once: an equal pair goes first, both steps or neither.
        Transaction transaction(DM->ASQLite3DBd);
        query.SetSQL(QStringLiteral("delete from Contragent where (nameT = :nameT) and (nameB = :nameB)"));
        SetParamFromWide(name, query.ParamByName(QStringLiteral("nameT")));
        SetParamFromWide(address, query.ParamByName(QStringLiteral("nameB")));
        query.ExecSQL();
        query.SetSQL(QStringLiteral("INSERT INTO Contragent (nameT,nameB) VALUES (:nameT,:nameB);"));
        SetParamFromWide(name, query.ParamByName(QStringLiteral("nameT")));
        SetParamFromWide(address, query.ParamByName(QStringLiteral("nameB")));
        query.ExecSQL();
        transaction.Commit();
    } catch (const std::exception& e) {
        // Rolled back; the user sees the list as it is.
        LogError(kPlace + QStringLiteral("aAddExecute"), e);
    }
    ReopenContragents();
}

void TfContragent::aDeleteExecute() {
    if (!DM)
        return;
    try {
        TSQLiteQuery& list = DM->ASQContragent;
        if (!list.Active() || list.IsEmpty())
            return;
        DM->Connect();
        TSQLiteQuery& query = DM->ALQueryWork;
        query.SetFiltered(false);
        query.Close();
        Transaction transaction(DM->ASQLite3DBd);
        query.SetSQL(QStringLiteral("delete from Contragent where (nameT = :nameT) and (nameB = :nameB)"));
        SetParamFromBlob(list.FieldByName(QStringLiteral("nameT")),
                         query.ParamByName(QStringLiteral("nameT")));
        SetParamFromBlob(list.FieldByName(QStringLiteral("nameB")),
                         query.ParamByName(QStringLiteral("nameB")));
        query.ExecSQL();
        transaction.Commit();
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aDeleteExecute"), e);
    }
    ReopenContragents();
}

void TfContragent::aSelectOkExecute() {
    try {
        if (DM && DM->ASQContragent.Active()) {
            SelectedName = GetBlobAsWide(DM->ASQContragent.FieldByName(QStringLiteral("nameT")));
            SelectedAddress = GetBlobAsWide(DM->ASQContragent.FieldByName(QStringLiteral("nameB")));
        }
        done(mrOk);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aSelectOkExecute"), e);
    }
}

void TfContragent::aHelpContextExecute() {
    emit HelpContextRequested(HelpContext);
}

void TfContragent::DBGridDrawColumnCell(TmhDBGrid& sender, TmhCellCanvas& canvas, const QRect& rect,
                                        int dataCol, T__Column* column, TGridDrawState state) {
    (void)canvas;
    (void)rect;
    (void)dataCol;
    (void)column;
    try {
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
        if (memosTaken_ && nameBytes == takenName_ && addressBytes == takenAddress_)
            return;
        memosTaken_ = true;
        takenName_ = nameBytes;
        takenAddress_ = addressBytes;
        MemoT->setPlainText(TmhTntDBMemo::FieldToMemoText(GetBlobAsWide(name)));
        MemoB->setPlainText(TmhTntDBMemo::FieldToMemoText(GetBlobAsWide(address)));
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("DBGridDrawColumnCell"), e);
    }
}

void TfContragent::DBGridMouseWheel(TmhDBGrid& sender, Qt::KeyboardModifiers shift, int wheelDelta,
                                    const QPoint& mousePos, bool& handled) {
    (void)sender;
    (void)shift;
    (void)mousePos;
    try {
        handled = true;
        const int wParam = wheelDelta <= 0 ? 2 : 1;
        QMetaObject::invokeMethod(
            this, [this, wParam] { MessageGoBase(wParam); }, Qt::QueuedConnection);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("DBGridMouseWheel"), e);
    }
}

void TfContragent::MessageGoBase(int wParam) {
    try {
        if (!DM)
            return;
        if (wParam == 1)
            DM->ASQContragent.Prior();
        else if (wParam == 2)
            DM->ASQContragent.Next();
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("MessageGoBase"), e);
    }
}

void TfContragent::Search(QLineEdit* edit, uint8_t options, const QString& place) {
    try {
        TField* field = DBGrid->SelectedField();
        LocateRecord(DBGrid->DataSet(), field ? field->FieldName().toUtf8() : QByteArray(), edit->text(),
                     options);
    } catch (const std::exception& e) {
        LogError(kPlace + place, e);
    }
}

void TfContragent::EditSearchChange() {
    Search(EditSearch, DBPalvaro::loIgnoreCase | DBPalvaro::loBeginsWith, QStringLiteral("EditSearchChange"));
}

void TfContragent::EditSubsChange() {
    Search(EditSubs, DBPalvaro::loIgnoreCase | DBPalvaro::loContains, QStringLiteral("EditSubsChange"));
}
