/*
 * Binds a plain-text memo widget to one field of a data source. TmhFieldDataLink follows the data
 * set's events, resolves the field by name, and tracks whether the control may edit and whether
 * its text was modified; it reports back through the OnDataChange, OnEditingChange and
 * OnUpdateData callbacks. TmhTntDBMemo loads a non-BLOB field at once, but a BLOB-like field only
 * on auto display, Enter or a double click, and until then shows its label in parentheses. Keys
 * that change text first put the data set into edit mode through the link; focus-out writes the
 * text back through UpdateRecord and SetAsWideStringEx, and keeps the focus if that throws. Field
 * text uses CRLF line breaks and the memo uses LF; FieldToMemoText and MemoToFieldText convert
 * between them.
 */
#include "mhTntDBCtrls.h"

#include "ApplicationException.h"
#include "Exception.h"
#include "Prompter.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTextDocument>

// Shows the error's own message when it is an Exception and what() otherwise, then passes the
// error on to the application's handler.
void ReportTextNotWritten(QWidget* control, const std::exception& error) {
    const Exception* own = dynamic_cast<const Exception*>(&error);
    platform::CurrentPrompter().ShowMessage(QStringLiteral("Текст не записан: ") +
                                            (own ? own->Message() : QString::fromUtf8(error.what())));
    platform::HandleApplicationException(control, error);
}

// ---------------------------------------------------------------------------------------------
// TmhFieldDataLink

void TmhFieldDataLink::SetFieldName(const QString& name) {
    if (fieldName_ == name)
        return;
    fieldName_ = name;
    // Resolves the new name at once and refreshes the control if the field changes.
    UpdateField();
}

void TmhFieldDataLink::SetReadOnly(bool value) {
    if (readOnly_ == value)
        return;
    readOnly_ = value;
    UpdateEditing();
}

bool TmhFieldDataLink::CanModify() const {
    // Requires the link's own flag, the field's flag and the data set to allow changes, and needs
    // a field and a data set to be present.
    return !readOnly_ && field_ && !field_->ReadOnly() && DataSet() && DataSet()->CanModify();
}

bool TmhFieldDataLink::Edit() {
    // Edit mode is requested only when changes are allowed. The result is the recomputed editing_,
    // which stays false if the data set did not enter dsEdit or dsInsert.
    if (CanModify() && DataSource())
        DataSource()->Edit();
    UpdateEditing();
    return editing_;
}

void TmhFieldDataLink::Reset() {
    // Drops the pending modification and reloads the control from the field; Escape in the memo
    // uses this to undo typing.
    modified_ = false;
    DataChange();
}

void TmhFieldDataLink::UpdateRecord() {
    // Writes only after a modification. If OnUpdateData throws, modified_ stays set, so a later
    // call tries again.
    if (!modified_)
        return;
    if (field_ && OnUpdateData)
        OnUpdateData();
    modified_ = false;
}

void TmhFieldDataLink::ActiveChanged() {
    modified_ = false;
    TField* before = field_;
    UpdateField();
    // UpdateField refreshes the control only when the field changes; otherwise the refresh happens
    // here, so activation always refreshes the control once.
    if (before == field_)
        DataChange();
    UpdateEditing();
    if (OnActiveChange)
        OnActiveChange();
}

void TmhFieldDataLink::DataSetChanged() {
    RecordChanged(nullptr);
}

void TmhFieldDataLink::DataSetScrolled(int distance) {
    (void)distance;
    RecordChanged(nullptr);
}

void TmhFieldDataLink::RecordChanged(TField* field) {
    // A change to some other field is ignored; nullptr stands for the whole record.
    if (field && field != field_)
        return;
    DataChange();
    modified_ = false;
}

void TmhFieldDataLink::EditingChanged() {
    UpdateEditing();
}

void TmhFieldDataLink::LayoutChanged() {
    UpdateField();
}

void TmhFieldDataLink::UpdateData() {
    UpdateRecord();
}

void TmhFieldDataLink::UpdateField() {
    TField* field = nullptr;
    // Without an active data set or a name, the field becomes null.
    if (Active() && !fieldName_.isEmpty())
        field = DataSet()->FindField(fieldName_);
    if (field == field_)
        return;
    field_ = field;
    modified_ = false;
    UpdateEditing();
    DataChange();
}

void TmhFieldDataLink::UpdateEditing() {
    bool editing = false;
    if (Active()) {
        const TDataSetState s = DataSet()->State();
        // Editing means dsEdit or dsInsert and CanModify; OnEditingChange fires only when this
        // value changes.
        editing = (s == dsEdit || s == dsInsert) && CanModify();
    }
    if (editing == editing_)
        return;
    editing_ = editing;
    if (OnEditingChange)
        OnEditingChange();
}

void TmhFieldDataLink::DataChange() {
    if (OnDataChange)
        OnDataChange();
}

// ---------------------------------------------------------------------------------------------
// TmhTntDBMemo

namespace {

constexpr QChar kLineSeparator(0x2028);
constexpr QChar kParagraphSeparator(0x2029);

bool IsIntegerField(const TField* f) {
    switch (f->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc:
        return true;
    default:
        return false;
    }
}

bool IsFloatField(const TField* f) {
    return f->DataType() == ftFloat || f->DataType() == ftCurrency;
}

} // namespace

TmhTntDBMemo::TmhTntDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
    // Starts read-only; EditingChange makes the memo writable only while the link edits and the
    // text is loaded.
    QPlainTextEdit::setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabChangesFocus(true);
    link_.OnDataChange = [this] { DataChange(); };
    link_.OnEditingChange = [this] { EditingChange(); };
    link_.OnUpdateData = [this] { UpdateData(); };
    connect(this, &QPlainTextEdit::textChanged, this, [this] { TextChanged(); });
}

TmhTntDBMemo::~TmhTntDBMemo() {
    // The callbacks are cleared before the source is detached, so whatever detaching triggers runs
    // none of this memo's handlers.
    link_.OnDataChange = nullptr;
    link_.OnEditingChange = nullptr;
    link_.OnUpdateData = nullptr;
    link_.SetDataSource(nullptr);
}

void TmhTntDBMemo::SetDataSource(TDataSource* source) {
    link_.SetDataSource(source);
}

void TmhTntDBMemo::SetDataField(const QString& name) {
    link_.SetFieldName(name);
}

void TmhTntDBMemo::SetReadOnly(bool value) {
    link_.SetReadOnly(value);
}

void TmhTntDBMemo::SetAutoDisplay(bool value) {
    // Turning auto display on loads the BLOB right away; turning it off leaves the loaded text in
    // place.
    if (autoDisplay_ == value)
        return;
    autoDisplay_ = value;
    if (value)
        LoadMemo();
}

void TmhTntDBMemo::LoadMemo() {
    TField* f = Field();
    // Loads only a BLOB-like field that is not yet loaded; other fields are loaded by DataChange.
    if (!memoLoaded_ && f && IsBlobLikeField(f)) {
        try {
            ShowText(FieldToMemoText(GetAsWideStringEx(f, typeBlob_)));
            memoLoaded_ = true;
        } catch (const EInvalidOperation& e) {
            // The memo shows why it holds no text, and stays unloaded.
            ShowText(QStringLiteral("(%1)").arg(e.Message()));
        }
    }
    // Runs even when nothing was loaded, because memoLoaded_ decides whether the memo is
    // read-only.
    EditingChange();
}

QString TmhTntDBMemo::Text() const {
    // toRawText keeps the U+2029 paragraph separators, which MemoToFieldText turns into CRLF.
    return MemoToFieldText(document()->toRawText());
}

void TmhTntDBMemo::SetText(const QString& text) {
    // Edit mode is requested before the text changes, so TextChanged sees the link editing and
    // marks the text modified.
    if (memoLoaded_)
        link_.Edit();
    setPlainText(FieldToMemoText(text));
}

QString TmhTntDBMemo::FieldToMemoText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            // CRLF and a lone CR each become one LF: "a\r\nb\rc" gives "a\nb\nc". U+2028 and
            // U+2029 also become LF.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QLatin1Char('\n');
        } else if (c == kLineSeparator || c == kParagraphSeparator) {
            out += QLatin1Char('\n');
        } else {
            out += c;
        }
    }
    return out;
}

QString TmhTntDBMemo::MemoToFieldText(const QString& text) {
    // Normalizes first so that an existing CRLF does not become "\r\r\n". The reserve allows one
    // extra character per LF.
    const QString lines = FieldToMemoText(text);
    QString out;
    out.reserve(lines.size() + lines.count(QLatin1Char('\n')));
    for (const QChar c : lines) {
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("\r\n");
        else
            out += c;
    }
    return out;
}

void TmhTntDBMemo::ShowText(const QString& text) {
    const bool was = showing_;
    // showing_ tells TextChanged that this change is not an edit. The old value is restored, so
    // nested calls keep it set.
    showing_ = true;
    // Equal text is not set again, which leaves the caret and selection where they were and raises
    // no textChanged.
    if (document()->toRawText() != text)
        setPlainText(text);
    showing_ = was;
}

void TmhTntDBMemo::DataChange() {
    TField* f = Field();
    if (!f) {
        ShowText(QString());
        memoLoaded_ = false;
    } else if (IsBlobLikeField(f)) {
        const TDataSetState s = link_.DataSet() ? link_.DataSet()->State() : dsInactive;
        const bool editing = s == dsEdit || s == dsInsert;
        // A BLOB is reloaded when auto display is on, or when the data set is editing and the memo
        // was already loaded. Otherwise only the field label is shown and the BLOB stays unread.
        if (autoDisplay_ || (editing && memoLoaded_)) {
            memoLoaded_ = false;
            LoadMemo();
        } else {
            ShowText(QStringLiteral("(%1)").arg(f->DisplayLabel()));
            memoLoaded_ = false;
        }
    } else {
        // A focused, modifiable memo shows the edit text; otherwise the display text.
        const QString text = (focused_ && link_.CanModify()) ? GetWideEditText(f) : GetWideDisplayText(f);
        ShowText(FieldToMemoText(text));
        memoLoaded_ = true;
    }
    EditingChange();
    viewport()->update();
}

void TmhTntDBMemo::EditingChange() {
    const bool readOnly = !(link_.Editing() && memoLoaded_);
    if (readOnly == isReadOnly())
        return;
    QPlainTextEdit::setReadOnly(readOnly);
    // A read-only memo keeps its caret: the keys move it and select, as in any edit.
    if (readOnly)
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TmhTntDBMemo::UpdateData() {
    SetAsWideStringEx(Field(), Text(), typeBlob_);
}

void TmhTntDBMemo::TextChanged() {
    // Only changes made by the user count. A change to loaded text marks the link modified while
    // it edits; a change to unloaded text marks the memo loaded.
    if (!showing_) {
        if (memoLoaded_) {
            if (link_.Editing())
                link_.Modified();
        } else {
            memoLoaded_ = true;
        }
    }
    if (OnChange)
        OnChange(*this);
}

bool TmhTntDBMemo::FieldAcceptsChar(QChar c) const {
    const TField* f = Field();
    if (!f)
        return true;
    // Integer fields take digits and signs; float fields also take '.', ',', 'e' and 'E'. Any
    // other field, or no field, takes every character.
    if (IsIntegerField(f))
        return c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-');
    if (IsFloatField(f))
        return c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.') ||
               c == QLatin1Char(',') || c == QLatin1Char('e') || c == QLatin1Char('E');
    return true;
}

void TmhTntDBMemo::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Until the text is loaded, Enter loads it and every other key is swallowed.
    if (!memoLoaded_) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            LoadMemo();
        event->accept();
        return;
    }
    if (key == Qt::Key_Escape) {
        // Discards the typing by reloading the field's value, then selects it all.
        link_.Reset();
        selectAll();
        event->accept();
        return;
    }
    const QString text = event->text();
    // Printable means non-empty text, neither a control character nor DEL, and typed without Ctrl.
    const bool printable = !text.isEmpty() && text.at(0) >= QLatin1Char(' ') && text.at(0) != QChar(0x7F) &&
                           !(event->modifiers() & Qt::ControlModifier);
    if (printable) {
        // Every character of the key's text must fit the field; one that does not beeps and
        // swallows the whole key.
        for (const QChar c : text) {
            if (!FieldAcceptsChar(c)) {
                QApplication::beep();
                event->accept();
                return;
            }
        }
        // The data set enters edit mode before the base class inserts the text, so the change is
        // recorded as a modification.
        link_.Edit();
    } else if (key == Qt::Key_Delete || (key == Qt::Key_Insert && (event->modifiers() & Qt::ShiftModifier)) ||
               key == Qt::Key_Backspace || key == Qt::Key_Return || key == Qt::Key_Enter ||
               (key == Qt::Key_Tab && !tabChangesFocus()) || event->matches(QKeySequence::Paste) ||
               event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Undo) ||
               event->matches(QKeySequence::Redo)) {
        // Other keys and shortcuts that change the text also request edit mode; plain navigation
        // keys do not.
        link_.Edit();
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TmhTntDBMemo::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!memoLoaded_) {
        LoadMemo();
        event->accept();
        return;
    }
    QPlainTextEdit::mouseDoubleClickEvent(event);
}

void TmhTntDBMemo::insertFromMimeData(const QMimeData* source) {
    // Edit is requested first because the memo is read-only until the link edits; if it stays
    // read-only, the drop or paste is ignored.
    if (memoLoaded_)
        link_.Edit();
    if (!isReadOnly())
        QPlainTextEdit::insertFromMimeData(source);
}

void TmhTntDBMemo::SetFocused(bool value) {
    if (focused_ == value)
        return;
    focused_ = value;
    // For non-BLOB fields the text is reloaded on focus change, because DataChange shows the edit
    // text only while focused.
    if (!Field() || !IsBlobLikeField(Field()))
        link_.Reset();
}

void TmhTntDBMemo::focusInEvent(QFocusEvent* event) {
    SetFocused(true);
    QPlainTextEdit::focusInEvent(event);
    if (OnEnter)
        OnEnter(*this);
}

void TmhTntDBMemo::focusOutEvent(QFocusEvent* event) {
    try {
        // The text is written before the focus leaves.
        link_.UpdateRecord();
    } catch (const std::exception& error) {
        // If writing fails, the base class still sees the focus-out, then the focus is taken back
        // and SetFocused(false) is skipped, so the memo stays in focused mode with its
        // modification pending.
        QPlainTextEdit::focusOutEvent(event);
        setFocus(Qt::OtherFocusReason);
        if (OnUpdateError)
            OnUpdateError(*this, error);
        else
            ReportTextNotWritten(this, error);
        return;
    }
    SetFocused(false);
    QPlainTextEdit::focusOutEvent(event);
    if (OnExit)
        OnExit(*this);
}

QString TmhTntDBMemo::CopyText() const {
    TField* f = Field();
    if (!f)
        return QString();
    if (IsBlobLikeField(f)) {
        // A BLOB is read in full only with auto display; otherwise the copy shows the same label
        // placeholder as the memo.
        if (autoDisplay_)
            return MemoToFieldText(GetAsWideStringEx(f, typeBlob_));
        return QStringLiteral("(%1)").arg(f->DisplayLabel());
    }
    return GetWideDisplayText(f);
}

void TmhTntDBMemo::PaintCopy(QPainter& painter, const QRect& rect) {
    // Paints the field's text onto any painter, not the widget itself, within rect minus the
    // document margin and with the memo's font and palette.
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.fillRect(rect, palette().color(QPalette::Base));
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));
    const int margin = static_cast<int>(document()->documentMargin());
    const QRect textRect = rect.adjusted(margin, margin, -margin, -margin);
    // Words are wrapped unless either the word wrap mode or the line wrap mode turns wrapping off.
    const int wrap = wordWrapMode() == QTextOption::NoWrap || lineWrapMode() == NoWrap ? 0 : Qt::TextWordWrap;
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | wrap, FieldToMemoText(CopyText()));
    painter.restore();
}
