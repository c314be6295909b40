#include "SQLiteQuery.h"

#include "RowStore.h"
#include "SqlScan.h"
#include "Connection.h"
#include "Statement.h"

#include <sqlite3.h>

#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <list>
#include <unordered_map>
#include <unordered_set>

using platform::sqlite::Statement;
using platform::sqlite::StorageClass;
using namespace platform::sqlscan;

namespace {

TRecord ReadRecord(const Statement& st) {
    const int n = st.ColumnCount();
    TRecord r(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        r[static_cast<size_t>(i)] = ColumnFieldValue(st, i);
    return r;
}

// The field type of a declared column type, by the library's affinity rules, with the names
// the class library knows in front.
TFieldType TypeOfDecl(const QString& decl, int* size) {
    *size = 0;
    const QString t = decl.trimmed().toUpper();
    static const QRegularExpression sizeRe(QStringLiteral("\\(\\s*(\\d+)"));
    const auto m = sizeRe.match(t);
    if (m.hasMatch())
        *size = m.captured(1).toInt();
    if (t.isEmpty())
        return ftUnknown;
    if (t.contains("BOOL"))
        return ftBoolean;
    if (t.startsWith("DATETIME") || t.startsWith("TIMESTAMP"))
        return ftDateTime;
    if (t.startsWith("DATE"))
        return ftDate;
    if (t.startsWith("TIME"))
        return ftTime;
    if (t.contains("INT")) {
        if (t == "INTEGER" || t == "INT" || t == "MEDIUMINT")
            return ftInteger;
        if (t == "SMALLINT" || t == "TINYINT")
            return ftSmallint;
        return ftLargeint;
    }
    if (t.contains("CHAR") || t.contains("CLOB") || t.contains("TEXT"))
        return ftString;
    if (t.contains("BLOB"))
        return ftBlob;
    if (t.contains("REAL") || t.contains("FLOA") || t.contains("DOUB"))
        return ftFloat;
    if (t.contains("CURRENCY") || t.contains("MONEY"))
        return ftCurrency;
    return ftFloat;
}

// What a keyset was read from: the statement of its keys, the values bound to it, and the
// state of the database then. A keyset read again from the same statement and values on a
// database in the same state has the same keys.
struct TKeysetSource {
    QString sql;
    std::vector<TFieldValue> values;
    // PRAGMA data_version (changes committed by other connections), PRAGMA schema_version,
    // and the rows this connection changed since it opened.
    int64_t dataVersion = 0;
    int64_t schemaVersion = 0;
    int64_t totalChanges = 0;

    bool operator==(const TKeysetSource& other) const {
        return sql == other.sql && values == other.values && dataVersion == other.dataVersion &&
               schemaVersion == other.schemaVersion && totalChanges == other.totalChanges;
    }
};

void ReadDatabaseState(platform::sqlite::Connection& connection, TKeysetSource& source) {
    // Two plain pragmas: far quicker to prepare than one select of their table forms.
    Statement data(connection, QStringLiteral("PRAGMA data_version"));
    if (data.Step())
        source.dataVersion = data.ColumnInt64(0);
    Statement schema(connection, QStringLiteral("PRAGMA schema_version"));
    if (schema.Step())
        source.schemaVersion = schema.ColumnInt64(0);
    source.totalChanges = sqlite3_total_changes64(connection.CheckedHandle());
}

// True when the statement calls no function (an identifier before a parenthesis that is no
// keyword): then it reads the same records from a database that has not changed. Functions
// such as the time of day or random numbers would not.
bool CallsNoFunction(const QString& sql) {
    static const QStringList kBeforeParenthesis = {
        QStringLiteral("WHERE"),  QStringLiteral("AND"),     QStringLiteral("OR"),   QStringLiteral("NOT"),
        QStringLiteral("IN"),     QStringLiteral("EXISTS"),  QStringLiteral("ON"),   QStringLiteral("FROM"),
        QStringLiteral("SELECT"), QStringLiteral("BY"),      QStringLiteral("AS"),   QStringLiteral("VALUES"),
        QStringLiteral("USING"),  QStringLiteral("JOIN"),    QStringLiteral("WHEN"), QStringLiteral("THEN"),
        QStringLiteral("ELSE"),   QStringLiteral("CASE"),    QStringLiteral("LIKE"), QStringLiteral("IS"),
        QStringLiteral("HAVING"), QStringLiteral("BETWEEN"), QStringLiteral("ALL"),  QStringLiteral("ANY")};
    const auto isWordChar = [](QChar c) {
        return c.isLetterOrNumber() || c == '_' || c == '$' || c == ':' || c == '@';
    };
    // The word before the next parenthesis, blanks and comments between.
    QString last;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            i = PastQuoted(sql, i);
            last.clear();
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            i += 2;
            while (i + 1 < n && !(sql[i] == '*' && sql[i + 1] == '/'))
                ++i;
            i += 2;
        } else if (isWordChar(c)) {
            const qsizetype from = i;
            while (i < n && isWordChar(sql[i]))
                ++i;
            last = sql.mid(from, i - from);
        } else if (c.isSpace()) {
            ++i;
        } else {
            if (c == '(' && !last.isEmpty() && (last.front().isLetter() || last.front() == '_') &&
                !kBeforeParenthesis.contains(last.toUpper()))
                return false;
            last.clear();
            ++i;
        }
    }
    return true;
}

// Records keyed by rowid: the rowids of the query's order in memory, the records read by page
// through one prepared statement (a page at a time) into a bounded cache, records changed in
// memory kept aside.
//
// The keys may be read in two steps: the first ones when the query opens, with the number of
// records counted, and the rest by the kept statement of the keys the first time a record, key
// or bookmark beyond them is asked for. When the table changed in between so that the statement
// no longer reads the first keys in their places and the number counted, the keys read first
// keep their places, the rest follow as the table has them then, no more than were counted, and
// places left over hold records gone (read as NULLs, as a record deleted after the opening).
class TKeysetRowStore : public TRowStore {
public:
    TKeysetRowStore(Statement rowStatement, std::vector<int64_t> keys, int fieldCount, int pageSize,
                    int pages, TKeysetSource source)
        : row_(std::move(rowStatement)), keys_(std::move(keys)), fieldCount_(fieldCount),
          pageSize_(std::max(1, pageSize)), maxPages_(std::max(1, pages)), source_(std::move(source)) {}

    // The keys after the first ones are read later by keyStatement (reset, its values bound);
    // count is the number of records counted when the first keys were read.
    void SetPendingKeys(Statement keyStatement, int count) {
        pending_ = std::make_unique<Statement>(std::move(keyStatement));
        counted_ = count;
    }

    // True when the records are still those read: none changed, inserted or deleted in memory.
    bool AsRead() const { return aside_.empty() && !reshaped_; }
    const TKeysetSource& Source() const { return source_; }

    int Count() const override { return pending_ ? counted_ : static_cast<int>(keys_.size()); }
    int64_t Key(int index) const override {
        NeedKeys(index);
        return keys_.at(static_cast<size_t>(index));
    }
    int Find(int64_t key) const override {
        auto it = std::find(keys_.begin(), keys_.end(), key);
        if (it == keys_.end() && pending_) {
            const size_t known = keys_.size();
            ReadPendingKeys();
            it = std::find(keys_.begin() + static_cast<std::ptrdiff_t>(known), keys_.end(), key);
        }
        return it == keys_.end() ? -1 : static_cast<int>(it - keys_.begin());
    }

    TFieldValue Value(int index, int field) override {
        const TRecord& r = RecordRef(index);
        if (field < 0 || static_cast<size_t>(field) >= r.size())
            return TFieldValue();
        return r[static_cast<size_t>(field)];
    }
    TRecord Record(int index) override { return RecordRef(index); }

    void Update(int index, TRecord record) override {
        NeedKeys(index);
        aside_[keys_.at(static_cast<size_t>(index))] = std::move(record);
    }
    int Insert(int index, TRecord record) override {
        if (pending_)
            ReadPendingKeys();
        index = std::clamp(index, 0, Count());
        const int64_t key = nextInsertKey_--;
        keys_.insert(keys_.begin() + index, key);
        aside_[key] = std::move(record);
        reshaped_ = true;
        DropCache();
        return index;
    }
    void Remove(int index) override {
        if (pending_)
            ReadPendingKeys();
        aside_.erase(keys_.at(static_cast<size_t>(index)));
        keys_.erase(keys_.begin() + index);
        reshaped_ = true;
        DropCache();
    }
    void Clear() override {
        pending_.reset();
        keys_.clear();
        aside_.clear();
        reshaped_ = true;
        DropCache();
    }
    bool KeysSurviveRefresh() const override { return true; }

private:
    struct Page {
        std::vector<TRecord> rows;
        std::list<int>::iterator lru;
    };

    // The keys up to index are in memory (an index beyond the records stays beyond them).
    void NeedKeys(int index) const {
        if (pending_ && index >= static_cast<int>(keys_.size()))
            ReadPendingKeys();
    }

    void ReadPendingKeys() const {
        std::vector<int64_t> all;
        all.reserve(static_cast<size_t>(counted_));
        pending_->Reset();
        while (pending_->Step())
            all.push_back(pending_->ColumnInt64(0));
        pending_->Reset();
        const size_t counted = static_cast<size_t>(counted_);
        if (all.size() == counted && counted >= keys_.size() &&
            std::equal(keys_.begin(), keys_.end(), all.begin())) {
            keys_ = std::move(all);
        } else {
            std::unordered_set<int64_t> placed(keys_.begin(), keys_.end());
            for (const int64_t key : all) {
                if (keys_.size() >= counted)
                    break;
                if (placed.insert(key).second)
                    keys_.push_back(key);
            }
            while (keys_.size() < counted)
                keys_.push_back(nextInsertKey_--);
        }
        pending_.reset();
    }

    const TRecord& RecordRef(int index) {
        NeedKeys(index);
        const int64_t key = keys_.at(static_cast<size_t>(index));
        if (!aside_.empty()) {
            auto a = aside_.find(key);
            if (a != aside_.end())
                return a->second;
        }
        const int page = index / pageSize_;
        Page* p = nullptr;
        if (lastPage_ == page && lastPageData_) {
            p = lastPageData_;
        } else {
            auto it = cache_.find(page);
            if (it == cache_.end())
                p = &LoadPage(page);
            else {
                p = &it->second;
                lru_.splice(lru_.begin(), lru_, p->lru);
            }
            lastPage_ = page;
            lastPageData_ = p;
        }
        return p->rows.at(static_cast<size_t>(index - page * pageSize_));
    }

    Page& LoadPage(int page) {
        const int from = page * pageSize_;
        const int to = std::min(Count(), from + pageSize_);
        NeedKeys(to - 1);
        while (static_cast<int>(cache_.size()) >= maxPages_) {
            const int victim = lru_.back();
            lru_.pop_back();
            cache_.erase(victim);
        }
        Page p;
        // One statement for the whole page, so that the rows are read under one read lock.
        int bound = 0;
        for (int i = from; i < to; ++i) {
            const int64_t key = keys_[static_cast<size_t>(i)];
            if (key >= 0)
                row_.BindInt64(++bound, key);
        }
        for (int b = bound + 1; b <= pageSize_; ++b)
            row_.BindNull(b);
        std::unordered_map<int64_t, TRecord> read;
        read.reserve(static_cast<size_t>(bound));
        if (bound > 0) {
            while (row_.Step()) {
                TRecord r(static_cast<size_t>(fieldCount_));
                for (int c = 0; c < fieldCount_; ++c)
                    r[static_cast<size_t>(c)] = ColumnFieldValue(row_, c + 1);
                read.emplace(row_.ColumnInt64(0), std::move(r));
            }
        }
        row_.Reset();
        p.rows.reserve(static_cast<size_t>(to - from));
        for (int i = from; i < to; ++i) {
            auto it = read.find(keys_[static_cast<size_t>(i)]);
            if (it != read.end())
                p.rows.push_back(std::move(it->second));
            else // inserted in memory (read from aside_) or gone from the table
                p.rows.emplace_back(static_cast<size_t>(fieldCount_));
        }
        lru_.push_front(page);
        p.lru = lru_.begin();
        auto [it, inserted] = cache_.emplace(page, std::move(p));
        (void)inserted;
        return it->second;
    }

    void DropCache() {
        cache_.clear();
        lru_.clear();
        lastPage_ = -1;
        lastPageData_ = nullptr;
    }

    Statement row_;
    mutable std::vector<int64_t> keys_;
    // The statement of the keys not read yet, and the number of records counted.
    mutable std::unique_ptr<Statement> pending_;
    int counted_ = 0;
    int fieldCount_;
    int pageSize_;
    int maxPages_;
    std::unordered_map<int64_t, TRecord> aside_;
    mutable int64_t nextInsertKey_ = -1;
    std::unordered_map<int, Page> cache_;
    std::list<int> lru_;
    int lastPage_ = -1;
    Page* lastPageData_ = nullptr;
    TKeysetSource source_;
    bool reshaped_ = false;
};

} // namespace

// Follows the master data set of a detail query.
class TSQLiteQuery::MasterLink : public TDataLink {
public:
    explicit MasterLink(TSQLiteQuery* owner) : owner_(owner) {}
    void ActiveChanged() override {
        if (Active())
            owner_->MasterChanged();
    }
    void DataSetChanged() override { owner_->MasterChanged(); }
    void DataSetScrolled(int) override { owner_->MasterChanged(); }

private:
    TSQLiteQuery* owner_;
};

TSQLiteQuery::TSQLiteQuery(platform::sqlite::Connection* connection) {
    SetConnection(connection);
}

TSQLiteQuery::~TSQLiteQuery() {
    master_.reset();
    execStatements_.clear();
    try {
        Close();
    } catch (...) {
    }
    if (connection_ && closeListener_)
        connection_->RemoveCloseListener(closeListener_);
}

void TSQLiteQuery::WatchConnection(platform::sqlite::Connection* connection) {
    if (connection_ && closeListener_)
        connection_->RemoveCloseListener(closeListener_);
    closeListener_ = 0;
    connection_ = connection;
    if (connection_)
        closeListener_ = connection_->AddCloseListener(
            [this] {
                execStatements_.clear();
                Close();
            },
            [this] {
                connection_ = nullptr;
                closeListener_ = 0;
            });
}

void TSQLiteQuery::SetConnection(platform::sqlite::Connection* connection) {
    if (connection == connection_)
        return;
    Close();
    execStatements_.clear();
    WatchConnection(connection);
}

void TSQLiteQuery::SetSQL(const QString& sql) {
    Close();
    execStatements_.clear();
    sql_ = sql;
    TParams fresh;
    for (const QString& name : TParams::ParseNames(sql)) {
        TParam* old = params_.FindParam(name);
        TParam* p = fresh.CreateParam(old ? old->DataType() : ftUnknown, name);
        if (old)
            p->SetValue(old->Value());
    }
    params_.Clear();
    for (int i = 0; i < fresh.Count(); ++i) {
        TParam* p = params_.CreateParam(fresh[i]->DataType(), fresh[i]->Name());
        p->SetValue(fresh[i]->Value());
    }
}

TDataSource* TSQLiteQuery::MasterSource() const {
    return master_ ? master_->DataSource() : nullptr;
}

void TSQLiteQuery::SetMasterSource(TDataSource* source) {
    if (source == MasterSource())
        return;
    if (!source) {
        master_.reset();
        return;
    }
    if (source->DataSet() == this)
        throw EDatabaseError("A data set cannot be its own master");
    if (!master_)
        master_ = std::make_unique<MasterLink>(this);
    master_->SetDataSource(source);
}

void TSQLiteQuery::SetKeysetTable(const QString& table) {
    if (table == keysetTable_)
        return;
    Close();
    keysetTable_ = table;
}

void TSQLiteQuery::SetKeysetCache(int pageSize, int pages) {
    pageSize_ = std::max(1, pageSize);
    pages_ = std::max(1, pages);
}

void TSQLiteQuery::EnsureConnected() {
    if (!connection_)
        throw EDatabaseError((Name.isEmpty() ? QString() : Name + ": ") + "Missing connection");
    if (!connection_->IsOpen())
        connection_->Open();
}

void TSQLiteQuery::TakeMasterValues() {
    TDataSet* master = master_ ? master_->DataSet() : nullptr;
    if (!master)
        return;
    for (int i = 0; i < params_.Count(); ++i) {
        TParam* p = params_[i];
        TField* f = master->FindField(p->Name());
        if (!f)
            continue;
        if (master->Active() && !master->IsEmpty())
            p->SetValue(f->Value());
        else
            p->Clear();
    }
}

void TSQLiteQuery::MasterChanged() {
    if (!Active() || !master_)
        return;
    DisableControls();
    try {
        Close();
        Open();
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

std::vector<TFieldValue> TSQLiteQuery::ParamValues(const Statement& st,
                                                   const TSqlCondition* condition) const {
    const int n = st.ParameterCount();
    std::vector<TFieldValue> values;
    values.reserve(static_cast<size_t>(n));
    int nameless = 0;
    for (int i = 1; i <= n; ++i) {
        const QString& name = st.ParameterName(i);
        const TFieldValue* value = nullptr;
        if (name.isEmpty()) {
            if (nameless >= params_.Count())
                throw EDatabaseError("Parameter " + QString::number(i) + " has no value");
            value = &params_[nameless++]->Value();
        } else {
            // Parameter names are unique: one in the statement's place is the one to find.
            const TParam* p = nullptr;
            if (i <= params_.Count()) {
                const QString& placed = params_[i - 1]->Name();
                if (placed == name || placed.compare(name, Qt::CaseInsensitive) == 0)
                    p = params_[i - 1];
            }
            if (!p)
                p = params_.FindParam(name);
            if (condition) {
                for (const auto& [filterName, filterValue] : condition->Values) {
                    const QStringView bare =
                        filterName.startsWith(':') ? QStringView(filterName).mid(1) : QStringView(filterName);
                    if (bare.compare(name, Qt::CaseInsensitive) != 0)
                        continue;
                    if (p)
                        throw EDatabaseError((Name.isEmpty() ? QString() : Name + ": ") + "Parameter '" +
                                             name + "' is named both by the query and by its filter");
                    value = &filterValue;
                    break;
                }
            }
            if (!value && p)
                value = &p->Value();
            if (!value)
                throw EDatabaseError((Name.isEmpty() ? QString() : Name + ": ") + "Parameter '" + name +
                                     "' not found");
        }
        values.push_back(*value);
    }
    return values;
}

TFieldValue ColumnFieldValue(const Statement& st, int column) {
    switch (st.ColumnType(column)) {
    case StorageClass::Integer:
        return TFieldValue::FromInteger(st.ColumnInt64(column));
    case StorageClass::Float:
        return TFieldValue::FromFloat(st.ColumnDouble(column));
    case StorageClass::Text:
        return TFieldValue::FromUtf8(st.ColumnBytes(column));
    case StorageClass::Blob:
        return TFieldValue::FromBlob(st.ColumnBytes(column));
    case StorageClass::Null:
        break;
    }
    return TFieldValue();
}

void BindFieldValue(Statement& statement, int index, const TFieldValue& value, bool borrowed) {
    switch (value.kind()) {
    case TFieldValue::vkNull:
        statement.BindNull(index);
        break;
    case TFieldValue::vkInteger:
        statement.BindInt64(index, value.Integer());
        break;
    case TFieldValue::vkFloat:
        statement.BindDouble(index, value.Float());
        break;
    case TFieldValue::vkText:
        if (borrowed)
            statement.BindUtf8Borrowed(index, value.Bytes());
        else
            statement.BindUtf8(index, value.Bytes());
        break;
    case TFieldValue::vkBlob:
        if (borrowed)
            statement.BindBlobBorrowed(index, value.Bytes());
        else
            statement.BindBlob(index, value.Bytes());
        break;
    }
}

void TSQLiteQuery::BindValues(Statement& st, const std::vector<TFieldValue>& values, bool borrowed) {
    for (size_t index = 0; index < values.size(); ++index)
        BindFieldValue(st, static_cast<int>(index) + 1, values[index], borrowed);
}

void TSQLiteQuery::ExecuteWithParams(Statement& st) const {
    // The values share their bytes with Params: bound where they are for this run, as large
    // texts are not copied once more, and let go before the values are.
    const std::vector<TFieldValue> values = ParamValues(st, nullptr);
    try {
        BindValues(st, values, true);
        st.Execute();
    } catch (...) {
        st.ClearBindings();
        throw;
    }
    st.ClearBindings();
}

bool TSQLiteQuery::FiltersInStatement() const {
    if (keysetTable_.isEmpty())
        return false;
    for (const TopLevelScan::Word& w : ScanTopLevel(sql_).words) {
        static const QStringList kAfterWhere = {QStringLiteral("LIMIT"),  QStringLiteral("GROUP"),
                                                QStringLiteral("HAVING"), QStringLiteral("WINDOW"),
                                                QStringLiteral("UNION"),  QStringLiteral("INTERSECT"),
                                                QStringLiteral("EXCEPT")};
        if (kAfterWhere.contains(w.upper))
            return false;
    }
    return true;
}

QString TSQLiteQuery::KeysetStatement(const TSqlCondition* condition) const {
    QString table, rest;
    if (!SplitSelectAll(sql_, &table, &rest) || table.compare(keysetTable_, Qt::CaseInsensitive) != 0)
        throw EDatabaseError((Name.isEmpty() ? QString() : Name + ": ") +
                             "A keyset query must read select * from " + keysetTable_ + ": " + sql_);
    if (condition) {
        if (ScanTopLevel(condition->Where).nameless)
            throw EDatabaseError((Name.isEmpty() ? QString() : Name + ": ") +
                                 "The SQL form of a filter must name its parameters: " + condition->Where);
        rest = WithCondition(rest, condition->Where);
    }
    return "SELECT rowid FROM " + QuoteIdentifier(keysetTable_) + rest;
}

// What the records of a query that fetches them all were read from.
struct TSQLiteQuery::ReadSource {
    TKeysetSource source;
};

std::unique_ptr<TRowStore> TSQLiteQuery::InternalRefresh() {
    // Records fetched from a statement, values and database that are as they were when they
    // were read, and not changed in memory since, would be read again as they are: they stay.
    if (keysetTable_.isEmpty() && readFrom_ && connection_ && connection_->IsOpen()) {
        TakeMasterValues();
        TKeysetSource now;
        now.sql = sql_;
        Statement st(*connection_, sql_);
        now.values = ParamValues(st, nullptr);
        ReadDatabaseState(*connection_, now);
        if (now == readFrom_->source)
            return nullptr;
    }
    // A keyset whose statement, values and database are as they were when it was read would be
    // read again as it is: it stays, with its cached records.
    if (!keysetTable_.isEmpty() && connection_ && connection_->IsOpen()) {
        if (auto* keyset = dynamic_cast<TKeysetRowStore*>(Store()); keyset && keyset->AsRead()) {
            TakeMasterValues();
            const TSqlCondition* condition = StatementFilter();
            TKeysetSource now;
            now.sql = KeysetStatement(condition);
            Statement keys(*connection_, now.sql);
            now.values = ParamValues(keys, condition);
            ReadDatabaseState(*connection_, now);
            if (now == keyset->Source())
                return nullptr;
        }
    }
    return InternalOpen();
}

std::optional<std::vector<int64_t>> TSQLiteQuery::KeysThatMayHold(const TField& field, int64_t value) const {
    if (keysetTable_.isEmpty() || !connection_ || !connection_->IsOpen() || !IsIntegerType(field.DataType()))
        return std::nullopt;
    // Records changed in memory, or a table changed since the keys were read, are compared
    // one by one as they are.
    auto* keyset = dynamic_cast<TKeysetRowStore*>(Store());
    if (!keyset || !keyset->AsRead())
        return std::nullopt;
    TKeysetSource now = keyset->Source();
    ReadDatabaseState(*connection_, now);
    if (!(now == keyset->Source()))
        return std::nullopt;
    // The column's values equal to it (an integral real too), and every text or BLOB, which
    // sort above all numbers and may still compare equal as the record shows them; through the
    // column's index where it has one.
    const QString column = QuoteIdentifier(field.FieldName());
    Statement st(*connection_, "SELECT rowid FROM " + QuoteIdentifier(keysetTable_) + " WHERE " + column +
                                   " = ?1 OR " + column + " > 9223372036854775807");
    st.BindInt64(1, value);
    std::vector<int64_t> keys;
    while (st.Step())
        keys.push_back(st.ColumnInt64(0));
    return keys;
}

std::unique_ptr<TRowStore> TSQLiteQuery::InternalOpen() {
    EnsureConnected();
    TakeMasterValues();

    auto makeFields = [this](const Statement& st) {
        const int n = st.ColumnCount();
        bool same = DataFieldCount() == n;
        std::vector<std::pair<TFieldType, int>> types;
        for (int i = 0; i < n; ++i) {
            int size = 0;
            const TFieldType t = TypeOfDecl(st.ColumnDeclType(i), &size);
            types.emplace_back(t, size);
            if (same) {
                TField* f = Fields()[i];
                same = f->FieldName() == st.ColumnName(i) && f->DataType() == t && f->Size() == size;
            }
        }
        if (same)
            return;
        Fields().Clear();
        for (int i = 0; i < n; ++i)
            Fields().Add(this, st.ColumnName(i), types[static_cast<size_t>(i)].first,
                         types[static_cast<size_t>(i)].second);
    };

    if (keysetTable_.isEmpty()) {
        readFrom_.reset();
        Statement st(*connection_, sql_);
        if (st.ColumnCount() == 0)
            throw EDatabaseError((Name.isEmpty() ? QString() : Name + ": ") +
                                 "The statement returns no records: " + sql_);
        auto source = std::make_unique<ReadSource>();
        source->source.sql = sql_;
        source->source.values = ParamValues(st, nullptr);
        BindValues(st, source->source.values);
        const bool keepable = CallsNoFunction(sql_);
        // As for the keys: the state taken before the records are read.
        if (keepable)
            ReadDatabaseState(*connection_, source->source);
        // The columns as the first step finds them: a statement kept prepared from before a
        // change of the schema by another connection is prepared anew by that step.
        bool row = st.Step();
        makeFields(st);
        auto store = std::make_unique<TMemoryRowStore>();
        for (; row; row = st.Step())
            store->Add(ReadRecord(st));
        if (keepable)
            readFrom_ = std::move(source);
        return store;
    }

    // Keyset mode: "select * from <table> <rest>" read as "SELECT rowid FROM <table> <rest>".
    const QString quoted = QuoteIdentifier(keysetTable_);
    const TSqlCondition* condition = StatementFilter();
    TKeysetSource source;
    source.sql = KeysetStatement(condition);
    Statement keys(*connection_, source.sql);
    source.values = ParamValues(keys, condition);
    BindValues(keys, source.values);
    // The state is taken before the keys are read: a change in between makes it look older
    // than the keys, never newer.
    ReadDatabaseState(*connection_, source);
    // A statement whose where clause alone selects its rows reads at first only the keys of
    // the first page, and counts the rest; the others are read when needed.
    const bool inSteps = FiltersInStatement();
    const size_t firstKeys = inSteps ? static_cast<size_t>(pageSize_) : std::numeric_limits<size_t>::max();
    std::vector<int64_t> rowids;
    bool more = false;
    while (keys.Step()) {
        if (rowids.size() == firstKeys) {
            more = true;
            break;
        }
        rowids.push_back(keys.ColumnInt64(0));
    }
    keys.Reset();
    int counted = 0;
    if (more) {
        const QString rest = source.sql.mid(QStringLiteral("SELECT rowid FROM ").size() + quoted.size());
        Statement count(*connection_, "SELECT count(*) FROM " + quoted + WithoutOrder(rest));
        BindValues(count, ParamValues(count, condition));
        counted = count.Step() ? static_cast<int>(count.ColumnInt64(0)) : 0;
        count.Reset();
        if (counted <= static_cast<int>(rowids.size())) {
            // The table changed between the two readings: all keys now.
            rowids.clear();
            while (keys.Step())
                rowids.push_back(keys.ColumnInt64(0));
            keys.Reset();
            more = false;
        }
    }
    // Stepped once (no rowid given, no row) for the columns as they are now, as above.
    Statement fields(*connection_, "SELECT * FROM " + quoted + " WHERE rowid = ?1");
    fields.Step();
    makeFields(fields);
    const int fieldCount = fields.ColumnCount();
    QString list;
    for (int i = 1; i <= pageSize_; ++i)
        list += (i > 1 ? ",?" : "?") + QString::number(i);
    Statement page(*connection_, "SELECT rowid, * FROM " + quoted + " WHERE rowid IN (" + list + ")");
    auto store = std::make_unique<TKeysetRowStore>(std::move(page), std::move(rowids), fieldCount, pageSize_,
                                                   pages_, std::move(source));
    if (more)
        store->SetPendingKeys(std::move(keys), counted);
    return store;
}

void TSQLiteQuery::InternalClose() {
    readFrom_.reset();
}

void TSQLiteQuery::InternalChanged() {
    // Records changed in memory are not what the statement reads.
    readFrom_.reset();
}

void TSQLiteQuery::ExecSQL() {
    EnsureConnected();
    // The first statement is kept prepared; later statements of the text may depend on what
    // earlier ones create, so they are prepared when their turn comes.
    if (execStatements_.empty()) {
        if (IsBlankSql(sql_))
            throw EDatabaseError((Name.isEmpty() ? QString() : Name + ": ") + "No statement to execute");
        execStatements_.push_back(std::make_unique<Statement>(*connection_, sql_));
    }
    rowsAffected_ = 0;
    QString rest;
    for (size_t i = 0; i < execStatements_.size(); ++i) {
        Statement& st = *execStatements_[i];
        st.Reset();
        ExecuteWithParams(st);
        st.Reset();
        rowsAffected_ = connection_->Changes();
        rest = st.Tail();
    }
    // Further statements of the text: prepared and run one by one, not kept.
    while (!IsBlankSql(rest)) {
        Statement st(*connection_, rest);
        rest = st.Tail();
        ExecuteWithParams(st);
        rowsAffected_ = connection_->Changes();
    }
}
