#pragma once
// What the modal directory pickers (counterparties, phrases) share: the tool bar's actions,
// the grid of the directory's list query, the two search edits over the grid's selected
// column, the one-record moves of the mouse wheel, F1 and the closing with mrCancel. Each
// picker lays out its own window and says what adding, deleting, picking and painting mean.

#include "ModalResult.h"
#include "mhExtraDBGrids.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <cstdint>

class QAction;
class QLabel;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QToolBar;
class TSQLiteQuery;

class TDirectoryDialog : public QDialog {
    Q_OBJECT
public:
    QToolBar* ToolBar1 = nullptr;
    QAction* aCancel = nullptr;
    QAction* aDelete = nullptr;
    QAction* aSelectOk = nullptr;
    QAction* aAdd = nullptr;
    QAction* aHelpContext = nullptr; // F1
    TmhDBGrid* DBGrid = nullptr;
    QLineEdit* EditSearch = nullptr; // "Поиск от начала"
    QLineEdit* EditSubs = nullptr;   // "Поиск везде"
    QPushButton* BitBtnAdd = nullptr;

    // Handlers; the picker gives the virtual ones their meaning (here they do nothing).
    void TntFormDestroy();
    virtual void TntFormShow() {}
    void aCancelExecute();
    virtual void aAddExecute() {}
    virtual void aDeleteExecute() {}
    virtual void aSelectOkExecute() {}
    void aHelpContextExecute();
    virtual void DBGridDrawColumnCell(TmhDBGrid& sender, TmhCellCanvas& canvas, const QRect& rect,
                                      int dataCol, T__Column* column, TGridDrawState state);
    void DBGridMouseWheel(TmhDBGrid& sender, Qt::KeyboardModifiers shift, int wheelDelta,
                          const QPoint& mousePos, bool& handled);
    // The one-record move posted by the wheel: wParam 1 back, 2 forward.
    void MessageGoBase(int wParam);
    void EditSearchChange();
    void EditSubsChange();

    // The help topic of F1: the anchor of the dialog's context number, or for context 0 the
    // dialog's own topic (its name).
    QString HelpTopic() const;

public slots:
    // Closing the window or Escape: mrCancel.
    void reject() override;

protected:
    // place: the prefix of the event-log places ("Unit.TClass."); helpContext: the topic of F1.
    TDirectoryDialog(QWidget* owner, const QString& place, int helpContext);

    // The directory's list query of the data module; nullptr while there is no data module
    // (or no picker).
    virtual TSQLiteQuery* List() const { return nullptr; }

    static QString Text(const char* utf8);
    QAction* MakeAction(const char* name, const char* caption, const char* hint = nullptr);
    // The actions (hints as the picker gives them), the tool bar with aCancel, aDelete and
    // aSelectOk, and the read-only grid; the caller adds the columns.
    void MakeActionsAndGrid(const char* deleteHint, const char* addHint);
    // The two search edits under their labels in rows 0 and 1 of the panel's grid layout.
    QGridLayout* MakeSearchPanel(QWidget* panel);
    // The add button (aAdd's text) and the handlers of the actions, edits and grid.
    void MakeAddButtonAndConnect(QWidget* parent);
    // Four lines a grid row; the title row keeps one.
    void SetFourLineRows();
    // The list query closed, opened and refreshed; a failure goes to the event log under name.
    void ReopenList(const QString& name);
    void LogFailure(const QString& name, const std::exception& e) const;

    // Shows text in the main window's help line while the picker is open; closing the picker
    // gives the line its text from before.
    void ShowHelp(QLabel* helpLine, const QString& text);

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Enter chooses the current row, as a double click does, wherever the key reaches the
    // dialog (the grid, the search edits); a focused button is pressed instead.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Search(QLineEdit* edit, uint8_t options, const QString& name);

    QString place_;
    int helpContext_;
    QPointer<QLabel> helpLine_;
    QString helpBefore_;
};
