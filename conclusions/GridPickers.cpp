/*
 * Fills the current cell of a one-column condition grid from a modal directory dialog. The phrase
 * or counterparty picker runs, and only a dialog closed with mrOk reaches SetCurrentCell, which
 * writes into column 0. Standard exceptions thrown by the dialog or by the write are logged under
 * the caller's place and are not passed on.
 */
#include "GridPickers.h"

#include "CommonQV.h"
#include "FormContragent.h"
#include "FormPhrase.h"
#include "ModalResult.h"

#include <QTableWidget>

#include <exception>

void SetCurrentCell(QTableWidget* grid, const QString& text) {
    const int row = grid->currentRow() < 0 ? 0 : grid->currentRow();
    QTableWidgetItem* item = grid->item(row, 0);
    // A cell that was never edited has no item yet, so one is created to hold the text.
    if (item == nullptr) {
        item = new QTableWidgetItem;
        grid->setItem(row, 0, item);
    }
    item->setText(text);
}

void PickPhraseIntoGrid(QWidget* owner, uint8_t type, QTableWidget* grid, const QString& place) {
    try {
        TfPhrase dialog(owner);
        dialog.type = type;
        if (dialog.exec() != mrOk)
            return;
        SetCurrentCell(grid, dialog.SelectedText);
    } catch (const std::exception& e) {
        LogError(place, e);
    }
}

void PickContragentIntoGrid(QWidget* owner, QTableWidget* grid, const TContragentRow& row,
                            const QString& place) {
    try {
        TfContragent dialog(owner);
        if (dialog.exec() != mrOk)
            return;
        SetCurrentCell(grid, row(dialog.SelectedName, dialog.SelectedAddress));
    } catch (const std::exception& e) {
        LogError(place, e);
    }
}
