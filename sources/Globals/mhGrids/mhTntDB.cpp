/*
 * Reads and writes a TField's value as wide text. Each function first checks the field kind:
 * wide-string, memo, BLOB read under a TmhTntTypeBlob setting, or any other field, in that order.
 * The display and edit variants bypass the field's text events only for wide-string fields that
 * have no handler. A null field raises EDatabaseError through Checked.
 */
#include "mhTntDB.h"

#include "DBPalvaro.h"
#include "DataSetError.h"

namespace {

// Returns its argument so that a caller can check and use the field in one expression.
TField* Checked(TField* field) {
    if (!field)
        throw EDatabaseError(QStringLiteral("No field given"));
    return field;
}

bool IsWideStringField(const TField* field) {
    return field->DataType() == ftWideString;
}

bool IsMemoField(const TField* field) {
    const TFieldType t = field->DataType();
    return t == ftMemo || t == ftFmtMemo || t == ftWideMemo;
}

} // namespace

QString GetAsWideString(TField* Field) {
    return GetAsWideStringEx(Field, edsString);
}

QString GetAsWideStringEx(TField* Field, TmhTntTypeBlob TypeBlob) {
    Checked(Field);
    if (IsWideStringField(Field))
        return Field->IsNull() ? QString() : Field->AsString();
    if (IsMemoField(Field))
        return Field->AsVariant().toString();
    // Only BLOB fields with edsWideString are decoded as UTF-16LE; with edsString they fall
    // through to AsString.
    if (TypeBlob == edsWideString && Field->IsBlob())
        return GetBlobAsWide(Field);
    return Field->AsString();
}

void SetAsWideString(TField* Field, const QString& Value) {
    SetAsWideStringEx(Field, Value, edsString);
}

void SetAsWideStringEx(TField* Field, const QString& Value, TmhTntTypeBlob TypeBlob) {
    Checked(Field);
    if (IsWideStringField(Field)) {
        Field->SetAsString(Value);
        return;
    }
    if (IsMemoField(Field)) {
        Field->SetAsVariant(QVariant(Value));
        return;
    }
    if (Field->IsBlob() && TypeBlob == edsWideString) {
        // The empty text makes the BLOB NULL instead of writing zero bytes.
        if (Value.isEmpty())
            Field->Clear();
        else
            SetBlobFromWide(Value, Field);
        return;
    }
    Field->SetAsString(Value);
}

QString GetWideDisplayText(TField* Field) {
    Checked(Field);
    // A handler on OnGetText takes precedence, so the field's DisplayText() is used instead.
    if (IsWideStringField(Field) && !Field->OnGetText)
        return GetAsWideString(Field);
    return Field->DisplayText();
}

QString GetWideEditText(TField* Field) {
    Checked(Field);
    if (IsWideStringField(Field) && !Field->OnGetText)
        return GetAsWideString(Field);
    return Field->Text();
}

void SetWideEditText(TField* Field, const QString& Value) {
    Checked(Field);
    if (IsWideStringField(Field) && !Field->OnSetText)
        SetAsWideString(Field, Value);
    else
        Field->SetText(Value);
}

bool IsBlobLikeField(const TField* Field) {
    if (!Field)
        return false;
    // A wide-string field of size 2147483647 also counts as BLOB-like.
    return Field->IsBlob() || (Field->DataType() == ftWideString && Field->Size() == 2147483647);
}
