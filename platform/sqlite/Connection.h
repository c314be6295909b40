#pragma once
// One connection to an SQLite database file.
//
// Double-quoted strings are identifiers only (SQLITE_DBCONFIG_DQS_DML and _DDL are off), so a
// statement must write text literals in single quotes. Foreign-key enforcement and every other
// setting keep the library's defaults. A connection is used from one thread at a time.

#include "SQLiteError.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct sqlite3;

namespace platform::sqlite {

class StatementCache;

class Connection {
public:
    enum class OpenMode {
        ReadWriteCreate, // open for writing, create the file when it is missing
        ReadWrite,       // open for writing; a missing file is an error
        ReadOnly,
    };

    // Called with the connection before it connects and after it has disconnected.
    using Handler = std::function<void(Connection&)>;
    Handler BeforeConnect;
    Handler AfterConnect;
    Handler BeforeDisconnect;
    Handler AfterDisconnect;

    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the file (closing an open one first) and remembers its path. Raises ESQLiteError.
    void Open(const QString& path, OpenMode mode = OpenMode::ReadWriteCreate);
    // Opens the file last given to Open again (with its mode); does nothing when open already.
    // Raises ESQLiteError when no path was ever given.
    void Open();
    // Closes the connection: open transactions are rolled back, data sets over it are closed
    // first (see AddCloseListener). Does nothing when closed.
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    // The path of the file last opened (empty before the first Open).
    const QString& Path() const { return path_; }

    // Runs one or more statements that take no parameters (DDL, PRAGMA, ...).
    void Exec(const QString& sql);

    // The rowid of the last row inserted through this connection.
    int64_t LastInsertRowId() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int Changes() const;
    // How long a statement waits for a lock held by another connection; 0 switches it off.
    // Kept over reopening.
    void SetBusyTimeout(int milliseconds);
    int BusyTimeout() const { return busyTimeoutMs_; }

    // Explicit transactions: BEGIN (deferred) or BEGIN IMMEDIATE, COMMIT, ROLLBACK.
    // Prefer the guard class Transaction, which rolls back when it is left without a commit.
    void StartTransaction(bool immediate = false);
    void Commit();
    void Rollback();
    // True while a transaction is open on the connection.
    bool InTransaction() const;

    // Observers told just before the connection closes (the data sets over it close then),
    // and, with the second form, when the connection object is destroyed (after its close).
    // Returns an id for RemoveCloseListener.
    int AddCloseListener(std::function<void()> listener);
    int AddCloseListener(std::function<void()> onClose, std::function<void()> onDestroy);
    void RemoveCloseListener(int id);

    // The library handle, for the layers above; nullptr while closed.
    sqlite3* Handle() const { return db_; }
    // Raises ESQLiteError when the connection is closed.
    sqlite3* CheckedHandle() const;

private:
    friend class Statement;
    // The library's authorizer: counts the statements prepared that change the schema and
    // allows every action.
    static int NoteSchemaChange(void* self, int action, const char*, const char*, const char*, const char*);

    sqlite3* db_ = nullptr;
    // The statements kept prepared while the connection is open, and the count of statements
    // prepared that change the schema: a statement kept from before one is not used again.
    std::shared_ptr<StatementCache> cache_;
    uint64_t schemaChanges_ = 0;
    QString path_;
    OpenMode mode_ = OpenMode::ReadWriteCreate;
    int busyTimeoutMs_ = 5000;
    int nextListenerId_ = 1;
    struct Listener {
        int id;
        std::function<void()> fn;
        std::function<void()> destroyed;
    };
    std::vector<Listener> listeners_;
};

} // namespace platform::sqlite
