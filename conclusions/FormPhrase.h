#pragma once
// The phrase directory: the modal picker of stock phrases of one phrase type (transport,
// service marks, details, goods, packing, units, countries), kept in the table Phrase as
// UTF-16LE text in a BLOB under an integer type. The user picks a phrase, adds the phrase typed
// or changed in the memo, or deletes the current phrase of the type; two edits search it.
//
// Use (one dialog per opening):
//   TfPhrase dialog(owner);
//   dialog.type = 8;
//   if (dialog.exec() == mrOk) { use dialog.SelectedText }

#include "ModalResult.h"
#include "mhExtraDBGrids.h"

#include <QDialog>
#include <QString>
#include <cstdint>

class QAction;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolBar;

class TfPhrase : public QDialog {
    Q_OBJECT
public:
    // The help topic of F1.
    static constexpr int HelpContext = 0;

    explicit TfPhrase(QWidget* owner = nullptr);
    ~TfPhrase() override;

    // The phrase type shown; set by the caller before showing.
    uint8_t type = 0;

    QToolBar* ToolBar1 = nullptr;
    QAction* aCancel = nullptr;
    QAction* aDelete = nullptr;
    QAction* aSelectOk = nullptr;
    QAction* aAdd = nullptr;
    QAction* aHelpContext = nullptr; // F1
    // The phrases of DM->dsPhrase (filtered on the type): one column name, four lines a row.
    TmhDBGrid* DBGrid = nullptr;
    QLineEdit* EditSearch = nullptr;   // "Поиск от начала"
    QLineEdit* EditSubs = nullptr;     // "Поиск везде"
    QPlainTextEdit* EditAdd = nullptr; // the phrase to add
    QPushButton* BitBtnAdd = nullptr;

    // The choice, read by the caller after modal result mrOk; empty at every showing.
    QString SelectedText;

    // The caption of the window and of the column for a phrase type ("none ?" for an unknown
    // type).
    static QString TypeCaption(uint8_t type);

    // Handlers.
    void TntFormCreate();
    void TntFormDestroy();
    void TntFormShow();
    void aCancelExecute();
    // Stores the memo's text under the type (TDM::SavePhrase) and goes to it.
    void aAddExecute();
    // Deletes the current phrase of the type (no question asked), in one transaction.
    void aDeleteExecute();
    // The current phrase becomes the choice; closes with mrOk. Also the grid's double click.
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
    void ReopenPhrases();
    void Search(QLineEdit* edit, uint8_t options, const QString& place);

    // The phrase the memo last took from the selected row, so that a repaint of the same row
    // does not undo what the user typed into it.
    bool memoTaken_ = false;
    QByteArray takenText_;
};
