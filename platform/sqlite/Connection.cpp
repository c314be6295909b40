/*
 * Wraps one SQLite connection handle: opening in a chosen mode, running SQL, transactions, and
 * notifying registered listeners before close and at destruction. Every Open() applies the same
 * setup: extended result codes, double-quoted strings treated as identifiers, the stored busy
 * timeout, a fresh statement cache, and an authorizer that counts schema-changing statements.
 * Close() runs BeforeDisconnect and then the close listeners, rolls back an open transaction,
 * drops the cache and releases the handle. Failures become ESQLiteError, carrying the extended
 * code when the library reports one.
 */
#include "Connection.h"
#include "StatementCache.h"

#include <QFile>
#include <sqlite3.h>

#include <algorithm>

namespace platform::sqlite {

namespace {

// Prefers the connection's own message and extended code. It falls back to rc when there is no
// handle or when the handle reports OK. A non-empty what is put before the library text.
[[noreturn]] void Raise(sqlite3* db, int rc, const QString& what) {
    QString text = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    int code = db ? sqlite3_extended_errcode(db) : rc;
    if (code == SQLITE_OK)
        code = rc;
    throw ESQLiteError(code, what.isEmpty() ? text : what + ": " + text);
}

} // namespace

// Close() errors are swallowed because a destructor must not throw. Listeners are moved out first,
// so a destroyed callback that calls RemoveCloseListener works on an empty vector and not on the
// one being walked.
Connection::~Connection() {
    try {
        Close();
    } catch (...) {
    }
    const auto listeners = std::move(listeners_);
    listeners_.clear();
    for (const auto& l : listeners)
        if (l.destroyed)
            l.destroyed();
}

// A connection that is already open is closed first, so its listeners and disconnect hooks run
// before the new path takes effect.
void Connection::Open(const QString& path, OpenMode mode) {
    if (IsOpen())
        Close();
    path_ = path;
    mode_ = mode;
    Open();
}

// Does nothing when already open. An empty path raises SQLITE_MISUSE before any hook runs.
void Connection::Open() {
    if (IsOpen())
        return;
    if (path_.isEmpty())
        throw ESQLiteError(SQLITE_MISUSE, "No database file was given to the connection");
    if (BeforeConnect)
        BeforeConnect(*this);
    // One thread at a time uses a connection: no locking of the library's own.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode_) {
    case OpenMode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case OpenMode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    sqlite3* db = nullptr;
    const QByteArray file = QFile::encodeName(path_);
    // sqlite3_open_v2 can return a handle even on failure. Its message is read first, and the
    // handle is then released so it does not leak.
    int rc = sqlite3_open_v2(file.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        QString text = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        throw ESQLiteError(code, "Cannot open the database " + path_ + ": " + text);
    }
    // With extended codes on, later sqlite3_extended_errcode calls report codes such as
    // SQLITE_BUSY_SNAPSHOT instead of only the primary code.
    sqlite3_extended_result_codes(db, 1);
    // Double-quoted strings are identifiers only.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // The stored value is used, so a SetBusyTimeout made while closed takes effect here.
    sqlite3_busy_timeout(db, busyTimeoutMs_);
    db_ = db;
    // Each open gets its own cache, so statements prepared on an earlier handle are never reused.
    cache_ = std::make_shared<StatementCache>();
    // SQLite calls the authorizer while compiling statements, so the counter grows each time such
    // a statement is prepared. The callback always allows the action.
    sqlite3_set_authorizer(db, &Connection::NoteSchemaChange, this);
    if (AfterConnect)
        AfterConnect(*this);
}

void Connection::Close() {
    if (!IsOpen())
        return;
    if (BeforeDisconnect)
        BeforeDisconnect(*this);
    // The listeners may remove themselves (or others) while being told.
    std::vector<int> ids;
    for (const auto& l : listeners_)
        ids.push_back(l.id);
    for (int id : ids) {
        auto it = std::find_if(listeners_.begin(), listeners_.end(),
                               [id](const Listener& l) { return l.id == id; });
        if (it != listeners_.end() && it->fn) {
            auto fn = it->fn;
            fn();
        }
    }
    // An open transaction is rolled back before release, so it does not outlive the handle.
    if (!sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    cache_.reset();
    // close_v2 defers the release while statements of the layers above still live.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    if (AfterDisconnect)
        AfterDisconnect(*this);
}

int Connection::NoteSchemaChange(void* self, int action, const char*, const char*, const char*, const char*) {
    switch (action) {
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_ALTER_TABLE:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
        ++static_cast<Connection*>(self)->schemaChanges_;
        break;
    default:
        break;
    }
    return SQLITE_OK;
}

sqlite3* Connection::CheckedHandle() const {
    if (!db_)
        throw ESQLiteError(SQLITE_MISUSE, "The database connection is closed");
    return db_;
}

// sqlite3_exec runs every ';'-separated statement in order and stops at the first error. The error
// text it allocates is freed before the throw.
void Connection::Exec(const QString& sql) {
    sqlite3* db = CheckedHandle();
    const QByteArray text = sql.toUtf8();
    char* err = nullptr;
    int rc = sqlite3_exec(db, text.constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(err);
        int code = sqlite3_extended_errcode(db);
        throw ESQLiteError(code == SQLITE_OK ? rc : code, msg);
    }
}

int64_t Connection::LastInsertRowId() const {
    return sqlite3_last_insert_rowid(CheckedHandle());
}

int Connection::Changes() const {
    return sqlite3_changes(CheckedHandle());
}

// Negative values become 0. The value is kept while closed and applied at the next Open().
void Connection::SetBusyTimeout(int milliseconds) {
    busyTimeoutMs_ = std::max(0, milliseconds);
    if (db_)
        sqlite3_busy_timeout(db_, busyTimeoutMs_);
}

void Connection::StartTransaction(bool immediate) {
    sqlite3* db = CheckedHandle();
    int rc = sqlite3_exec(db, immediate ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        Raise(db, rc, "Cannot start a transaction");
}

// The error text is read before the rollback, which would overwrite it. A failed COMMIT such as
// SQLITE_BUSY can leave the transaction open; it is rolled back so the connection does not stay
// inside it.
void Connection::Commit() {
    sqlite3* db = CheckedHandle();
    int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        int code = sqlite3_extended_errcode(db);
        QString text = QString::fromUtf8(sqlite3_errmsg(db));
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw ESQLiteError(code == SQLITE_OK ? rc : code, "Cannot commit the transaction: " + text);
    }
}

// Without an open transaction this returns quietly instead of raising the error a bare ROLLBACK
// would give.
void Connection::Rollback() {
    sqlite3* db = CheckedHandle();
    if (sqlite3_get_autocommit(db))
        return;
    int rc = sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        Raise(db, rc, "Cannot roll the transaction back");
}

// Returns false for a closed connection instead of throwing like the other queries.
bool Connection::InTransaction() const {
    return db_ && !sqlite3_get_autocommit(db_);
}

int Connection::AddCloseListener(std::function<void()> listener) {
    return AddCloseListener(std::move(listener), nullptr);
}

// Ids come from an increasing counter and are never reused. onDestroy is called only from the
// destructor, not on Close().
int Connection::AddCloseListener(std::function<void()> onClose, std::function<void()> onDestroy) {
    int id = nextListenerId_++;
    listeners_.push_back({id, std::move(onClose), std::move(onDestroy)});
    return id;
}

// An unknown id is ignored.
void Connection::RemoveCloseListener(int id) {
    listeners_.erase(
        std::remove_if(listeners_.begin(), listeners_.end(), [id](const Listener& l) { return l.id == id; }),
        listeners_.end());
}

} // namespace platform::sqlite
