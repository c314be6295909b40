#include "FormPhrase.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "mhTntDBCtrls.h"
#include "uDataQV.h"
#include "zqFiles.h"
#include "uFormMain.h"

#include "platform/sqlite/Transaction.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolBar>
#include <QVBoxLayout>

using platform::sqlite::Transaction;

namespace {

const QString kPlace = QStringLiteral("FormPhrase.TfPhrase.");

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

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption) {
    auto* label = new QLabel(Text(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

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

TfPhrase::TfPhrase(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fPhrase"));
    resize(500, 520);

    aCancel = MakeAction(this, "aCancel", "Отмена", "Нажмите для отказа от выбора");
    aDelete = MakeAction(this, "aDelete", "Удалить", "Удалить выделенную позицию из списка");
    aSelectOk = MakeAction(this, "aSelectOk", "Выбрать");
    aAdd = MakeAction(this, "aAdd", "Добавить", "Добавить позицию");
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
    T__Column* column = DBGrid->Columns().Add(QStringLiteral("name"), QString(), 460);
    column->SetEditorType(edsDefault);
    column->SetToolTipShow(ttsText);
    layout->addWidget(DBGrid, 1);

    auto* panelBottom = new QWidget(this);
    panelBottom->setObjectName(QStringLiteral("PanelBottom"));
    auto* bottomLayout = new QGridLayout(panelBottom);
    bottomLayout->setContentsMargins(4, 2, 4, 2);
    EditSearch = new QLineEdit(panelBottom);
    EditSearch->setObjectName(QStringLiteral("EditSearch"));
    EditSearch->setToolTip(Text("Ищет совпадение фразы с началом выделенной колонки"));
    EditSubs = new QLineEdit(panelBottom);
    EditSubs->setObjectName(QStringLiteral("EditSubs"));
    EditSubs->setToolTip(Text("Ищет совпадение фразы по всему тексту выделенной колонки"));
    bottomLayout->addWidget(MakeLabel(panelBottom, "LabelSearch", "Поиск от начала"), 0, 0);
    bottomLayout->addWidget(MakeLabel(panelBottom, "LabelSubs", "Поиск везде"), 0, 1);
    bottomLayout->addWidget(EditSearch, 1, 0);
    bottomLayout->addWidget(EditSubs, 1, 1);
    bottomLayout->addWidget(MakeLabel(panelBottom, "LabelAdd", "Добавить"), 2, 0, 1, 2);
    layout->addWidget(panelBottom);

    auto* panelAdd = new QWidget(this);
    panelAdd->setObjectName(QStringLiteral("PanelAdd"));
    auto* addLayout = new QHBoxLayout(panelAdd);
    addLayout->setContentsMargins(4, 0, 4, 4);
    EditAdd = new QPlainTextEdit(panelAdd);
    EditAdd->setObjectName(QStringLiteral("EditAdd"));
    EditAdd->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    EditAdd->setTabChangesFocus(true);
    EditAdd->setFixedHeight(64);
    addLayout->addWidget(EditAdd, 1);
    BitBtnAdd = new QPushButton(aAdd->text(), panelAdd);
    BitBtnAdd->setObjectName(QStringLiteral("BitBtnAdd"));
    BitBtnAdd->setToolTip(aAdd->toolTip());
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

TfPhrase::~TfPhrase() {
    TntFormDestroy();
}

void TfPhrase::TntFormCreate() {
    try {
        // Four lines a row; the title keeps one.
        const int height = DBGrid->DefaultRowHeight();
        DBGrid->SetDefaultRowHeight(4 * height);
        DBGrid->SetRowHeights(0, height);
        DBGrid->Columns().Items(0)->SetTypeBlob(edsWideString);
        if (DM)
            DBGrid->SetDataSource(&DM->dsPhrase);
        LoadFormParams(this, LayoutFileNameToLoad());
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("TntFormCreate"), e);
    }
}

void TfPhrase::TntFormDestroy() {
    try {
        SaveFormParams(this, UserLayoutFileName());
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("TntFormDestroy"), e);
    }
}

void TfPhrase::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        TntFormShow();
}

void TfPhrase::TntFormShow() {
    try {
        if (fMainForm && fMainForm->StaticTextHelp)
            fMainForm->StaticTextHelp->setText(
                Text("Произведите выбор двойным щелчком мыши по нужной позиции!"));
        SelectedText.clear();
        const QString caption = TypeCaption(type);
        setWindowTitle(caption);
        DBGrid->Columns().Items(0)->Title().SetCaption(caption);
        if (DM) {
            TSQLiteQuery& phrases = DM->ASQPhrase;
            phrases.Close();
            // The filter outlives the dialog on the data module's query: it keeps the value.
            const int shownType = type;
            phrases.SetFilter(
                [shownType](const TDataSet& dataSet) {
                    return dataSet.FieldByName(QStringLiteral("stype"))->AsInteger() == shownType;
                },
                QStringLiteral("(stype = %1)").arg(shownType));
            phrases.SetFiltered(true);
            phrases.Open();
        }
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("TntFormShow"), e);
    }
}

void TfPhrase::reject() {
    aCancelExecute();
}

void TfPhrase::aCancelExecute() {
    done(mrCancel);
}

void TfPhrase::ReopenPhrases() {
    try {
        DM->ASQPhrase.Close();
        DM->ASQPhrase.Open();
        DM->ASQPhrase.Refresh();
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("ReopenPhrases"), e);
    }
}

void TfPhrase::aAddExecute() {
    if (!DM)
        return;
    try {
        const QString text = TmhTntDBMemo::MemoToFieldText(EditAdd->document()->toRawText());
        // The data module reports its own failures; the list is shown anew in every case.
        DM->SavePhrase(type, text);
        LocateRecord(&DM->ASQPhrase, QByteArrayLiteral("name"), text, 0);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aAddExecute"), e);
    }
}

void TfPhrase::aDeleteExecute() {
    if (!DM)
        return;
    try {
        TSQLiteQuery& list = DM->ASQPhrase;
        if (!list.Active() || list.IsEmpty())
            return;
        DM->Connect();
        TSQLiteQuery& query = DM->ALQueryWork;
        query.SetFiltered(false);
        query.Close();
        Transaction transaction(DM->ASQLite3DBd);
        query.SetSQL(QStringLiteral("delete from Phrase where (stype = :stype) and (name = :name)"));
        query.ParamByName(QStringLiteral("stype"))->SetAsInteger(type);
        SetParamFromBlob(list.FieldByName(QStringLiteral("name")), query.ParamByName(QStringLiteral("name")));
        query.ExecSQL();
        transaction.Commit();
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aDeleteExecute"), e);
    }
    ReopenPhrases();
}

void TfPhrase::aSelectOkExecute() {
    try {
        if (DM && DM->ASQPhrase.Active())
            SelectedText = GetBlobAsWide(DM->ASQPhrase.FieldByName(QStringLiteral("name")));
        done(mrOk);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aSelectOkExecute"), e);
    }
}

void TfPhrase::aHelpContextExecute() {
    emit HelpContextRequested(HelpContext);
}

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
        const QByteArray bytes = field->AsBytes();
        if (memoTaken_ && bytes == takenText_)
            return;
        memoTaken_ = true;
        takenText_ = bytes;
        EditAdd->setPlainText(TmhTntDBMemo::FieldToMemoText(text));
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("DBGridDrawColumnCell"), e);
    }
}

void TfPhrase::DBGridMouseWheel(TmhDBGrid& sender, Qt::KeyboardModifiers shift, int wheelDelta,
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

void TfPhrase::MessageGoBase(int wParam) {
    try {
        if (!DM)
            return;
        if (wParam == 1)
            DM->ASQPhrase.Prior();
        else if (wParam == 2)
            DM->ASQPhrase.Next();
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("MessageGoBase"), e);
    }
}

void TfPhrase::Search(QLineEdit* edit, uint8_t options, const QString& place) {
    try {
        TField* field = DBGrid->SelectedField();
        LocateRecord(DBGrid->DataSet(), field ? field->FieldName().toUtf8() : QByteArray(), edit->text(),
                     options);
    } catch (const std::exception& e) {
        LogError(kPlace + place, e);
    }
}

void TfPhrase::EditSearchChange() {
    Search(EditSearch, DBPalvaro::loIgnoreCase | DBPalvaro::loBeginsWith, QStringLiteral("EditSearchChange"));
}

void TfPhrase::EditSubsChange() {
    Search(EditSubs, DBPalvaro::loIgnoreCase | DBPalvaro::loContains, QStringLiteral("EditSubsChange"));
}
