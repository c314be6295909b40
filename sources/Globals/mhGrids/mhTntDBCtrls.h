#pragma once
// TmhTntDBMemo: the data-aware multi-line editor of wide text, and TmhFieldDataLink, the link of
// a control to one field of the data set behind a data source.
//
// The memo shows the field of the current record and writes its text back into the field when
// the record is posted (only when the text was changed in the memo). A BLOB field's text is read
// and written by TypeBlob (mhTntDB.h): as the field's own 8-bit string, or as the UTF-16LE text
// the database keeps wide texts in.
//
// Line breaks: the field holds CR LF; the memo shows line breaks (a lone CR, a lone LF and the
// line separator U+2028 show as line breaks too) and gives every line break back as CR LF. All
// other characters, the non-breaking space U+00A0 included, pass unchanged both ways. A field
// that is not changed in the memo keeps its bytes exactly.
//
// Editing: the text can be changed only while the data set is editing or inserting and the memo
// may modify the field; a key that changes the text first puts the data set into edit state
// (through the data source, when its AutoEdit is on). Nothing is editable when the memo is
// ReadOnly, the field is read-only or the data set refuses changes. Escape drops what was typed
// and shows the field's value again (the data set stays in its state).
//
// AutoDisplay off: a BLOB-like field shows its display label in round brackets, "(name)", until
// Enter or a double click loads its text.

#include "mhTntDB.h"
#include "DataSource.h"

#include <QPlainTextEdit>
#include <QString>
#include <exception>
#include <functional>

class QPainter;

// A text control of a field could not write its text into the field as the focus left it:
// tells the user "Текст не записан: <reason>" and hands the error to the application's
// exception handler (the control keeps the focus and its text).
void ReportTextNotWritten(QWidget* control, const std::exception& error);

// The link of one control to one field (found by name in the data set, without regard to
// case). The control's steps are the three callbacks.
class TmhFieldDataLink : public TDataLink {
public:
    TmhFieldDataLink() = default;

    const QString& FieldName() const { return fieldName_; }
    void SetFieldName(const QString& name);
    // The field of the open data set, nullptr when there is none.
    TField* Field() const { return field_; }

    // The control refuses changes of the field.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    // The link's control may change the field now: the data set is editing or inserting and
    // CanModify holds.
    bool Editing() const { return editing_; }
    // Not read-only, a field that is not read-only, and a data set that accepts changes.
    bool CanModify() const;
    // Puts the data set into edit state when it browses (data source's AutoEdit) and the field
    // may be changed; returns Editing().
    bool Edit();
    // The control's value differs from the field's; UpdateRecord writes it (OnUpdateData).
    void Modified() { modified_ = true; }
    bool IsModified() const { return modified_; }
    // Forgets the control's change and shows the field anew (OnDataChange).
    void Reset();
    // Writes a changed value into the field now (when modified).
    void UpdateRecord();

    // A new record, a changed field or a new field binding: show the field.
    std::function<void()> OnDataChange;
    // Editing() changed.
    std::function<void()> OnEditingChange;
    // Write the control's value into the field.
    std::function<void()> OnUpdateData;
    // The data set opened or closed.
    std::function<void()> OnActiveChange;

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int distance) override;
    void RecordChanged(TField* field) override;
    void EditingChanged() override;
    void LayoutChanged() override;
    void UpdateData() override;

private:
    void UpdateField();
    void UpdateEditing();
    void DataChange();

    QString fieldName_;
    TField* field_ = nullptr;
    bool readOnly_ = false;
    bool editing_ = false;
    bool modified_ = false;
    bool updating_ = false;
};

class TmhTntDBMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TmhTntDBMemo(QWidget* parent = nullptr);
    ~TmhTntDBMemo() override;

    TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataSource(TDataSource* source);
    QString DataField() const { return link_.FieldName(); }
    void SetDataField(const QString& name);
    TField* Field() const { return link_.Field(); }
    TmhFieldDataLink& DataLink() { return link_; }

    // The memo refuses changes of the field (the text can still be read and selected).
    bool ReadOnly() const { return link_.ReadOnly(); }
    void SetReadOnly(bool value);
    bool AutoDisplay() const { return autoDisplay_; }
    // A change to true loads the text.
    void SetAutoDisplay(bool value);
    // Only stored: the text is not read anew.
    TmhTntTypeBlob TypeBlob() const { return typeBlob_; }
    void SetTypeBlob(TmhTntTypeBlob value) { typeBlob_ = value; }

    // Loads a BLOB-like field's text when it is not loaded yet; when the text cannot be shown
    // (EInvalidOperation) the memo shows the reason in brackets and stays unloaded.
    virtual void LoadMemo();
    // The memo shows the field's real text (not the "(label)" placeholder) and may edit it.
    bool IsLoaded() const { return memoLoaded_; }

    // The text as the field gets it: line breaks as CR LF.
    QString Text() const;
    // Shows text (CR LF, CR, LF and U+2028 as line breaks); marks the record modified when the
    // memo is loaded and editing, as typing does.
    void SetText(const QString& text);

    // Writes the memo's text into the field (the data link's update step); with edsWideString
    // an empty text makes a BLOB field NULL.
    void UpdateRecord() { link_.UpdateRecord(); }

    // Paints what the memo shows for the current record of its data set into rect (for panel
    // grids that draw their inactive rows from a copy of their controls).
    void PaintCopy(QPainter& painter, const QRect& rect);

    // After the text changed (typing, or a new record shown).
    std::function<void(TmhTntDBMemo& sender)> OnChange;
    std::function<void(TmhTntDBMemo& sender)> OnEnter;
    std::function<void(TmhTntDBMemo& sender)> OnExit;
    // The record could not be updated from the memo when the focus left it: the memo has
    // taken the focus back. Without a handler the error is shown in a message and handed to
    // the application's exception handler.
    std::function<void(TmhTntDBMemo& sender, const std::exception& error)> OnUpdateError;

    // CR LF, CR, LF and U+2028 to the memo's line breaks ("\n"), and back to CR LF.
    static QString FieldToMemoText(const QString& text);
    static QString MemoToFieldText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void DataChange();
    void EditingChange();
    void UpdateData();
    void ShowText(const QString& text);
    void TextChanged();
    void SetFocused(bool value);
    bool FieldAcceptsChar(QChar c) const;
    QString CopyText() const;

    TmhFieldDataLink link_;
    bool autoDisplay_ = true;
    bool focused_ = false;
    bool memoLoaded_ = false;
    TmhTntTypeBlob typeBlob_ = edsString;
    bool showing_ = false; // the memo itself sets the text
};
