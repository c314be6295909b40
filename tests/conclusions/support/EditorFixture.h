#pragma once
// The fixture of the editor's tests: the data module on a new database (ConclusionFixture), the
// network lock held by this instance, and the editor page made with no main window around it
// (a top-level widget under the offscreen platform). Conclusions, goods rows and expertise acts
// are written straight into the database; what the editor saved is read back as bytes through
// an own connection.

#include "ConclusionRows.h"

#include "uFormEdit.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace qvtest {

// The one application of a test program.
QApplication& EditorApp();

// Lets the posted events and the paint requests (which wait a few milliseconds) run.
void Settle();

// UTF-16LE bytes of text, made by Qt's own encoder.
QByteArray Utf16Le(const QString& text);

// Fills the insert record for a new project as the list's "Новый" does: the next free id and
// serial number, the provisional reference number with "XX", today's dates, the chamber's name.
// False when no number is free.
bool PrepareNewProject(TDM& dm);

// A goods row of dcod as stored: every column with its storage class ("null", "blob", "text"...)
// and its bytes.
struct StoredGoods {
    QStringList types;
    QList<QByteArray> bytes;
};

class EditorFixture : public ConclusionFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // The network lock's setting NetGuid.
    void WriteNetGuid(const QString& guid);
    // Inserts a goods row with the six columns (nullopt: NULL) as wide-text BLOBs.
    void AddGoods(int64_t idM, const std::array<std::optional<QString>, 6>& columns);
    void AddExpertise(int64_t idM, int64_t day, const QString& number);

    // The goods rows of conclusion idM in rowid order.
    QList<StoredGoods> GoodsOf(int64_t idM);
    // The expertise acts of idM in rowid order: day number and the number's UTF-8 text.
    QList<QPair<int64_t, QString>> ExpertiseOf(int64_t idM);
    // One column of the mcod row of id; an invalid QVariant when there is no such row.
    QVariant McodValue(int64_t id, const QString& column);
    int64_t Count(const QString& sql);

    // Makes the editor (not shown).
    void MakeEditor();
    // Prepares the insert record as the list and the main window do for the mode (a new
    // project; else from conclusion 1, which the list shows then) and shows the editor.
    void OpenEditor(uint8_t mode);

    std::unique_ptr<TFormEdit> editor;
};

} // namespace qvtest
