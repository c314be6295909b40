/*
 * Wraps one prepared SQLite statement. It takes the statement from the connection's StatementCache
 * when one of the same text was kept, prepares it otherwise, and hands it back to that cache (or
 * finalizes it) when the object is destroyed or assigned over. Binding by name resolves the name
 * to a 1-based index and then calls the index form; reading by name does the same with a
 * case-insensitive column lookup. Failures of preparing, binding and stepping raise ESQLiteError
 * with the result code, the library's message and the statement text. Columns are read from the
 * current row, so they mean something only after Step returned true.
 */
#include "Statement.h"

#include "StatementCache.h"
#include "WideBlob.h"

#include <sqlite3.h>

#include <cstring>

#include <utility>

namespace platform::sqlite {

namespace {

// Removes one leading prefix character: ":id" gives "id", a lone "?" gives the empty text, and
// "id" comes back as it is.
QString StripPrefix(const QString& name) {
    if (!name.isEmpty() && (name[0] == ':' || name[0] == '@' || name[0] == '$' || name[0] == '?'))
        return name.mid(1);
    return name;
}

// A non-null pointer for empty data, so that the library binds '' and x'' instead of NULL.
const char kEmpty[1] = {0};

} // namespace

Statement::Statement(Connection& connection, const QString& sql) : connection_(&connection), sql_(sql) {
    sqlite3* db = connection.CheckedHandle();
    // Only a weak reference is kept, so once the connection has closed and its cache is gone,
    // Release finalizes the statement instead.
    home_ = connection.cache_;
    // Counted before the statement is prepared: one that changes the schema counts itself while
    // it is prepared, and is then never kept.
    schemaChanges_ = connection.schemaChanges_;
    // Take drops every kept statement when the count has moved since they were kept; otherwise it
    // returns the most recently kept one of identical text and fills tail_.
    stmt_ = connection.cache_->Take(sql, &tail_, schemaChanges_);
    if (stmt_)
        return;
    const QByteArray text = sql.toUtf8();
    const char* tail = nullptr;
    // The length counts the terminating zero that QByteArray keeps after its data, so the library
    // sees the whole text as terminated.
    int rc = sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()) + 1, &stmt_, &tail);
    // For "SELECT 1; SELECT 2" the tail is " SELECT 2"; only the first statement is prepared.
    if (rc == SQLITE_OK && tail)
        tail_ = QString::fromUtf8(tail);
    if (rc != SQLITE_OK) {
        // The extended code and message are read before finalizing; the raised code falls back to
        // rc when the connection reports none.
        int code = sqlite3_extended_errcode(db);
        QString msg = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw ESQLiteError(code == SQLITE_OK ? rc : code, msg, sql);
    }
    // A text of only blanks or comments prepares with SQLITE_OK but yields no statement, so this
    // case must be raised separately.
    if (!stmt_)
        throw ESQLiteError(SQLITE_MISUSE, "The statement text holds no statement", sql);
}

Statement::~Statement() {
    Release();
}

void Statement::Release() noexcept {
    // A moved-from statement holds no handle and has nothing to release.
    if (!stmt_)
        return;
    sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
    // The cache gets both the count at preparation and the connection's count now, so a statement
    // prepared before a schema change on this connection is finalized there rather than kept.
    if (const std::shared_ptr<StatementCache> home = home_.lock())
        home->Keep(sql_, stmt, tail_, schemaChanges_, connection_->schemaChanges_);
    else
        sqlite3_finalize(stmt);
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), stmt_(std::exchange(other.stmt_, nullptr)), sql_(std::move(other.sql_)),
      tail_(std::move(other.tail_)), home_(std::move(other.home_)), schemaChanges_(other.schemaChanges_),
      parameterNames_(std::move(other.parameterNames_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // This object's own statement goes back first, before the other's is taken over; the self
        // check keeps it from releasing the statement it is about to keep.
        Release();
        connection_ = other.connection_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        sql_ = std::move(other.sql_);
        tail_ = std::move(other.tail_);
        home_ = std::move(other.home_);
        schemaChanges_ = other.schemaChanges_;
        parameterNames_ = std::move(other.parameterNames_);
    }
    return *this;
}

void Statement::Check(int rc, const char* what) const {
    if (rc == SQLITE_OK)
        return;
    sqlite3* db = sqlite3_db_handle(stmt_);
    QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    // For SQLITE_RANGE, such as an index outside 1..ParameterCount, the message is the code's
    // generic text rather than the connection's last message.
    if (rc == SQLITE_RANGE)
        msg = QString::fromUtf8(sqlite3_errstr(rc));
    // The message is the caller's what, a colon and the library text, followed by the statement in
    // parentheses.
    throw ESQLiteError(rc, QString::fromLatin1(what) + ": " + msg, sql_);
}

int Statement::ParameterCount() const {
    return sqlite3_bind_parameter_count(stmt_);
}

int Statement::ParameterIndex(const QString& name) const {
    const QString bare = StripPrefix(name);
    // An empty name or a lone prefix character names no parameter.
    if (bare.isEmpty())
        return 0;
    // Each of the three named prefixes is tried in turn, so "id", ":id" and "@id" all find a
    // parameter written :id; numbered forms such as ?3 are not found by name and are bound by
    // index.
    for (const char* prefix : {":", "@", "$"}) {
        const QByteArray full = QByteArray(prefix) + bare.toUtf8();
        int index = sqlite3_bind_parameter_index(stmt_, full.constData());
        if (index > 0)
            return index;
    }
    return 0;
}

const QString& Statement::ParameterName(int index) const {
    // Read once: index 0 stands for no parameter, so the names once read are never none.
    if (parameterNames_.empty()) {
        const int n = sqlite3_bind_parameter_count(stmt_);
        // Slot 0 stays unused so the vector is indexed like the library; with no parameters it
        // still holds one slot and is not read again.
        parameterNames_.assign(static_cast<size_t>(n) + 1, QString());
        for (int i = 1; i <= n; ++i) {
            const char* name = sqlite3_bind_parameter_name(stmt_, i);
            // Nameless "?" and numbered "?NNN" parameters keep an empty name.
            if (name && name[0] != '?')
                parameterNames_[static_cast<size_t>(i)] = StripPrefix(QString::fromUtf8(name));
        }
    }
    // Out-of-range indexes get a reference to this shared empty text, valid for the program's
    // life.
    static const QString kNone;
    if (index < 1 || static_cast<size_t>(index) >= parameterNames_.size())
        return kNone;
    return parameterNames_[static_cast<size_t>(index)];
}

int Statement::CheckedParameter(const QString& name) const {
    int index = ParameterIndex(name);
    if (index == 0)
        throw ESQLiteError(SQLITE_RANGE, "No parameter " + name + " in the statement", sql_);
    return index;
}

void Statement::BindNull(int index) {
    Check(sqlite3_bind_null(stmt_, index), "Cannot bind a parameter");
}

void Statement::BindInt64(int index, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value), "Cannot bind a parameter");
}

void Statement::BindDouble(int index, double value) {
    Check(sqlite3_bind_double(stmt_, index, value), "Cannot bind a parameter");
}

void Statement::BindText(int index, const QString& value) {
    // The QString is converted to UTF-8 and bound as a copy.
    BindUtf8(index, value.toUtf8());
}

void Statement::BindUtf8(int index, const QByteArray& value) {
    // SQLITE_TRANSIENT makes the library copy the bytes before returning, so a temporary such as
    // the one from BindText may go away at once.
    BindUtf8Data(index, value, SQLITE_TRANSIENT);
}

void Statement::BindUtf8Borrowed(int index, const QByteArray& value) {
    // SQLITE_STATIC makes the library use the bytes in place, hence the lifetime rule of the
    // Borrowed forms.
    BindUtf8Data(index, value, SQLITE_STATIC);
}

void Statement::BindUtf8Data(int index, const QByteArray& value, void (*destructor)(void*)) {
    // The length is passed explicitly, so embedded zero bytes are kept and no terminator is
    // needed; an empty value points at kEmpty so it binds '' and not NULL.
    const char* data = value.isEmpty() ? kEmpty : value.constData();
    Check(sqlite3_bind_text64(stmt_, index, data, static_cast<sqlite3_uint64>(value.size()), destructor,
                              SQLITE_UTF8),
          "Cannot bind a parameter");
}

void Statement::BindWide(int index, const QString& value) {
    // The UTF-16LE bytes are a temporary, so they go through the copying BLOB form.
    BindBlob(index, WideToUtf16Le(value));
}

void Statement::BindBlob(int index, const QByteArray& value) {
    BindBlobData(index, value, SQLITE_TRANSIENT);
}

void Statement::BindBlobBorrowed(int index, const QByteArray& value) {
    BindBlobData(index, value, SQLITE_STATIC);
}

void Statement::BindBlobData(int index, const QByteArray& value, void (*destructor)(void*)) {
    // An empty value becomes a zero-length BLOB through zeroblob, never NULL, whichever destructor
    // was asked for.
    if (value.isEmpty()) {
        Check(sqlite3_bind_zeroblob(stmt_, index, 0), "Cannot bind a parameter");
        return;
    }
    Check(sqlite3_bind_blob64(stmt_, index, value.constData(), static_cast<sqlite3_uint64>(value.size()),
                              destructor),
          "Cannot bind a parameter");
}

void Statement::BindNull(const QString& name) {
    // Each named form resolves the name once through CheckedParameter, then shares the index
    // form's checks.
    BindNull(CheckedParameter(name));
}
void Statement::BindInt64(const QString& name, int64_t value) {
    BindInt64(CheckedParameter(name), value);
}
void Statement::BindDouble(const QString& name, double value) {
    BindDouble(CheckedParameter(name), value);
}
void Statement::BindText(const QString& name, const QString& value) {
    BindText(CheckedParameter(name), value);
}
void Statement::BindUtf8(const QString& name, const QByteArray& value) {
    BindUtf8(CheckedParameter(name), value);
}
void Statement::BindWide(const QString& name, const QString& value) {
    BindWide(CheckedParameter(name), value);
}
void Statement::BindBlob(const QString& name, const QByteArray& value) {
    BindBlob(CheckedParameter(name), value);
}

void Statement::ClearBindings() {
    // Its result is not checked; after it the library no longer refers to bytes bound through the
    // Borrowed forms.
    sqlite3_clear_bindings(stmt_);
}

bool Statement::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3* db = sqlite3_db_handle(stmt_);
    // The code and message are taken before the reset so that they describe the failed step.
    int code = db ? sqlite3_extended_errcode(db) : rc;
    QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    // The reset leaves the statement ready to run again with its bindings kept.
    sqlite3_reset(stmt_);
    throw ESQLiteError(code == SQLITE_OK ? rc : code, msg, sql_);
}

void Statement::Execute() {
    // Rows the statement returns are stepped past and dropped; a failure raises from Step.
    while (Step()) {
    }
}

void Statement::Reset() {
    // Its result, which repeats the last step's error, is not checked.
    sqlite3_reset(stmt_);
}

int Statement::ColumnCount() const {
    return sqlite3_column_count(stmt_);
}

QString Statement::ColumnName(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? QString::fromUtf8(name) : QString();
}

QString Statement::ColumnDeclType(int column) const {
    const char* type = sqlite3_column_decltype(stmt_, column);
    return type ? QString::fromUtf8(type) : QString();
}

int Statement::ColumnIndex(const QString& name) const {
    // A linear, case-insensitive scan: with duplicate names, such as two id columns of a join, the
    // first one wins.
    const int n = ColumnCount();
    for (int i = 0; i < n; ++i)
        if (ColumnName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int Statement::CheckedColumn(const QString& name) const {
    int index = ColumnIndex(name);
    if (index < 0)
        throw ESQLiteError(SQLITE_RANGE, "No column " + name + " in the statement", sql_);
    return index;
}

StorageClass Statement::ColumnType(int column) const {
    // The cast relies on StorageClass matching the library's codes, SQLITE_INTEGER 1 through
    // SQLITE_NULL 5.
    return static_cast<StorageClass>(sqlite3_column_type(stmt_, column));
}

bool Statement::ColumnIsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Statement::ColumnInt64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::ColumnDouble(int column) const {
    return sqlite3_column_double(stmt_, column);
}

QString Statement::ColumnText(int column) const {
    // The text is fetched before its length, so the byte count is that of the UTF-8 form; a NULL
    // value gives a null QString.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    return text ? QString::fromUtf8(text, n) : QString();
}

QByteArray Statement::ColumnBytes(int column) const {
    // Only a BLOB is read raw; any other class goes through its text form, so INTEGER 42 gives the
    // bytes "42" and NULL gives empty bytes.
    if (sqlite3_column_type(stmt_, column) == SQLITE_BLOB) {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
        const int n = sqlite3_column_bytes(stmt_, column);
        return data ? QByteArray(data, n) : QByteArray();
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    return text ? QByteArray(text, n) : QByteArray();
}

QString Statement::ColumnWide(int column) const {
    // The value's bytes as SQLite holds them, read in place.
    const void* bytes = sqlite3_column_blob(stmt_, column);
    // The byte count is taken after the pointer so that it measures the same, unconverted form.
    return Utf16LeToWide(bytes, sqlite3_column_bytes(stmt_, column));
}

StorageClass Statement::ColumnType(const QString& name) const {
    // Each named read scans the column names again through CheckedColumn; in a loop over rows,
    // resolving the index once with ColumnIndex avoids that.
    return ColumnType(CheckedColumn(name));
}
bool Statement::ColumnIsNull(const QString& name) const {
    return ColumnIsNull(CheckedColumn(name));
}
int64_t Statement::ColumnInt64(const QString& name) const {
    return ColumnInt64(CheckedColumn(name));
}
double Statement::ColumnDouble(const QString& name) const {
    return ColumnDouble(CheckedColumn(name));
}
QString Statement::ColumnText(const QString& name) const {
    return ColumnText(CheckedColumn(name));
}
QByteArray Statement::ColumnBytes(const QString& name) const {
    return ColumnBytes(CheckedColumn(name));
}
QString Statement::ColumnWide(const QString& name) const {
    return ColumnWide(CheckedColumn(name));
}

} // namespace platform::sqlite
