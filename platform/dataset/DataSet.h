#pragma once
// The data set: an ordered set of records with a cursor, fields over the active record,
// browse/edit/insert states, a client-side filter, bookmarks and change notification of the
// data sources (and through them the data links) bound to it.
//
// Records are numbered 0 .. RecordCount() - 1 in the order the data set shows them (the
// filter applied); RecNo() is that index plus 1. Navigation follows the usual rules: after
// Open and First the cursor stands on the first record with Bof() true; Next on the last
// record sets Eof() and stays; Prior on the first sets Bof(); in an empty data set both are
// true. Moving the cursor while editing or inserting first posts the record when it was
// modified and cancels it otherwise.
//
// Events: BeforeOpen, AfterOpen (then AfterScroll), BeforeClose, AfterClose, BeforeScroll and
// AfterScroll around every navigation call (also one that cannot move), BeforeEdit, AfterEdit,
// BeforeInsert, OnNewRecord, AfterInsert, BeforePost, AfterPost, BeforeCancel, AfterCancel,
// BeforeDelete, AfterDelete, BeforeRefresh, AfterRefresh. They fire also while the controls
// are disabled; only the data links are held back then.

#include "DataSetError.h"
#include "Field.h"
#include "FieldValue.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TDataSet;
class TDataSource;
class TRowStore;

// The same condition as a filter's predicate in SQL, for data sets that read their records with
// a statement and can apply it there (keyset queries): Where is a condition over the columns
// of the query's table that may name parameters (":name", never "?"); Values gives their
// values by name (without the colon), bound as they are, never spliced into the text.
struct TSqlCondition {
    QString Where;
    std::vector<std::pair<QString, TFieldValue>> Values;
    bool IsEmpty() const { return Where.trimmed().isEmpty(); }
};

// A filter: the predicate, the key that names it, and optionally its SQL form. Predicate and
// SQL form must select the same records.
struct TDataSetFilter {
    std::function<bool(const TDataSet& dataSet)> Predicate;
    QString Key;
    TSqlCondition Sql;
};

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// Options of Locate.
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

// Names a record of a data set for as long as the record exists in it. A bookmark taken on an
// empty data set, or while inserting, is not valid.
struct TBookmark {
    int64_t key = 0;
    bool valid = false;
    bool IsValid() const { return valid; }
    bool operator==(const TBookmark& other) const { return valid == other.valid && key == other.key; }
};

class TDataSet {
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
    using TFilterPredicate = std::function<bool(const TDataSet& dataSet)>;

    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    // Component name (for messages and reports) and a free number for the program.
    QString Name;
    int64_t Tag = 0;

    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeEdit, AfterEdit, BeforeInsert, AfterInsert, OnNewRecord;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeRefresh, AfterRefresh;

    // Opening and closing. Open on an open data set does nothing; Close drops an unposted edit.
    void Open();
    void Close();
    bool Active() const { return state_ != dsInactive; }
    void SetActive(bool value);
    TDataSetState State() const { return state_; }
    // Reads the records anew. Where records keep their identity (keyset queries, memory data
    // sets) the cursor stays on the record that was current when it still exists, else goes
    // to the first; a query that fetches its records stays on the same record number (or the
    // last one). A data set may keep records it knows would be read as they are (keyset
    // queries on a database that has not changed).
    void Refresh();

    // Navigation.
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves up to distance records; returns how many it moved (negative backwards).
    int MoveBy(int distance);
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    // 1-based number of the current record; 0 when the data set is inactive or empty.
    int RecNo() const;
    // Goes to record number value (1-based, clamped to the records there are).
    void SetRecNo(int value);
    // Records shown (the filter applied); 0 while inactive.
    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }

    // Fields of the open data set (query data sets build them when they open).
    TFields& Fields() { return fields_; }
    const TFields& Fields() const { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    // EDatabaseError "<name>: Field 'x' not found" when missing.
    TField* FieldByName(const QString& name) const;
    TField* FindField(const QString& name) const { return fields_.FindField(name); }
    // Adds a lookup field behind the data fields, now when the data set is open and again
    // every time it opens (TField::IsLookup). Lookup fields are not stored with the records.
    void AddLookupField(const QString& name, TFieldType type, int size, const TFieldLookup& lookup);

    // Editing. Edit of an empty data set inserts; Insert puts a new record before the
    // current one, Append after the last; Post stores the record (after asking the data links
    // for their pending values, BeforePost and the required-field check); Cancel drops it;
    // Delete removes the current record (cancels an insert). EDatabaseError for an operation
    // that the state does not allow.
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    // True when a field of the record being edited or inserted was written.
    bool Modified() const { return modified_; }
    // Asks the data links to write their pending values into the record.
    void UpdateRecord();
    // In edit or insert state: UpdateRecord, then Post when modified, else Cancel.
    void CheckBrowseMode();
    // True when the fields may be written in the current state of the data set.
    bool CanModify() const { return !readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }

    // Bookmarks. GotoBookmark raises EDatabaseError "Record not found" for a bookmark whose
    // record is gone or filtered out.
    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& bookmark);
    bool BookmarkValid(const TBookmark& bookmark) const;
    // The bookmark of any record without moving the cursor (recordIndex 0 .. RecordCount() - 1;
    // the record being inserted has none), and the record index a bookmark names now (-1 when
    // its record is gone or filtered out).
    TBookmark BookmarkAt(int recordIndex) const;
    int IndexOfBookmark(const TBookmark& bookmark) const;

    // Goes to the first record whose fields (names separated by ';') hold the values (one
    // value, or a QVariantList of one value per field). Text compares by the options; other
    // values by equality. Returns false and stays when none matches.
    bool Locate(const QString& keyFields, const QVariant& keyValues, TLocateOptions options = 0);

    // Holds back the notifications of the data links while the counter is above 0; the last
    // EnableControls sends one data-set change (or activity change) to them.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // Client-side filter: while Filtered() is true and a predicate is set, records that the
    // predicate refuses are skipped by navigation and RecordCount. The predicate reads the
    // record it is asked about through the data set's fields; it must not move the cursor.
    // key names the filter so that two filters can be compared (FilterKey).
    void SetFilter(TFilterPredicate predicate, const QString& key = QString());
    // The same with the filter's SQL form: a data set that can apply it in its statement
    // (FiltersInStatement) reads only the records it selects and does not ask the predicate
    // about them; the predicate still judges records edited or inserted in memory. Other data
    // sets use the predicate alone. Switching filtering on or off, or setting another filter,
    // while such a data set is filtered in its statement reads its records anew.
    void SetFilter(const TDataSetFilter& filter);
    const TFilterPredicate& Filter() const { return filter_; }
    const QString& FilterKey() const { return filterKey_; }
    // The SQL form of the filter; empty when none was given.
    const TSqlCondition& SqlFilter() const { return sqlFilter_; }
    // True when the data set applies the SQL form of a filter in its statement.
    virtual bool FiltersInStatement() const { return false; }
    void SetFiltered(bool value);
    bool Filtered() const { return filtered_; }

    // Reading any record without moving the cursor (for table models and painting):
    // recordIndex is 0 .. RecordCount() - 1. The record being edited shows its edit buffer.
    // EDatabaseError for an index out of range.
    TFieldValue ValueAt(int recordIndex, int fieldIndex) const;
    // 0-based index of the current record, -1 when there is none.
    int CurrentIndex() const { return (state_ == dsInactive || cur_ < 0) ? -1 : cur_; }

    // While a peek lives, the fields read record recordIndex instead of the current one
    // (writing them raises EDatabaseError); the cursor, the state and the events stay as
    // they are. Peeks nest; do not move the cursor while one lives.
    class TRecordPeek {
    public:
        TRecordPeek(TRecordPeek&& other) noexcept;
        TRecordPeek(const TRecordPeek&) = delete;
        TRecordPeek& operator=(const TRecordPeek&) = delete;
        TRecordPeek& operator=(TRecordPeek&&) = delete;
        ~TRecordPeek();

    private:
        friend class TDataSet;
        TRecordPeek(const TDataSet* dataSet, int savedStoreIndex);
        const TDataSet* dataSet_;
        int saved_;
    };
    TRecordPeek PeekRecord(int recordIndex) const;

    // The data sources bound to this data set (kept by TDataSource).
    const std::vector<TDataSource*>& DataSources() const { return sources_; }

    // For TField: the value of a field of the active record, and its writing.
    TFieldValue ActiveValue(int fieldIndex) const;
    void SetActiveValue(int fieldIndex, const TFieldValue& value);

protected:
    // Subclasses: make the fields (Fields().Add) and return the records. Raise on failure.
    virtual std::unique_ptr<TRowStore> InternalOpen() = 0;
    // After the records were dropped on Close.
    virtual void InternalClose() {}
    // Records read anew for Refresh (the fields stay); nullptr keeps the records there are.
    // The default reads them through InternalOpen.
    virtual std::unique_ptr<TRowStore> InternalRefresh();
    // A new record was made by Insert or Append (before OnNewRecord).
    virtual void InternalInitRecord(TRecord& record) { (void)record; }
    // The record is about to be stored (after BeforePost and the required check).
    virtual void InternalBeforeStore(TRecord& record, bool inserted) {
        (void)record;
        (void)inserted;
    }
    // A record was stored or deleted.
    virtual void InternalChanged() {}
    // For Locate of an integer value in one data field: the store keys of every record that
    // may hold it (more do no harm: each is compared), so that the other records are not read;
    // nullopt (the default) compares every record.
    virtual std::optional<std::vector<int64_t>> KeysThatMayHold(const TField& field, int64_t value) const {
        (void)field;
        (void)value;
        return std::nullopt;
    }

    TRowStore* Store() const { return store_.get(); }
    // The fields stored with the records (the lookup fields stand behind them): what
    // InternalOpen compares with the fields it would make, and the size of a record.
    int DataFieldCount() const;
    // EDatabaseError when the data set is closed.
    void CheckActive() const;
    // Subclasses that change their records while open: drop every record and show store's.
    void ResetStore(std::unique_ptr<TRowStore> store);
    // For InternalOpen and InternalRefresh of a data set that filters in its statement: the
    // condition the records to read must meet; nullptr when filtering does not apply.
    const TSqlCondition* StatementFilter() const;

    // Notification of the data sources and their links.
    enum class TDataEvent {
        ActiveChanged,
        DataSetChanged,
        Scrolled,
        RecordChanged,
        StateChanged,
        LayoutChanged
    };
    void DataEvent(TDataEvent event, int info = 0, TField* field = nullptr);

private:
    friend class TDataSource;
    friend class TField;
    void AttachSource(TDataSource* source);
    void DetachSource(TDataSource* source);

    void CheckNotPeeking() const;
    void CheckCanModify() const;
    void CheckEditing() const;
    int BaseCount() const;
    // Store index of a record index of the stored records (the inserted record not counted).
    int BaseStoreIndex(int baseIndex) const;
    // Resolves a record index to a store index (-2: the record being inserted).
    int ResolveRecord(int recordIndex) const;
    int BaseIndexOfStore(int storeIndex) const;
    TFieldValue ResolvedValue(int resolved, int fieldIndex) const;
    void RebuildVisible();
    bool Accepts(int storeIndex) const;
    void BeginInsert(bool append);
    void SetState(TDataSetState state);
    void Fire(const TDataSetNotifyEvent& event);
    void AfterStoreOpened(std::unique_ptr<TRowStore> store, uint64_t oldLayout);
    void ApplyFilterChange();
    // After a record was stored in a data set filtered in its statement: hides it when the
    // predicate refuses it.
    void HideRefused(int storeIndex);
    void FinishEditing();

    void AddLookupFields();

    TFields fields_;
    struct TLookupDef {
        QString Name;
        TFieldType Type;
        int Size;
        TFieldLookup Lookup;
    };
    std::vector<TLookupDef> lookupDefs_;
    std::unique_ptr<TRowStore> store_;
    TDataSetState state_ = dsInactive;
    int cur_ = -1; // record index of the current record (visible order)
    bool bof_ = true;
    bool eof_ = true;
    bool readOnly_ = false;
    bool modified_ = false;

    // Edit buffer of dsEdit / dsInsert. While inserting, the new record is not in the store
    // yet and shows as record index cur_; editStore_ is the store index of the edited record.
    TRecord editBuffer_;
    int editStore_ = -1;

    // Filter: visible_ lists the store indexes shown when filtering applies.
    // storeFiltered_: the records in the store were read with the SQL form of the filter.
    TFilterPredicate filter_;
    QString filterKey_;
    TSqlCondition sqlFilter_;
    bool storeFiltered_ = false;
    bool filtered_ = false;
    bool useVisible_ = false;
    std::vector<int> visible_;

    // The record the fields read instead of the active one: -1 none, -2 the record being
    // inserted, else a store index.
    mutable int peek_ = -1;

    std::vector<TDataSource*> sources_;
    int disableCount_ = 0;
    bool pendingChange_ = false;
    bool pendingActive_ = false;
    bool pendingLayout_ = false;
};

// Switches the data links of a data set off for the life of the guard (DisableControls, then
// EnableControls). Leaving by an exception keeps that exception: a failure of EnableControls
// then is dropped.
class TControlsDisabled {
public:
    explicit TControlsDisabled(TDataSet& dataSet)
        : dataSet_(dataSet), exceptions_(std::uncaught_exceptions()) {
        dataSet_.DisableControls();
    }
    ~TControlsDisabled() noexcept(false) {
        if (std::uncaught_exceptions() > exceptions_) {
            try {
                dataSet_.EnableControls();
            } catch (...) {
            }
        } else {
            dataSet_.EnableControls();
        }
    }
    TControlsDisabled(const TControlsDisabled&) = delete;
    TControlsDisabled& operator=(const TControlsDisabled&) = delete;

private:
    TDataSet& dataSet_;
    int exceptions_;
};
