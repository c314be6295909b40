#pragma once
// TTntDBRichEdit: the data-aware rich-text editor of a field that holds RTF (the grid lays it
// over a clicked cell of an edsRTF column). It shows the field's RTF of the current record
// with its paragraphs, bold, italic, underline, font sizes and colours (mhRtfText.h); a field
// whose bytes are not RTF shows as plain text. Ctrl+B, Ctrl+I and Ctrl+U switch bold, italic
// and underline of the selection.
//
// Editing follows the same rules as the wide memo: a key that changes the text first puts the
// data set into edit state (through the data source, when its AutoEdit is on); nothing is
// editable when the editor is ReadOnly, the field is read-only or the data set refuses
// changes; Escape drops what was typed. When the record is posted (or the editor left), a
// BLOB field gets the RTF of the text, any other field its plain text.

#include "mhTntDBCtrls.h"

#include <QTextEdit>
#include <functional>

class TTntDBRichEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit TTntDBRichEdit(QWidget* parent = nullptr);
    ~TTntDBRichEdit() override;

    TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataSource(TDataSource* source);
    QString DataField() const { return link_.FieldName(); }
    void SetDataField(const QString& name);
    TField* Field() const { return link_.Field(); }
    TmhFieldDataLink& DataLink() { return link_; }
    bool ReadOnly() const { return link_.ReadOnly(); }
    void SetReadOnly(bool value);
    // Writes the text into the field now (when it was changed here).
    void UpdateRecord() { link_.UpdateRecord(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void DataChange();
    void EditingChange();
    void UpdateData();
    void TextChanged();
    void ToggleFormat(int which);

    TmhFieldDataLink link_;
    bool showing_ = false; // the editor itself loads the text
};
