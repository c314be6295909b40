/*
 * Binds a QTextEdit to one field through a TmhFieldDataLink whose callbacks drive it: DataChange
 * loads the field's RTF into the document, EditingChange unlocks the editor only while the link
 * reports Editing, and UpdateData writes the text back. The key, paste and format handlers call
 * Edit before the text changes, so the data set enters edit state first, and TextChanged then
 * marks the link modified. The showing_ flag keeps the editor's own loads from counting as typing.
 * Leaving the editor writes the record, and a failed write takes the focus back.
 */
#include "mhTntDBRichEdit.h"

#include "mhRtfText.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocument>

TTntDBRichEdit::TTntDBRichEdit(QWidget* parent) : QTextEdit(parent) {
    // Pasted or dropped content arrives as plain text; formatting comes only from the loaded RTF
    // and the Ctrl shortcuts.
    setAcceptRichText(false);
    setTabChangesFocus(true);
    // The editor starts locked until the link reports Editing. The base class's setReadOnly is
    // used because this class's SetReadOnly sets the link's ReadOnly instead.
    QTextEdit::setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    link_.OnDataChange = [this] { DataChange(); };
    link_.OnEditingChange = [this] { EditingChange(); };
    link_.OnUpdateData = [this] { UpdateData(); };
    // textChanged also fires while DataChange loads a record; TextChanged tells the two cases
    // apart by showing_.
    connect(this, &QTextEdit::textChanged, this, [this] { TextChanged(); });
}

// The callbacks are cleared before the source is detached, so that detaching cannot call back into
// the editor being destroyed.
TTntDBRichEdit::~TTntDBRichEdit() {
    link_.OnDataChange = nullptr;
    link_.OnEditingChange = nullptr;
    link_.OnUpdateData = nullptr;
    link_.SetDataSource(nullptr);
}

void TTntDBRichEdit::SetDataSource(TDataSource* source) {
    link_.SetDataSource(source);
}

void TTntDBRichEdit::SetDataField(const QString& name) {
    link_.SetFieldName(name);
}

void TTntDBRichEdit::SetReadOnly(bool value) {
    link_.SetReadOnly(value);
}

void TTntDBRichEdit::DataChange() {
    showing_ = true;
    TField* f = Field();
    if (!f) {
        clear();
    } else {
        document()->setDefaultFont(font());
        RtfToTextDocument(ReadRtfOfField(*f), *document());
    }
    // A freshly loaded record counts as unchanged; EditingChange then locks or unlocks the editor
    // for it.
    document()->setModified(false);
    showing_ = false;
    EditingChange();
}

void TTntDBRichEdit::EditingChange() {
    const bool readOnly = !link_.Editing();
    if (readOnly == isReadOnly())
        return;
    QTextEdit::setReadOnly(readOnly);
    // After locking, the same selection flags as in the constructor are set, so the text can still
    // be selected with the mouse and the keyboard.
    if (readOnly)
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TTntDBRichEdit::UpdateData() {
    TField* f = Field();
    if (!f)
        return;
    // A BLOB field gets the whole document as RTF; any other field gets only the plain text, and
    // its formatting is lost.
    if (f->IsBlob())
        f->SetAsBytes(WriteRtf(*document()));
    else
        f->SetAsString(toPlainText());
}

void TTntDBRichEdit::TextChanged() {
    // Only changes made while the link is Editing count, and never those made by a record load.
    if (!showing_ && link_.Editing())
        link_.Modified();
}

// which is 0 for bold, 1 for italic and anything else for underline. A weight of Bold or more
// switches to Normal. The format is merged into the selection and into the current format, so the
// next typed characters follow it too.
void TTntDBRichEdit::ToggleFormat(int which) {
    QTextCursor cursor = textCursor();
    const QTextCharFormat now = cursor.charFormat();
    QTextCharFormat f;
    if (which == 0)
        f.setFontWeight(now.fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
    else if (which == 1)
        f.setFontItalic(!now.fontItalic());
    else
        f.setFontUnderline(!now.fontUnderline());
    cursor.mergeCharFormat(f);
    mergeCurrentCharFormat(f);
    link_.Modified();
}

void TTntDBRichEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        // Reset forgets the change and shows the field again through OnDataChange; the data set
        // keeps its state.
        link_.Reset();
        event->accept();
        return;
    }
    // The keypad flag is dropped so that the comparison accepts Ctrl alone, with no Shift or Alt.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier && (key == Qt::Key_B || key == Qt::Key_I || key == Qt::Key_U)) {
        // The key is consumed even when Edit fails, so the base class never handles it.
        if (link_.Edit())
            ToggleFormat(key == Qt::Key_B ? 0 : (key == Qt::Key_I ? 1 : 2));
        event->accept();
        return;
    }
    const QString text = event->text();
    // Printable means a first character of space or above that is not DEL, typed without Ctrl.
    // When Edit fails, the editor stays locked and the base class ignores the change.
    const bool printable = !text.isEmpty() && text.at(0) >= QLatin1Char(' ') && text.at(0) != QChar(0x7F) &&
                           !(event->modifiers() & Qt::ControlModifier);
    if (printable || key == Qt::Key_Delete || key == Qt::Key_Backspace || key == Qt::Key_Return ||
        key == Qt::Key_Enter || event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
        event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))
        link_.Edit();
    QTextEdit::keyPressEvent(event);
}

void TTntDBRichEdit::insertFromMimeData(const QMimeData* source) {
    link_.Edit();
    // Paste and drop come here. The text is inserted only if the editor is unlocked once Edit has
    // returned.
    if (!isReadOnly())
        QTextEdit::insertFromMimeData(source);
}

void TTntDBRichEdit::focusOutEvent(QFocusEvent* event) {
    // If the write fails, the base focus-out still runs, then the focus is taken back and the
    // error is reported, so the typed text stays.
    try {
        link_.UpdateRecord();
    } catch (const std::exception& error) {
        QTextEdit::focusOutEvent(event);
        setFocus(Qt::OtherFocusReason);
        ReportTextNotWritten(this, error);
        return;
    }
    QTextEdit::focusOutEvent(event);
}
