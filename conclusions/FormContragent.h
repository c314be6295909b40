#pragma once
// The counterparty directory "Контрагенты": the modal picker of applicants, pairs of a name and
// an address kept in the table Contragent (both UTF-16LE text in BLOB columns, no key: a pair is
// both texts together). The user picks a pair, adds a pair typed or changed in the two memos,
// or deletes the current pair; two edits search the selected column.
//
// Use (one dialog per opening):
//   TfContragent dialog(owner);
//   if (dialog.exec() == mrOk) { use dialog.SelectedName and dialog.SelectedAddress }

#include "DirectoryDialog.h"

#include <QByteArray>
#include <QString>

class QPlainTextEdit;

class TfContragent : public TDirectoryDialog {
    Q_OBJECT
public:
    // The help topic of F1.
    static constexpr int HelpContext = 230;

    explicit TfContragent(QWidget* owner = nullptr);
    ~TfContragent() override;

    // DBGrid: the pairs of DM->dsContragent, nameT and nameB, four lines a row.
    QPlainTextEdit* MemoT = nullptr; // name of the pair to add
    QPlainTextEdit* MemoB = nullptr; // address of the pair to add

    // The choice, read by the caller after modal result mrOk; empty at every showing.
    QString SelectedName;
    QString SelectedAddress;

    // Handlers.
    void TntFormCreate();
    void TntFormShow() override;
    // Stores the pair of the two memos once (an equal pair is replaced), in one transaction.
    void aAddExecute() override;
    // Deletes the current pair (no question asked), in one transaction.
    void aDeleteExecute() override;
    // The current pair becomes the choice; closes with mrOk. Also the grid's double click.
    void aSelectOkExecute() override;
    void DBGridDrawColumnCell(TmhDBGrid& sender, TmhCellCanvas& canvas, const QRect& rect, int dataCol,
                              T__Column* column, TGridDrawState state) override;

protected:
    TSQLiteQuery* List() const override;

private:
    // The pair the memos last took from the selected row, so that a repaint of the same row
    // does not undo what the user typed into them.
    bool memosTaken_ = false;
    QByteArray takenName_;
    QByteArray takenAddress_;
};
