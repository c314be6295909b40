#pragma once
// The pickers of the condition grids of the search and the statistics pages: a row of a
// one-column grid filled from the phrase directory or the counterparty directory, or emptied.
// Each page says which grid, how a counterparty becomes a row, and where its errors are written.

#include <QString>

#include <cstdint>
#include <functional>

class QTableWidget;
class QWidget;

// Writes text into the current row of the grid's only column (the first row while none is
// current).
void SetCurrentCell(QTableWidget* grid, const QString& text);

// Shows the phrase directory of the type over owner and writes the chosen phrase into the
// current row of grid; a dialog left without a choice changes nothing. An error is written by
// LogError under place.
void PickPhraseIntoGrid(QWidget* owner, uint8_t type, QTableWidget* grid, const QString& place);

// The same with the counterparty directory: the row becomes row(name, address) of the chosen
// counterparty.
using TContragentRow = std::function<QString(const QString& name, const QString& address)>;
void PickContragentIntoGrid(QWidget* owner, QTableWidget* grid, const TContragentRow& row,
                            const QString& place);
