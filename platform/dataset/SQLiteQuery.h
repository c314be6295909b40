#pragma once
// A query data set over an SQLite connection.
//
// Fields are made from the result columns when the query opens; their types come from the
// declared column types by SQLite's affinity rules (a type naming "INT" is ftLargeint with
// "INTEGER" giving ftInteger; "CHAR", "CLOB", "TEXT" ftString; "BLOB" or none declared ftBlob;
// "REAL", "FLOA", "DOUB" ftFloat; "BOOL" ftBoolean; "DATE"/"TIME" ftDateTime; other declared
// types ftFloat) and, for expression columns without a declared type, ftUnknown (values keep
// their storage class). Column values are kept with their storage class as read.
//
// Parameters: setting the SQL makes one parameter per ":name" in order of first appearance,
// keeping the values of parameters of the same name; Params().Clear() and CreateParam may
// rebuild them. Every named parameter of the statement must exist in Params when it runs.
//
// Edit, Insert, Post and Delete change the fetched records in memory only; the programs write
// to the database through their own statements and then refresh.
//
// Master-detail: with a MasterSource, every parameter named like a field of the master data
// set takes that field's value (NULL while the master is closed or empty) when the query
// opens, and an open query reopens whenever the master scrolls, opens or changes (not while
// the master's controls are disabled: then once they are enabled again).
//
// Keyset mode (SetKeysetTable): for large tables the query keeps only the rowids of its
// records and reads the records in pages through one prepared statement into a bounded cache.
// The SQL must then read "select * from <table> [where ...] [order by ...]"; opening runs
// "SELECT rowid FROM <table> <the rest>" with the same parameters. Records edited, inserted
// or deleted in memory are kept aside from the cache. A record deleted from the table after
// the query opened reads as NULLs until Refresh.
//
// When the where clause alone selects the rows (FiltersInStatement), opening reads only the
// keys of the first page and counts the rest with "SELECT count(*)"; the rest of
// the keys is read by the same statement when a record, key or bookmark beyond the first ones
// is first needed. Should the table have changed in between so that the statement no longer
// reads the first keys and the number counted, the first keys keep their places, the rest
// follow as the table then has them, no more than were counted, and places left over hold
// records gone (NULLs) until Refresh.
//
// Refresh of a keyset query keeps its keys and cached records when they would be read again
// as they are: no record was changed, inserted or deleted in memory, the statement and the
// values bound to it are the same, no other connection committed a change to the database
// (PRAGMA data_version), its schema is the same, and this connection changed no row since.
//
// A keyset query applies the SQL form of its filter (TDataSetFilter::Sql) in that statement
// (unless the statement limits, groups or combines its rows: see FiltersInStatement):
// the condition joins the statement's own where clause ("... WHERE (<own>) AND (<filter>)"),
// its parameters are bound from the filter's values, and only the records it selects are kept.
// A parameter named both by the query and by the filter is refused when the query opens.

#include "DataSet.h"
#include "DataSource.h"
#include "Params.h"

#include <memory>

namespace platform::sqlite {
class Connection;
class Statement;
} // namespace platform::sqlite

// Binds value to the statement's parameter of that 1-based index with the value's storage
// class (text as UTF-8 text, a BLOB as a BLOB). Borrowed, text and BLOB bytes are bound where
// they are: value must then outlive the binding (see Statement::BindUtf8Borrowed).
void BindFieldValue(platform::sqlite::Statement& statement, int index, const TFieldValue& value,
                    bool borrowed = false);
// The value of the statement's column (0-based) in the current row, with its storage class.
TFieldValue ColumnFieldValue(const platform::sqlite::Statement& statement, int column);

class TSQLiteQuery : public TDataSet {
public:
    explicit TSQLiteQuery(platform::sqlite::Connection* connection = nullptr);
    ~TSQLiteQuery() override;

    // The connection; an open query closes when its connection closes, and forgets it when
    // the connection object is destroyed. Opening or executing on a closed connection that
    // was open before opens it again.
    platform::sqlite::Connection* Connection() const { return connection_; }
    void SetConnection(platform::sqlite::Connection* connection);

    // The statement text. Setting it closes the query and rebuilds the parameters.
    const QString& SQL() const { return sql_; }
    void SetSQL(const QString& sql);

    TParams& Params() { return params_; }
    const TParams& Params() const { return params_; }
    // EDatabaseError when missing.
    TParam* ParamByName(const QString& name) const { return params_.ParamByName(name); }

    // Runs the statement text (one or more statements, each bound from Params) without
    // opening the query. RowsAffected: rows changed by the last statement run.
    void ExecSQL();
    int RowsAffected() const { return rowsAffected_; }

    // The master data set's source for master-detail; nullptr for none.
    TDataSource* MasterSource() const;
    void SetMasterSource(TDataSource* source);

    // Keyset mode: the table whose rowids key the records; empty (the default) fetches every
    // record into memory when the query opens.
    const QString& KeysetTable() const { return keysetTable_; }
    void SetKeysetTable(const QString& table);
    // Records per page and pages kept by the keyset cache (defaults 32 and 128). The query
    // opens with the keys of the first page (see keyset mode above).
    void SetKeysetCache(int pageSize, int pages);

    // True in keyset mode when the statement has no clause that works on the rows its where
    // clause selects (LIMIT, GROUP BY, HAVING, WINDOW, compound selects): the predicate judges
    // the rows such a statement returns.
    bool FiltersInStatement() const override;

protected:
    std::unique_ptr<TRowStore> InternalOpen() override;
    // In keyset mode the keys stay when they would be read as they are (see Refresh); so do
    // the records of a query that fetches them all.
    std::unique_ptr<TRowStore> InternalRefresh() override;
    void InternalClose() override;
    void InternalChanged() override;
    // In keyset mode, for an integer field: the records whose column holds the value or a value
    // of another storage class, asked of the table while it is as the records were read.
    std::optional<std::vector<int64_t>> KeysThatMayHold(const TField& field, int64_t value) const override;

private:
    class MasterLink;
    friend class MasterLink;
    void MasterChanged();
    // The values of the parameters of the statement, in their order, from Params and, for the
    // names it gives, from the filter's condition; and their binding.
    std::vector<TFieldValue> ParamValues(const platform::sqlite::Statement& statement,
                                         const TSqlCondition* condition) const;
    static void BindValues(platform::sqlite::Statement& statement, const std::vector<TFieldValue>& values,
                           bool borrowed = false);
    // Runs a statement that returns no rows with the values of Params, bound without a copy for
    // the run and cleared after it.
    void ExecuteWithParams(platform::sqlite::Statement& statement) const;
    // The statement that reads the keys in keyset mode, with the filter's condition joined.
    QString KeysetStatement(const TSqlCondition* condition) const;
    void TakeMasterValues();
    void EnsureConnected();
    void WatchConnection(platform::sqlite::Connection* connection);

    platform::sqlite::Connection* connection_ = nullptr;
    int closeListener_ = 0;
    QString sql_;
    TParams params_;
    int rowsAffected_ = 0;
    std::unique_ptr<MasterLink> master_;
    QString keysetTable_;
    int pageSize_ = 32;
    int pages_ = 128;
    // What the records were read from, when they were fetched all and would be read the same
    // from the same database (a statement without functions, no record changed in memory).
    struct ReadSource;
    std::unique_ptr<ReadSource> readFrom_;
    // Prepared statements of ExecSQL, kept while the SQL and the connection stay.
    std::vector<std::unique_ptr<platform::sqlite::Statement>> execStatements_;
};

// Leaves a shared work query closed and without its filter however the block that used it ends.
class TQueryResetGuard {
public:
    explicit TQueryResetGuard(TSQLiteQuery& query) : query_(query) {}
    ~TQueryResetGuard() {
        try {
            query_.Close();
            query_.SetFiltered(false);
            query_.SetFilter(TDataSetFilter());
        } catch (...) {
            // Nothing more can be done for a query that cannot even close.
        }
    }
    TQueryResetGuard(const TQueryResetGuard&) = delete;
    TQueryResetGuard& operator=(const TQueryResetGuard&) = delete;

private:
    TSQLiteQuery& query_;
};
