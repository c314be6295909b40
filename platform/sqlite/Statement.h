#pragma once
// A prepared SQLite statement: binding by index or name, stepping, reading columns.
//
// Binding forms:
//   BindText    a QString as UTF-8 TEXT; the empty text is '' (never NULL)
//   BindUtf8    8-bit text bytes as they are, as TEXT; empty is ''
//   BindWide    a QString as a BLOB of its UTF-16LE code units (no BOM, no terminator);
//               the empty text is a zero-length BLOB, never NULL
//   BindBlob    bytes as a BLOB; empty bytes are a zero-length BLOB, never NULL
// Parameter indexes are 1-based as in the library; names may be given with or without their
// prefix character (":id" or "id").

#include "Connection.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

struct sqlite3_stmt;

namespace platform::sqlite {

// The storage class of a column value (the values of the library's SQLITE_INTEGER ...).
enum class StorageClass { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

class Statement {
public:
    // Prepares the first statement of sql (see Tail), or takes the one the connection kept of
    // that text, reset and with no bindings. Raises ESQLiteError, also for a text without any
    // statement.
    Statement(Connection& connection, const QString& sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const QString& Sql() const { return sql_; }
    // What follows the first statement of the text given (further statements, blanks).
    const QString& Tail() const { return tail_; }

    // Parameters.
    int ParameterCount() const;
    // 1-based index of the parameter, 0 when the statement has no such parameter.
    int ParameterIndex(const QString& name) const;
    // The name without its prefix character; empty for a nameless parameter ("?") and for an
    // index out of range.
    const QString& ParameterName(int index) const;

    void BindNull(int index);
    void BindInt64(int index, int64_t value);
    void BindDouble(int index, double value);
    void BindText(int index, const QString& value);
    void BindUtf8(int index, const QByteArray& value);
    void BindWide(int index, const QString& value);
    void BindBlob(int index, const QByteArray& value);
    // BindUtf8 and BindBlob without a copy: the bytes must stay alive and unchanged until the
    // parameter is bound anew, the bindings are cleared or the statement is done with.
    void BindUtf8Borrowed(int index, const QByteArray& value);
    void BindBlobBorrowed(int index, const QByteArray& value);

    // The same by name; raise ESQLiteError (SQLITE_RANGE) when there is no such parameter.
    void BindNull(const QString& name);
    void BindInt64(const QString& name, int64_t value);
    void BindDouble(const QString& name, double value);
    void BindText(const QString& name, const QString& value);
    void BindUtf8(const QString& name, const QByteArray& value);
    void BindWide(const QString& name, const QString& value);
    void BindBlob(const QString& name, const QByteArray& value);

    // Sets every parameter back to NULL.
    void ClearBindings();

    // Runs the statement to its next row: true when a row is ready, false when it is done.
    // Raises ESQLiteError.
    bool Step();
    // Runs a statement that returns no rows to its end (steps until done).
    void Execute();
    // Makes the statement ready to run again; bindings stay.
    void Reset();

    // Columns of the current row (0-based).
    int ColumnCount() const;
    QString ColumnName(int column) const;
    // The declared type of a table column ("INTEGER", "BLOB", ...); empty for expressions.
    QString ColumnDeclType(int column) const;
    // The index of the column of that name (case-insensitive), -1 when none.
    int ColumnIndex(const QString& name) const;

    StorageClass ColumnType(int column) const;
    bool ColumnIsNull(int column) const;
    int64_t ColumnInt64(int column) const;
    double ColumnDouble(int column) const;
    // TEXT decoded from UTF-8 (other classes as the library converts them to text).
    QString ColumnText(int column) const;
    // The column's bytes as they are (TEXT as its UTF-8 bytes, BLOB raw).
    QByteArray ColumnBytes(int column) const;
    // The column's bytes read as UTF-16LE text (an odd last byte is dropped).
    QString ColumnWide(int column) const;

    // The same by name; raise ESQLiteError when there is no such column.
    StorageClass ColumnType(const QString& name) const;
    bool ColumnIsNull(const QString& name) const;
    int64_t ColumnInt64(const QString& name) const;
    double ColumnDouble(const QString& name) const;
    QString ColumnText(const QString& name) const;
    QByteArray ColumnBytes(const QString& name) const;
    QString ColumnWide(const QString& name) const;

    sqlite3_stmt* Handle() const { return stmt_; }

private:
    int CheckedParameter(const QString& name) const;
    int CheckedColumn(const QString& name) const;
    void Check(int rc, const char* what) const;
    void BindUtf8Data(int index, const QByteArray& value, void (*destructor)(void*));
    void BindBlobData(int index, const QByteArray& value, void (*destructor)(void*));
    // Hands the statement back to its connection's cache, or finalizes it.
    void Release() noexcept;

    Connection* connection_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    QString sql_;
    QString tail_;
    // Where the statement goes when it is done; gone once the connection has closed.
    std::weak_ptr<StatementCache> home_;
    uint64_t schemaChanges_ = 0; // the connection's count of schema changes before it was prepared
    // The parameter names by index, read once (empty until then).
    mutable std::vector<QString> parameterNames_;
};

} // namespace platform::sqlite
