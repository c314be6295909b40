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

#include "DirectoryDialog.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class QPlainTextEdit;

class TfPhrase : public TDirectoryDialog {
    Q_OBJECT
public:
    // The help topic of F1.
    static constexpr int HelpContext = 0;

    explicit TfPhrase(QWidget* owner = nullptr);
    ~TfPhrase() override;

    // The phrase type shown; set by the caller before showing.
    uint8_t type = 0;

    // DBGrid: the phrases of DM->dsPhrase (filtered on the type), one column name, four lines
    // a row.
    QPlainTextEdit* EditAdd = nullptr; // the phrase to add

    // The choice, read by the caller after modal result mrOk; empty at every showing.
    QString SelectedText;

    // The caption of the window and of the column for a phrase type ("none ?" for an unknown
    // type).
    static QString TypeCaption(uint8_t type);

    // Handlers.
    void TntFormCreate();
    void TntFormShow() override;
    // Stores the memo's text under the type (TDM::SavePhrase) and goes to it.
    void aAddExecute() override;
    // Deletes the current phrase of the type (no question asked), in one transaction.
    void aDeleteExecute() override;
    // The current phrase becomes the choice; closes with mrOk. Also the grid's double click.
    void aSelectOkExecute() override;
    void DBGridDrawColumnCell(TmhDBGrid& sender, TmhCellCanvas& canvas, const QRect& rect, int dataCol,
                              T__Column* column, TGridDrawState state) override;

protected:
    TSQLiteQuery* List() const override;

private:
    // The phrase the memo last took from the selected row, so that a repaint of the same row
    // does not undo what the user typed into it.
    bool memoTaken_ = false;
    QByteArray takenText_;
};
