/*
 * Base for the modal directory pickers. It builds the shared actions, the tool bar, the read-only
 * grid, the search edits and the add button, and wires them to virtual handlers that each picker
 * overrides. The builders must run in order: MakeActionsAndGrid, then MakeSearchPanel, then
 * MakeAddButtonAndConnect. The last one reads aAdd, EditSearch, EditSubs and DBGrid, which the
 * first two create. Failures are caught and logged under place_ plus the handler's name. The
 * grid's wheel and the search edits work on whatever List() and the grid's data set are.
 */
#include "DirectoryDialog.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "uDataQV.h"
#include "HelpFile.h"
#include "zqFiles.h"

#include <QAction>
#include <QAbstractButton>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QShowEvent>
#include <QToolBar>

TDirectoryDialog::TDirectoryDialog(QWidget* owner, const QString& place, int helpContext)
    : QDialog(owner), place_(place), helpContext_(helpContext) {}

QString TDirectoryDialog::Text(const char* utf8) {
    // Captions come from UTF-8 string literals in the source.
    return QString::fromUtf8(utf8);
}

QAction* TDirectoryDialog::MakeAction(const char* name, const char* caption, const char* hint) {
    auto* action = new QAction(Text(caption), this);
    action->setObjectName(QString::fromLatin1(name));
    // The hint is optional; when it is given, it serves as both the tool tip and the status tip.
    if (hint) {
        action->setToolTip(Text(hint));
        action->setStatusTip(Text(hint));
    }
    // Adding the action to the dialog makes its shortcut work even when it is not on the tool bar,
    // as for F1 with WindowShortcut.
    addAction(action);
    return action;
}

void TDirectoryDialog::MakeActionsAndGrid(const char* deleteHint, const char* addHint) {
    aCancel = MakeAction("aCancel", "Отмена", "Нажмите для отказа от выбора");
    aDelete = MakeAction("aDelete", "Удалить", deleteHint);
    aSelectOk = MakeAction("aSelectOk", "Выбрать");
    // aAdd and aHelpContext stay off the tool bar; aAdd is reached through BitBtnAdd.
    aAdd = MakeAction("aAdd", "Добавить", addHint);
    aHelpContext = MakeAction("aHelpContext", "Help");
    aHelpContext->setShortcut(QKeySequence(Qt::Key_F1));
    aHelpContext->setShortcutContext(Qt::WindowShortcut);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ToolBar1->addAction(aCancel);
    ToolBar1->addAction(aDelete);
    ToolBar1->addAction(aSelectOk);

    DBGrid = new TmhDBGrid(this);
    DBGrid->setObjectName(QStringLiteral("DBGrid"));
    // The grid cannot edit: editing is removed from its options and it is set read-only.
    DBGrid->SetOptions(DefaultDBGridOptions & ~dgEditing);
    DBGrid->SetReadOnly(true);
}

QGridLayout* TDirectoryDialog::MakeSearchPanel(QWidget* panel) {
    auto* layout = new QGridLayout(panel);
    layout->setContentsMargins(4, 2, 4, 2);
    auto* labelSearch = new QLabel(Text("Поиск от начала"), panel);
    labelSearch->setObjectName(QStringLiteral("LabelSearch"));
    auto* labelSubs = new QLabel(Text("Поиск везде"), panel);
    labelSubs->setObjectName(QStringLiteral("LabelSubs"));
    EditSearch = new QLineEdit(panel);
    EditSearch->setObjectName(QStringLiteral("EditSearch"));
    EditSubs = new QLineEdit(panel);
    EditSubs->setObjectName(QStringLiteral("EditSubs"));
    // Labels go in row 0 and their edits in row 1, search-from-start in column 0 and
    // search-anywhere in column 1.
    layout->addWidget(labelSearch, 0, 0);
    layout->addWidget(labelSubs, 0, 1);
    layout->addWidget(EditSearch, 1, 0);
    layout->addWidget(EditSubs, 1, 1);
    return layout;
}

void TDirectoryDialog::MakeAddButtonAndConnect(QWidget* parent) {
    // The caption is copied once; afterwards the button follows only aAdd's enabled state.
    BitBtnAdd = new QPushButton(aAdd->text(), parent);
    BitBtnAdd->setObjectName(QStringLiteral("BitBtnAdd"));
    // Enter is the choice of a row, never an addition.
    BitBtnAdd->setAutoDefault(false);

    connect(aCancel, &QAction::triggered, this, [this] { aCancelExecute(); });
    connect(aDelete, &QAction::triggered, this, [this] { aDeleteExecute(); });
    connect(aSelectOk, &QAction::triggered, this, [this] { aSelectOkExecute(); });
    connect(aAdd, &QAction::triggered, this, [this] { aAddExecute(); });
    connect(aHelpContext, &QAction::triggered, this, [this] { aHelpContextExecute(); });
    // The button triggers aAdd rather than calling the handler, so the button and the action share
    // one path.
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
    // A double click on the grid picks the row, as Select does.
    DBGrid->OnDblClick = [this](TmhDBGrid&) { aSelectOkExecute(); };
}

// The base paints nothing extra; pickers override it.
void TDirectoryDialog::DBGridDrawColumnCell(TmhDBGrid& sender, TmhCellCanvas& canvas, const QRect& rect,
                                            int dataCol, T__Column* column, TGridDrawState state) {
    (void)sender;
    (void)canvas;
    (void)rect;
    (void)dataCol;
    (void)column;
    (void)state;
}

void TDirectoryDialog::SetFourLineRows() {
    const int height = DBGrid->DefaultRowHeight();
    // Data rows get four times the default height and the title row keeps one. For example, a
    // default of 18 gives data rows of 72 and a title row of 18.
    DBGrid->SetDefaultRowHeight(4 * height);
    DBGrid->SetRowHeights(0, height);
}

void TDirectoryDialog::LogFailure(const QString& name, const std::exception& e) const {
    // The log place is place_ plus the handler's name, for example "FormContragent.TfContragent."
    // followed by "TntFormDestroy".
    LogError(place_ + name, e);
}

void TDirectoryDialog::TntFormDestroy() {
    try {
        // The layout is saved when the window is destroyed, and a failure is only logged.
        SaveFormParams(this, UserLayoutFileName());
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("TntFormDestroy"), e);
    }
}

void TDirectoryDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show, one coming from the window system, does not rerun TntFormShow; only a
    // show by the program does.
    if (!event->spontaneous())
        TntFormShow();
}

void TDirectoryDialog::ShowHelp(QLabel* helpLine, const QString& text) {
    if (helpLine == nullptr)
        return;
    // The label's text is remembered only on the first call for that label, so a later call does
    // not overwrite it with an earlier help text.
    if (helpLine_ != helpLine) {
        helpLine_ = helpLine;
        helpBefore_ = helpLine->text();
    }
    helpLine->setText(text);
}

void TDirectoryDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // helpLine_ is a QPointer: if the label was destroyed meanwhile, it is null and nothing is
    // restored.
    if (helpLine_)
        helpLine_->setText(helpBefore_);
    helpLine_ = nullptr;
}

void TDirectoryDialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Keypad Enter carries KeypadModifier, which is masked out here; Enter with any other modifier
    // goes to QDialog.
    const bool enter = (key == Qt::Key_Return || key == Qt::Key_Enter) &&
                       (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // With a button focused, the key goes to QDialog's default Enter handling instead of picking a
    // row.
    if (enter && qobject_cast<QAbstractButton*>(focusWidget()) == nullptr) {
        event->accept();
        aSelectOkExecute();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TDirectoryDialog::reject() {
    // Escape, closing the window and aCancel all end in the same mrCancel result.
    aCancelExecute();
}

void TDirectoryDialog::aCancelExecute() {
    done(mrCancel);
}

QString TDirectoryDialog::HelpTopic() const {
    // A context of 0 falls back to the object name, for example "fContragent".
    return helpContext_ != 0 ? QString::number(helpContext_) : objectName();
}

void TDirectoryDialog::aHelpContextExecute() {
    OpenHelpTopic(HelpTopic(), place_ + QStringLiteral("aHelpContextExecute"));
}

void TDirectoryDialog::ReopenList(const QString& name) {
    try {
        TSQLiteQuery* list = List();
        // Without a list query there is nothing to reopen, and no error is logged.
        if (!list)
            return;
        list->Close();
        list->Open();
        list->Refresh();
    } catch (const std::exception& e) {
        LogFailure(name, e);
    }
}

void TDirectoryDialog::DBGridMouseWheel(TmhDBGrid& sender, Qt::KeyboardModifiers shift, int wheelDelta,
                                        const QPoint& mousePos, bool& handled) {
    (void)sender;
    (void)shift;
    (void)mousePos;
    try {
        // handled is set before posting the move, so it is reported to the grid even though the
        // move happens later.
        handled = true;
        // A positive delta means back (1); zero or a negative delta means forward (2).
        const int wParam = wheelDelta <= 0 ? 2 : 1;
        // The move is queued, so it runs after the grid has finished handling the wheel event.
        QMetaObject::invokeMethod(
            this, [this, wParam] { MessageGoBase(wParam); }, Qt::QueuedConnection);
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("DBGridMouseWheel"), e);
    }
}

void TDirectoryDialog::MessageGoBase(int wParam) {
    try {
        TSQLiteQuery* list = List();
        if (!list)
            return;
        // Any value other than 1 or 2 is ignored.
        if (wParam == 1)
            list->Prior();
        else if (wParam == 2)
            list->Next();
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("MessageGoBase"), e);
    }
}

void TDirectoryDialog::Search(QLineEdit* edit, uint8_t options, const QString& name) {
    try {
        TField* field = DBGrid->SelectedField();
        // With no selected field, an empty field name is passed to LocateRecord.
        LocateRecord(DBGrid->DataSet(), field ? field->FieldName().toUtf8() : QByteArray(), edit->text(),
                     options);
    } catch (const std::exception& e) {
        LogFailure(name, e);
    }
}

void TDirectoryDialog::EditSearchChange() {
    Search(EditSearch, DBPalvaro::loIgnoreCase | DBPalvaro::loBeginsWith, QStringLiteral("EditSearchChange"));
}

void TDirectoryDialog::EditSubsChange() {
    Search(EditSubs, DBPalvaro::loIgnoreCase | DBPalvaro::loContains, QStringLiteral("EditSubsChange"));
}
