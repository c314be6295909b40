#include "ListFilters.h"

#include "StatusParams.h"

#include "Field.h"

#include "Connection.h"
#include "Statement.h"

TListFilter OwnConclusionsFilter(const QString& userName) {
    const QByteArray name = userName.toUtf8();
    TListFilter filter;
    filter.Predicate = [name](const TDataSet& dataSet) {
        try {
            const TField* expert = dataSet.FindField(QStringLiteral("Expert"));
            const TField* status = dataSet.FindField(QStringLiteral("status"));
            if (expert == nullptr || status == nullptr || expert->IsNull() || status->IsNull()) {
                return false;
            }
            // The stored values as the SQL form compares them: the name as text, the status as
            // an integer.
            const TFieldValue author = expert->Value();
            const TFieldValue code = status->Value();
            if (author.kind() != TFieldValue::vkText || author.Bytes() != name ||
                code.kind() != TFieldValue::vkInteger) {
                return false;
            }
            return code.Integer() == csIssued || code.Integer() == csProject;
        } catch (...) {
            return false;
        }
    };
    // The same condition for the keyset query of the list, the name bound as the text value of
    // :OwnExpert; the index mcodExpert serves it.
    filter.Sql.Where =
        QStringLiteral("(Expert = :OwnExpert) and ((status = :csIssued) or (status = :csProject))");
    filter.Sql.Values = StatusValues({csIssued, csProject});
    filter.Sql.Values.emplace_back(QStringLiteral("OwnExpert"), TFieldValue::FromUtf8(name));
    QString quoted = userName;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    filter.Key =
        QStringLiteral("(Expert = '") + quoted + QStringLiteral("') and ((status = ") + QString::number(csIssued) +
        QStringLiteral(") or (status = ") + QString::number(csProject) + QStringLiteral("))");
    return filter;
}

// The own-conclusions filter of the list: Expert equals the user's name in UTF-8. The name is
// compared as a value; the key only names the filter (quotes doubled). The list query applies
// the SQL form in its statement (the indexes on the author serve it), so that only the user's
// own records are read; the name may be stored as text or as the same bytes in a BLOB, and both
// are selected, as the predicate does.
TListFilter OwnExpertFilter(const QString& userName, bool blobNames) {
    const QByteArray name = userName.toUtf8();
    TDataSetFilter f;
    f.Predicate = [name](const TDataSet& dataSet) {
        try {
            const TField* expert = dataSet.FindField(QStringLiteral("Expert"));
            return expert != nullptr && !expert->IsNull() && expert->AsBytes() == name;
        } catch (...) {
            return false;
        }
    };
    f.Sql.Where = blobNames ? QStringLiteral("Expert IN (:OwnExpert, CAST(:OwnExpert AS BLOB))")
                            : QStringLiteral("Expert = :OwnExpert");
    f.Sql.Values = {{QStringLiteral("OwnExpert"), TFieldValue::FromUtf8(name)}};
    QString quoted = userName;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    f.Key = QStringLiteral("(Expert = '") + quoted + QStringLiteral("')");
    return f;
}

bool ExpertStoredAsBlob(platform::sqlite::Connection& db, const QString& userName) {
    if (!db.IsOpen())
        return true;
    platform::sqlite::Statement s(
        db, QStringLiteral("select exists (select 1 from mcod where Expert = CAST(:OwnExpert AS BLOB))"));
    s.BindUtf8(QStringLiteral(":OwnExpert"), userName.toUtf8());
    return s.Step() && s.ColumnInt64(0) != 0;
}
