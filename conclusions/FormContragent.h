#pragma once
// The counterparty directory "Контрагенты": the modal picker of applicants, pairs of a name and
// an address kept in the table Contragent (both UTF-16LE text in BLOB columns, no key: a pair is
// both texts together). The user picks a pair, adds a pair typed or changed in the two memos,
// or deletes the current pair; two edits search the selected column.
//
// Use (one dialog per opening):
//   TfContragent dialog(owner);
//   if (dialog.exec() == mrOk) { use dialog.SelectedName and dialog.SelectedAddress }

#include "ModalResult.h"
#include "mhExtraDBGrids.h"

#include <QDialog>
#include <QString>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolBar;

class TfContragent : public QDialog {
    Q_OBJECT
public:
    // The help topic of F1.
    static constexpr int HelpContext = 230;

    explicit TfContragent(QWidget* owner = nullptr);
    ~TfContragent() override;

    QToolBar* ToolBar1 = nullptr;
    QAction* aCancel = nullptr;
    QAction* aDelete = nullptr;
    QAction* aSelectOk = nullptr;
    QAction* aAdd = nullptr;
    QAction* aHelpContext = nullptr; // F1
    // The pairs of DM->dsContragent: nameT and nameB, four lines a row.
    TmhDBGrid* DBGrid = nullptr;
    QLineEdit* EditSearch = nullptr; // "Поиск от начала"
    QLineEdit* EditSubs = nullptr;   // "Поиск везде"
    QPlainTextEdit* MemoT = nullptr; // name of the pair to add
    QPlainTextEdit* MemoB = nullptr; // address of the pair to add
    QPushButton* BitBtnAdd = nullptr;

    // The choice, read by the caller after modal result mrOk; empty at every showing.
    QString SelectedName;
    QString SelectedAddress;

    // Handlers.
    void TntFormCreate();
    void TntFormDestroy();
    void TntFormShow();
    void aCancelExecute();
    // Stores the pair of the two memos once (an equal pair is replaced), in one transaction.
    void aAddExecute();
    // Deletes the current pair (no question asked), in one transaction.
    void aDeleteExecute();
    // The current pair becomes the choice; closes with mrOk. Also the grid's double click.
    void aSelectOkExecute();
    void aHelpContextExecute();
    void DBGridDrawColumnCell(TmhDBGrid& sender, TmhCellCanvas& canvas, const QRect& rect, int dataCol,
                              T__Column* column, TGridDrawState state);
    void DBGridMouseWheel(TmhDBGrid& sender, Qt::KeyboardModifiers shift, int wheelDelta,
                          const QPoint& mousePos, bool& handled);
    // The one-record move posted by the wheel: wParam 1 back, 2 forward.
    void MessageGoBase(int wParam);
    void EditSearchChange();
    void EditSubsChange();

signals:
    // F1: the help topic with this context number is to be shown.
    void HelpContextRequested(int helpContext);

public slots:
    // Closing the window or Escape: mrCancel.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ReopenContragents();
    void Search(QLineEdit* edit, uint8_t options, const QString& place);

    // The pair the memos last took from the selected row, so that a repaint of the same row
    // does not undo what the user typed into them.
    bool memosTaken_ = false;
    QByteArray takenName_;
    QByteArray takenAddress_;
};
