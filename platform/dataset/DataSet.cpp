/*
 * Implements a browsable, editable data set over a row store, which a subclass supplies through
 * InternalOpen and InternalRefresh. When a filter predicate is applied locally, a sorted list of
 * the store indexes that pass it (visible_) stands between the cursor and the store; cur_ is
 * always a position in that shown order. Edit and Insert copy values into editBuffer_, and Post
 * writes them back with the store's Insert or Update, keeping the shown list in step. A peek sets
 * peek_ so that field reads come from another record until a guard restores it, and changes are
 * refused meanwhile. Every notification goes through DataEvent to the attached sources; while
 * controls are disabled, notifications are only noted as flags and are replayed as one or two
 * events when the last EnableControls call is made.
 */
#include "DataSet.h"

#include "DataSource.h"
#include "RowStore.h"

#include <algorithm>
#include <utility>

namespace {

// Restores a counter of disabled controls when a block is left.
class TControlsGuard {
public:
    // Each guard adds one to the disable count, so with nested guards the held notifications are
    // released only when the outermost guard ends.
    explicit TControlsGuard(TDataSet& ds) : ds_(ds) { ds_.DisableControls(); }
    ~TControlsGuard() { ds_.EnableControls(); }

private:
    TDataSet& ds_;
};

} // namespace

TDataSet::TDataSet() = default;

// Clears each source's back pointer, so a source that outlives the data set no longer points at
// it.
TDataSet::~TDataSet() {
    for (TDataSource* s : sources_)
        s->dataSet_ = nullptr;
    sources_.clear();
}

// ---------------------------------------------------------------------------------------------
// Checks and helpers

void TDataSet::CheckActive() const {
    // The message is prefixed with the data set's Name when it has one, as in "Orders: Cannot
    // perform this operation on a closed dataset".
    if (state_ == dsInactive)
        throw EDatabaseError((Name.isEmpty() ? QString() : Name + ": ") +
                             "Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckNotPeeking() const {
    // peek_ is -1 when no peek is active; otherwise it holds a store index, or -2 for the record
    // being inserted.
    if (peek_ != -1)
        throw EDatabaseError("The record being read by a peek cannot be changed");
}

void TDataSet::CheckCanModify() const {
    if (!CanModify())
        throw EDatabaseError("Cannot modify a read-only dataset");
}

void TDataSet::CheckEditing() const {
    if (state_ != dsEdit && state_ != dsInsert)
        throw EDatabaseError((Name.isEmpty() ? QString() : Name + ": ") +
                             "Dataset not in edit or insert mode");
}

// Counts the shown records without the one being inserted: the length of the shown list when a
// local filter applies, otherwise the store's count, and 0 with no store.
int TDataSet::BaseCount() const {
    if (!store_)
        return 0;
    return useVisible_ ? static_cast<int>(visible_.size()) : store_->Count();
}

int TDataSet::BaseStoreIndex(int baseIndex) const {
    // With a local filter, at() throws std::out_of_range for a position outside the shown list;
    // unfiltered positions are store indexes as they are.
    return useVisible_ ? visible_.at(static_cast<size_t>(baseIndex)) : baseIndex;
}

// Maps a store index back to its shown position by binary search, because visible_ is kept
// ascending. With visible_ {0,3,7}, store index 7 gives 2 and store index 4 gives -1, because that
// record is hidden.
int TDataSet::BaseIndexOfStore(int storeIndex) const {
    if (storeIndex < 0)
        return -1;
    if (!useVisible_)
        return storeIndex < BaseCount() ? storeIndex : -1;
    auto it = std::lower_bound(visible_.begin(), visible_.end(), storeIndex);
    if (it != visible_.end() && *it == storeIndex)
        return static_cast<int>(it - visible_.begin());
    return -1;
}

// Record indexes count the record being inserted, which sits at position cur_. That position gives
// -2, and later positions move down by one before mapping. Inserting at cur_ 2, record 2 gives -2
// and record 3 maps from base position 2.
int TDataSet::ResolveRecord(int recordIndex) const {
    if (state_ == dsInsert) {
        if (recordIndex == cur_)
            return -2;
        if (recordIndex > cur_)
            --recordIndex;
    }
    return BaseStoreIndex(recordIndex);
}

TFieldValue TDataSet::ResolvedValue(int resolved, int fieldIndex) const {
    // The inserted record, and the stored record under edit, are read from the edit buffer, so a
    // peek sees values that are not yet posted. An unknown field index reads as null.
    if (resolved == -2 || (state_ == dsEdit && resolved == editStore_)) {
        if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= editBuffer_.size())
            return TFieldValue();
        return editBuffer_[static_cast<size_t>(fieldIndex)];
    }
    if (!store_ || resolved < 0)
        return TFieldValue();
    return store_->Value(resolved, fieldIndex);
}

TFieldValue TDataSet::ActiveValue(int fieldIndex) const {
    // An active peek takes precedence over the state, so a filter or a Locate reading fields sees
    // the peeked record even during edit.
    if (peek_ != -1)
        return ResolvedValue(peek_, fieldIndex);
    switch (state_) {
    case dsInactive:
        return TFieldValue();
    case dsEdit:
    case dsInsert:
        if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= editBuffer_.size())
            return TFieldValue();
        return editBuffer_[static_cast<size_t>(fieldIndex)];
    case dsBrowse:
        if (cur_ < 0)
            return TFieldValue();
        return store_->Value(BaseStoreIndex(cur_), fieldIndex);
    }
    return TFieldValue();
}

void TDataSet::SetActiveValue(int fieldIndex, const TFieldValue& value) {
    // Peek is checked before editing, so a filter predicate cannot write fields. Setting modified_
    // is what later makes CheckBrowseMode post the record instead of cancelling it.
    CheckNotPeeking();
    CheckEditing();
    if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= editBuffer_.size())
        throw EDatabaseError("Field index out of range");
    editBuffer_[static_cast<size_t>(fieldIndex)] = value;
    modified_ = true;
    DataEvent(TDataEvent::RecordChanged, 0, fields_[fieldIndex]);
}

TField* TDataSet::FieldByName(const QString& name) const {
    TField* f = fields_.FindField(name);
    if (!f)
        throw EDatabaseError((Name.isEmpty() ? QString() : Name + ": ") + "Field '" + name + "' not found");
    return f;
}

void TDataSet::Fire(const TDataSetNotifyEvent& event) {
    if (event)
        event(*this);
}

void TDataSet::SetState(TDataSetState state) {
    // StateChanged is sent only for a real change of state.
    if (state_ == state)
        return;
    state_ = state;
    DataEvent(TDataEvent::StateChanged);
}

// The predicate reads fields through ActiveValue, so peek_ is pointed at the tested record. The
// Restore object resets peek_ even when the predicate throws. peek_ is changed here from a const
// method.
bool TDataSet::Accepts(int storeIndex) const {
    if (!filter_)
        return true;
    const int saved = peek_;
    peek_ = storeIndex;
    struct Restore {
        const TDataSet* ds;
        int saved;
        ~Restore() { ds->peek_ = saved; }
    } restore{this, saved};
    return filter_(*this);
}

void TDataSet::RebuildVisible() {
    visible_.clear();
    useVisible_ = false;
    // Records read with the filter's SQL form are all shown.
    if (!store_ || !filtered_ || !filter_ || storeFiltered_)
        return;
    // Calls the predicate once for every stored record, and keeps the passing indexes in ascending
    // order.
    const int n = store_->Count();
    std::vector<int> shown;
    shown.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (Accepts(i))
            shown.push_back(i);
    visible_ = std::move(shown);
    useVisible_ = true;
}

// ---------------------------------------------------------------------------------------------
// Notification

void TDataSet::DataEvent(TDataEvent event, int info, TField* field) {
    // While controls are disabled, events are reduced to three flags; Scrolled, StateChanged,
    // RecordChanged and every other kind set the general change flag.
    if (disableCount_ > 0) {
        switch (event) {
        case TDataEvent::ActiveChanged:
            pendingActive_ = true;
            break;
        case TDataEvent::LayoutChanged:
            pendingLayout_ = true;
            break;
        default:
            pendingChange_ = true;
            break;
        }
        return;
    }
    // Works on a copy, because a handler may attach or detach sources while being notified; a
    // source detached meanwhile is skipped.
    const auto sources = sources_;
    for (TDataSource* s : sources)
        if (std::find(sources_.begin(), sources_.end(), s) != sources_.end())
            s->Notify(static_cast<int>(event), info, field);
}

void TDataSet::DisableControls() {
    // Only the outermost call clears the held flags; nested calls only count.
    if (disableCount_++ == 0) {
        pendingChange_ = false;
        pendingActive_ = false;
        pendingLayout_ = false;
    }
}

void TDataSet::EnableControls() {
    // Surplus calls at zero are ignored, and only the call that brings the count back to zero
    // replays anything.
    if (disableCount_ == 0)
        return;
    if (--disableCount_ > 0)
        return;
    const bool layout = pendingLayout_, active = pendingActive_, change = pendingChange_;
    pendingLayout_ = pendingActive_ = pendingChange_ = false;
    // A held layout change goes first. ActiveChanged stands in for a general change, so at most
    // two events are sent.
    if (layout)
        DataEvent(TDataEvent::LayoutChanged);
    if (active)
        DataEvent(TDataEvent::ActiveChanged);
    else if (change)
        DataEvent(TDataEvent::DataSetChanged);
}

void TDataSet::AttachSource(TDataSource* source) {
    // A source attached twice is listed once.
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
        sources_.push_back(source);
}

void TDataSet::DetachSource(TDataSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

const TSqlCondition* TDataSet::StatementFilter() const {
    // Gives the SQL form of the filter only when filtering is on, the condition is not empty and
    // the subclass filters in its statement.
    if (!filtered_ || sqlFilter_.IsEmpty() || !FiltersInStatement())
        return nullptr;
    return &sqlFilter_;
}

// The definition is kept for every later open; a field is made now only when the data set is
// already open, with a layout change sent.
void TDataSet::AddLookupField(const QString& name, TFieldType type, int size, const TFieldLookup& lookup) {
    lookupDefs_.push_back(TLookupDef{name, type, size, lookup});
    if (!Active())
        return;
    AddLookupFields();
    DataEvent(TDataEvent::LayoutChanged);
}

// Lookup fields are counted only from the end of the list, so with five fields whose last two are
// lookups, the result is 3. Edit buffers are sized to this count.
int TDataSet::DataFieldCount() const {
    int n = fields_.Count();
    while (n > 0 && fields_[n - 1]->IsLookup())
        --n;
    return n;
}

void TDataSet::AddLookupFields() {
    for (const auto& d : lookupDefs_) {
        // Existing names are skipped, so reopening does not add a lookup field twice.
        if (fields_.FindField(d.Name))
            continue;
        fields_.Add(this, d.Name, d.Type, d.Size)->SetLookup(d.Lookup);
    }
}

// A null store becomes an empty memory store. storeFiltered_ notes that the store was read with
// the SQL filter, so RebuildVisible then shows every record. A layout change is sent only when the
// field list's version moved.
void TDataSet::AfterStoreOpened(std::unique_ptr<TRowStore> store, uint64_t oldLayout) {
    AddLookupFields();
    store_ = std::move(store);
    if (!store_)
        store_ = std::make_unique<TMemoryRowStore>();
    storeFiltered_ = StatementFilter() != nullptr;
    RebuildVisible();
    if (fields_.Version() != oldLayout)
        DataEvent(TDataEvent::LayoutChanged);
}

// If InternalOpen throws, the state is still inactive. The cursor starts on the first record, with
// bof_ set and eof_ set only for an empty set; AfterScroll fires only when there is a record.
void TDataSet::Open() {
    if (Active())
        return;
    Fire(BeforeOpen);
    const uint64_t old = fields_.Version();
    std::unique_ptr<TRowStore> store = InternalOpen();
    AfterStoreOpened(std::move(store), old);
    modified_ = false;
    editBuffer_.clear();
    editStore_ = -1;
    state_ = dsBrowse;
    const int n = BaseCount();
    cur_ = n > 0 ? 0 : -1;
    bof_ = true;
    eof_ = n == 0;
    DataEvent(TDataEvent::ActiveChanged);
    Fire(AfterOpen);
    if (n > 0)
        Fire(AfterScroll);
}

void TDataSet::Close() {
    if (!Active())
        return;
    Fire(BeforeClose);
    peek_ = -1;
    state_ = dsInactive;
    editBuffer_.clear();
    editStore_ = -1;
    modified_ = false;
    // Records are dropped before InternalClose, so a subclass sees a data set that is already
    // emptied.
    store_.reset();
    storeFiltered_ = false;
    visible_.clear();
    useVisible_ = false;
    cur_ = -1;
    bof_ = eof_ = true;
    InternalClose();
    DataEvent(TDataEvent::ActiveChanged);
    Fire(AfterClose);
}

void TDataSet::SetActive(bool value) {
    if (value)
        Open();
    else
        Close();
}

// By default a refresh reads the records again as an open does.
std::unique_ptr<TRowStore> TDataSet::InternalRefresh() {
    return InternalOpen();
}

// Replaces the records with the given store (an empty one for null). Any edit or insert in
// progress is dropped without being posted, and the cursor goes to the first record.
void TDataSet::ResetStore(std::unique_ptr<TRowStore> store) {
    CheckActive();
    peek_ = -1;
    if (state_ == dsEdit || state_ == dsInsert) {
        editBuffer_.clear();
        editStore_ = -1;
        modified_ = false;
        state_ = dsBrowse;
        DataEvent(TDataEvent::StateChanged);
    }
    store_ = store ? std::move(store) : std::make_unique<TMemoryRowStore>();
    storeFiltered_ = StatementFilter() != nullptr;
    RebuildVisible();
    const int n = BaseCount();
    cur_ = n > 0 ? 0 : -1;
    bof_ = true;
    eof_ = n == 0;
    DataEvent(TDataEvent::DataSetChanged);
}

void TDataSet::Refresh() {
    CheckActive();
    CheckNotPeeking();
    CheckBrowseMode();
    Fire(BeforeRefresh);
    // The bookmark and position are taken before the reread, because they are needed to find the
    // record again afterwards.
    const TBookmark mark = GetBookmark();
    const int oldIndex = cur_;
    const uint64_t old = fields_.Version();
    std::unique_ptr<TRowStore> store = InternalRefresh();
    bool sameKeys = true;
    // A null store from InternalRefresh keeps the current records and only tests the filter again.
    if (store) {
        sameKeys = store->KeysSurviveRefresh();
        AfterStoreOpened(std::move(store), old);
    } else {
        RebuildVisible();
    }
    const int n = BaseCount();
    int target = -1;
    // When keys survive, the cursor returns to the bookmarked record, or to the first one if that
    // record is gone. Otherwise the old position is clamped: old position 5 with three records
    // left gives 2.
    if (sameKeys) {
        if (mark.valid)
            target = BaseIndexOfStore(store_->Find(mark.key));
        if (target < 0)
            target = n > 0 ? 0 : -1;
    } else {
        target = std::min(oldIndex, n - 1);
        if (target < 0 && n > 0)
            target = 0;
    }
    cur_ = target;
    bof_ = target <= 0;
    eof_ = n == 0;
    DataEvent(TDataEvent::DataSetChanged);
    Fire(AfterRefresh);
}

// ---------------------------------------------------------------------------------------------
// Navigation

int TDataSet::RecordCount() const {
    // During an insert, the unposted record is counted.
    if (state_ == dsInactive)
        return 0;
    return BaseCount() + (state_ == dsInsert ? 1 : 0);
}

int TDataSet::RecNo() const {
    if (state_ == dsInactive || cur_ < 0)
        return 0;
    // One-based, with 0 for a closed set or no current record.
    return cur_ + 1;
}

void TDataSet::First() {
    CheckActive();
    CheckNotPeeking();
    // CheckBrowseMode posts a modified edit, or cancels an unmodified one, before moving. The
    // Scrolled event's info is the signed distance moved.
    CheckBrowseMode();
    Fire(BeforeScroll);
    const int old = cur_;
    const int n = BaseCount();
    cur_ = n > 0 ? 0 : -1;
    bof_ = true;
    eof_ = n == 0;
    if (cur_ != old)
        DataEvent(TDataEvent::Scrolled, cur_ - old);
    Fire(AfterScroll);
}

void TDataSet::Last() {
    CheckActive();
    CheckNotPeeking();
    CheckBrowseMode();
    Fire(BeforeScroll);
    const int old = cur_;
    const int n = BaseCount();
    // Gives -1 on an empty set, where bof_ is also set.
    cur_ = n - 1;
    eof_ = true;
    bof_ = n == 0;
    if (cur_ != old)
        DataEvent(TDataEvent::Scrolled, cur_ - old);
    Fire(AfterScroll);
}

// Returns the distance actually moved. A move is tried only away from the edge it points past.
// With five records, cur_ 3 and MoveBy(4), the target 7 is clamped to 4, eof_ is set and 1 is
// returned. Adding in 64 bits keeps large distances from overflowing. The scroll events fire even
// when nothing moves.
int TDataSet::MoveBy(int distance) {
    CheckActive();
    CheckNotPeeking();
    CheckBrowseMode();
    Fire(BeforeScroll);
    const int n = BaseCount();
    int moved = 0;
    if (n == 0) {
        bof_ = eof_ = true;
    } else if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        bof_ = eof_ = false;
        int64_t target = static_cast<int64_t>(cur_) + distance;
        if (target > n - 1) {
            target = n - 1;
            eof_ = true;
        } else if (target < 0) {
            target = 0;
            bof_ = true;
        }
        moved = static_cast<int>(target) - cur_;
        cur_ = static_cast<int>(target);
    }
    if (moved != 0)
        DataEvent(TDataEvent::Scrolled, moved);
    Fire(AfterScroll);
    return moved;
}

void TDataSet::SetRecNo(int value) {
    CheckActive();
    CheckNotPeeking();
    CheckBrowseMode();
    const int n = BaseCount();
    // On an empty set nothing fires.
    if (n == 0)
        return;
    Fire(BeforeScroll);
    const int old = cur_;
    // The value is clamped, so SetRecNo(0) goes to the first record and one past the count goes to
    // the last.
    cur_ = std::clamp(value, 1, n) - 1;
    bof_ = eof_ = false;
    if (cur_ != old)
        DataEvent(TDataEvent::Scrolled, cur_ - old);
    Fire(AfterScroll);
}

// ---------------------------------------------------------------------------------------------
// Editing

void TDataSet::Edit() {
    CheckActive();
    CheckNotPeeking();
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    // On an empty set, editing starts an insert instead.
    if (BaseCount() == 0) {
        Insert();
        return;
    }
    CheckCanModify();
    Fire(BeforeEdit);
    // The buffer copies the stored record and is resized to the data fields, so lookup values are
    // never part of it.
    editStore_ = BaseStoreIndex(cur_);
    editBuffer_ = store_->Record(editStore_);
    editBuffer_.resize(static_cast<size_t>(DataFieldCount()));
    modified_ = false;
    SetState(dsEdit);
    Fire(AfterEdit);
}

// The new record stands at the current position (0 on an empty set) for Insert, and one past the
// last record for Append, where ResolveRecord then gives -2.
void TDataSet::BeginInsert(bool append) {
    CheckActive();
    CheckNotPeeking();
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeInsert);
    Fire(BeforeScroll);
    TRecord record(static_cast<size_t>(DataFieldCount()));
    // Defaults from InternalInitRecord come first, then OnNewRecord. modified_ is reset
    // afterwards, so values set only there do not make CheckBrowseMode post the record.
    InternalInitRecord(record);
    editBuffer_ = std::move(record);
    editStore_ = -1;
    const int n = BaseCount();
    cur_ = append ? n : std::max(cur_, 0);
    bof_ = false;
    eof_ = append;
    state_ = dsInsert;
    modified_ = false;
    if (OnNewRecord)
        OnNewRecord(*this);
    modified_ = false;
    DataEvent(TDataEvent::StateChanged);
    DataEvent(TDataEvent::DataSetChanged);
    Fire(AfterInsert);
    Fire(AfterScroll);
}

void TDataSet::Insert() {
    BeginInsert(false);
}

void TDataSet::Append() {
    BeginInsert(true);
}

// Asks every enabled source's links to push their pending control values into the edit buffer. The
// lists are copied and membership is checked again, because UpdateData may add or remove sources
// and links.
void TDataSet::UpdateRecord() {
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    // The controls give their pending values whether or not their notifications are held.
    const auto sources = sources_;
    for (TDataSource* s : sources) {
        if (std::find(sources_.begin(), sources_.end(), s) == sources_.end() || !s->Enabled())
            continue;
        const auto links = s->DataLinks();
        for (TDataLink* l : links)
            if (std::find(s->DataLinks().begin(), s->DataLinks().end(), l) != s->DataLinks().end())
                l->UpdateData();
    }
}

// Leaves edit or insert mode without writing anything, and sends StateChanged.
void TDataSet::FinishEditing() {
    editBuffer_.clear();
    editStore_ = -1;
    modified_ = false;
    state_ = dsBrowse;
    DataEvent(TDataEvent::StateChanged);
}

void TDataSet::Post() {
    CheckActive();
    CheckNotPeeking();
    // Control values are gathered first, so the required-field check sees them. This may leave
    // edit mode, hence the second state check.
    UpdateRecord();
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    Fire(BeforePost);
    for (int i = 0; i < fields_.Count(); ++i) {
        TField* f = fields_[i];
        // Lookup and auto-increment fields are exempt. IsLookup is tested before the buffer is
        // indexed, because lookup fields lie past the buffer's end.
        if (f->Required() && !f->IsLookup() && f->DataType() != ftAutoInc &&
            editBuffer_[static_cast<size_t>(i)].IsNull())
            throw EDatabaseError("Field '" + f->FieldName() + "' must have a value");
    }
    const bool inserted = state_ == dsInsert;
    InternalBeforeStore(editBuffer_, inserted);
    int storeIndex;
    if (inserted) {
        const int n = BaseCount();
        int at;
        // cur_ equals n only for an append. An insert goes in front of the current record's store
        // index, and an append goes at the store's end.
        if (cur_ < n)
            at = BaseStoreIndex(cur_);
        else
            at = store_->Count();
        storeIndex = store_->Insert(at, std::move(editBuffer_));
        // Store indexes at or after the new one shifted up, so the shown list is shifted before
        // the record is added if it passes. With visible_ {0,3,7} and the store reporting 3, the
        // list becomes {0,4,8}, then {0,3,4,8}.
        if (useVisible_) {
            for (int& v : visible_)
                if (v >= storeIndex)
                    ++v;
            if (Accepts(storeIndex))
                visible_.insert(std::lower_bound(visible_.begin(), visible_.end(), storeIndex), storeIndex);
        } else {
            // Without a local list, HideRefused hides the record only when a store read with the
            // SQL filter gets a record that the predicate refuses.
            HideRefused(storeIndex);
        }
    } else {
        storeIndex = editStore_;
        store_->Update(storeIndex, std::move(editBuffer_));
        editStore_ = -1;
        state_ = dsBrowse;
        // An edited record that no longer passes the local filter leaves the shown list.
        if (useVisible_ && !Accepts(storeIndex)) {
            auto it = std::lower_bound(visible_.begin(), visible_.end(), storeIndex);
            if (it != visible_.end() && *it == storeIndex)
                visible_.erase(it);
        } else if (!useVisible_) {
            HideRefused(storeIndex);
        }
    }
    state_ = dsBrowse;
    editBuffer_.clear();
    editStore_ = -1;
    modified_ = false;
    const int n = BaseCount();
    const int at = BaseIndexOfStore(storeIndex);
    // The cursor follows the posted record; if that record is hidden, the old position is clamped
    // to the shown range.
    cur_ = at >= 0 ? at : std::min(cur_, n - 1);
    if (n == 0)
        cur_ = -1;
    bof_ = n == 0;
    eof_ = n == 0;
    InternalChanged();
    DataEvent(TDataEvent::StateChanged);
    DataEvent(TDataEvent::DataSetChanged);
    Fire(AfterPost);
}

// Discards the buffer. After a cancelled insert, the cursor is clamped back onto stored records:
// an append with four records (cur_ 4) returns to 3.
void TDataSet::Cancel() {
    CheckNotPeeking();
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    Fire(BeforeCancel);
    const bool inserted = state_ == dsInsert;
    editBuffer_.clear();
    editStore_ = -1;
    modified_ = false;
    state_ = dsBrowse;
    const int n = BaseCount();
    if (inserted) {
        cur_ = std::min(cur_, n - 1);
        bof_ = n == 0 || cur_ == 0;
        eof_ = n == 0;
    }
    DataEvent(TDataEvent::StateChanged);
    DataEvent(TDataEvent::DataSetChanged);
    Fire(AfterCancel);
}

// Used by navigation, so moving away posts a modified record. If Post throws, the data set stays
// in edit or insert.
void TDataSet::CheckBrowseMode() {
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    UpdateRecord();
    if (modified_)
        Post();
    else
        Cancel();
}

void TDataSet::Delete() {
    CheckActive();
    CheckNotPeeking();
    // Deleting an unposted insert only cancels it.
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (BaseCount() == 0)
        throw EDatabaseError("Cannot perform this operation on an empty dataset");
    CheckCanModify();
    Fire(BeforeDelete);
    Fire(BeforeScroll);
    const int storeIndex = BaseStoreIndex(cur_);
    store_->Remove(storeIndex);
    // The record's entry leaves the shown list, and later store indexes drop by one to match the
    // store after Remove.
    if (useVisible_) {
        visible_.erase(visible_.begin() + cur_);
        for (int& v : visible_)
            if (v > storeIndex)
                --v;
    }
    // Deleting during edit abandons the edit buffer.
    if (state_ == dsEdit) {
        editBuffer_.clear();
        editStore_ = -1;
        modified_ = false;
        state_ = dsBrowse;
        DataEvent(TDataEvent::StateChanged);
    }
    const int n = BaseCount();
    // The cursor stays at the same position, or moves to the new last record; -1 when none
    // remains.
    cur_ = std::min(cur_, n - 1);
    bof_ = n == 0;
    eof_ = n == 0;
    InternalChanged();
    DataEvent(TDataEvent::DataSetChanged);
    Fire(AfterDelete);
    Fire(AfterScroll);
}

// ---------------------------------------------------------------------------------------------
// Bookmarks and search

TBookmark TDataSet::GetBookmark() const {
    TBookmark b;
    // An unposted insert has no key yet, so its bookmark is invalid, as it is with no current
    // record.
    if (state_ == dsInactive || state_ == dsInsert || cur_ < 0 || !store_)
        return b;
    // During edit, the key comes from the record under edit.
    const int si = state_ == dsEdit ? editStore_ : BaseStoreIndex(cur_);
    b.key = store_->Key(si);
    b.valid = true;
    return b;
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) const {
    if (!bookmark.valid || !store_ || state_ == dsInactive)
        return false;
    // Valid only when the key is still in the store and the record is shown.
    return BaseIndexOfStore(store_->Find(bookmark.key)) >= 0;
}

TBookmark TDataSet::BookmarkAt(int recordIndex) const {
    TBookmark b;
    if (state_ == dsInactive || !store_ || recordIndex < 0 || recordIndex >= RecordCount())
        return b;
    // The record being inserted gives -2 here, so its bookmark is invalid.
    const int si = ResolveRecord(recordIndex);
    if (si < 0)
        return b;
    b.key = store_->Key(si);
    b.valid = true;
    return b;
}

int TDataSet::IndexOfBookmark(const TBookmark& bookmark) const {
    if (!bookmark.valid || !store_ || state_ == dsInactive)
        return -1;
    const int base = BaseIndexOfStore(store_->Find(bookmark.key));
    if (base < 0)
        return -1;
    // The record being inserted stands before the current record's successors.
    return (state_ == dsInsert && base >= cur_) ? base + 1 : base;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    CheckActive();
    CheckNotPeeking();
    CheckBrowseMode();
    // The record must still exist and be shown; otherwise the call throws before any scroll event
    // fires.
    const int target = bookmark.valid ? BaseIndexOfStore(store_->Find(bookmark.key)) : -1;
    if (target < 0)
        throw EDatabaseError("Record not found");
    Fire(BeforeScroll);
    const int old = cur_;
    cur_ = target;
    bof_ = eof_ = false;
    if (cur_ != old)
        DataEvent(TDataEvent::Scrolled, cur_ - old);
    Fire(AfterScroll);
}

bool TDataSet::Locate(const QString& keyFields, const QVariant& keyValues, TLocateOptions options) {
    CheckActive();
    CheckNotPeeking();
    CheckBrowseMode();
    std::vector<TField*> keys;
    // Names are separated by ';' and trimmed; an unknown name throws through FieldByName.
    for (const QString& name : keyFields.split(';', Qt::SkipEmptyParts))
        keys.push_back(FieldByName(name.trimmed()));
    if (keys.empty())
        throw EDatabaseError("No key fields given to Locate");
    std::vector<TFieldValue> wanted;
    // A single key takes a plain value; otherwise a list with one value per key is needed.
    if (keys.size() == 1 && keyValues.typeId() != QMetaType::QVariantList) {
        wanted.push_back(TFieldValue::FromVariant(keyValues));
    } else {
        const QVariantList list = keyValues.toList();
        if (static_cast<size_t>(list.size()) != keys.size())
            throw EDatabaseError("Locate needs one value per key field");
        for (const QVariant& v : list)
            wanted.push_back(TFieldValue::FromVariant(v));
    }
    const Qt::CaseSensitivity cs = (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const auto matches = [&](int i) {
        // Field reads in this test come from record i until the peek object ends with the call,
        // which restores peek_.
        auto peek = PeekRecord(i);
        bool all = true;
        for (size_t k = 0; k < keys.size() && all; ++k) {
            TField* f = keys[k];
            const TFieldValue& want = wanted[k];
            // A null wanted value matches only a null field, and a null field matches no other
            // value.
            if (want.IsNull()) {
                all = f->IsNull();
                continue;
            }
            if (f->IsNull()) {
                all = false;
                continue;
            }
            // Text comparison is used when either side is textual, and loPartialKey makes it a
            // prefix test. Blobs compare as bytes. Numbers compare as floats when either side is a
            // float, otherwise as 64-bit integers.
            const bool textual = want.kind() == TFieldValue::vkText || f->DataType() == ftString ||
                                 f->DataType() == ftWideString || f->DataType() == ftMemo ||
                                 f->DataType() == ftWideMemo || f->DataType() == ftFmtMemo;
            if (textual) {
                const QString have = f->AsString();
                const QString wt = want.kind() == TFieldValue::vkText || want.kind() == TFieldValue::vkBlob
                                       ? QString::fromUtf8(want.Bytes())
                                       : want.ToVariant().toString();
                if (options & loPartialKey)
                    all = have.startsWith(wt, cs);
                else
                    all = have.compare(wt, cs) == 0;
            } else if (want.kind() == TFieldValue::vkBlob) {
                all = f->AsBytes() == want.Bytes();
            } else if (want.kind() == TFieldValue::vkFloat || f->Value().kind() == TFieldValue::vkFloat) {
                all = f->AsFloat() == (want.kind() == TFieldValue::vkFloat
                                           ? want.Float()
                                           : static_cast<double>(want.Integer()));
            } else {
                all = f->AsLargeInt() == want.Integer();
            }
        }
        return all;
    };
    int found = -1;
    // For one integer key that is not a lookup, the subclass may narrow the search to candidate
    // store keys; nullopt means every shown record is scanned in order.
    const std::optional<std::vector<int64_t>> candidates =
        keys.size() == 1 && wanted[0].kind() == TFieldValue::vkInteger && !keys[0]->IsLookup()
            ? KeysThatMayHold(*keys[0], wanted[0].Integer())
            : std::nullopt;
    if (candidates) {
        // Only the records that may hold the value are compared, the first shown first.
        std::vector<int> indexes;
        for (const int64_t key : *candidates)
            if (const int i = BaseIndexOfStore(store_->Find(key)); i >= 0)
                indexes.push_back(i);
        // Sorting the shown positions makes the first match in shown order the one found, as the
        // full scan would find it.
        std::sort(indexes.begin(), indexes.end());
        for (const int i : indexes)
            if (matches(i)) {
                found = i;
                break;
            }
    } else {
        const int n = BaseCount();
        for (int i = 0; i < n && found < 0; ++i)
            if (matches(i))
                found = i;
    }
    if (found < 0)
        return false;
    Fire(BeforeScroll);
    const int old = cur_;
    cur_ = found;
    bof_ = eof_ = false;
    if (cur_ != old)
        DataEvent(TDataEvent::Scrolled, cur_ - old);
    Fire(AfterScroll);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Filter

void TDataSet::HideRefused(int storeIndex) {
    // Acts only when the store was read with the SQL filter and the posted record fails the local
    // predicate. Every other stored record is taken as passing, so the list becomes every store
    // index except this one.
    if (!storeFiltered_ || !filter_ || Accepts(storeIndex))
        return;
    // From now on the shown records are listed, as with a filter applied here.
    const int n = store_->Count();
    visible_.clear();
    visible_.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (i != storeIndex)
            visible_.push_back(i);
    useVisible_ = true;
}

void TDataSet::ApplyFilterChange() {
    if (!Active())
        return;
    CheckNotPeeking();
    CheckBrowseMode();
    // When the old or the new filter lives in the statement, the records are read again; otherwise
    // only the local list is rebuilt. The cursor then goes to the first record.
    if (storeFiltered_ || StatementFilter() != nullptr) {
        // The records to show are those the statement reads with the new condition (or none).
        const uint64_t old = fields_.Version();
        std::unique_ptr<TRowStore> store = InternalRefresh();
        if (store)
            AfterStoreOpened(std::move(store), old);
        else
            RebuildVisible();
    } else {
        RebuildVisible();
    }
    const int n = BaseCount();
    cur_ = n > 0 ? 0 : -1;
    bof_ = true;
    eof_ = n == 0;
    DataEvent(TDataEvent::DataSetChanged);
    Fire(BeforeScroll);
    Fire(AfterScroll);
}

void TDataSet::SetFilter(TFilterPredicate predicate, const QString& key) {
    SetFilter(TDataSetFilter{std::move(predicate), key, {}});
}

// The new filter is applied only while filtering is on. If applying it throws, the old predicate,
// key and SQL form are put back before rethrowing.
void TDataSet::SetFilter(const TDataSetFilter& filter) {
    TDataSetFilter old{std::move(filter_), std::move(filterKey_), std::move(sqlFilter_)};
    filter_ = filter.Predicate;
    filterKey_ = filter.Key;
    sqlFilter_ = filter.Sql;
    if (!filtered_)
        return;
    try {
        ApplyFilterChange();
    } catch (...) {
        // The records shown are still those of the old filter.
        filter_ = std::move(old.Predicate);
        filterKey_ = std::move(old.Key);
        sqlFilter_ = std::move(old.Sql);
        throw;
    }
}

// If applying the change throws, the flag goes back to its old value before rethrowing.
void TDataSet::SetFiltered(bool value) {
    if (filtered_ == value)
        return;
    filtered_ = value;
    try {
        ApplyFilterChange();
    } catch (...) {
        filtered_ = !value;
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading without moving

TFieldValue TDataSet::ValueAt(int recordIndex, int fieldIndex) const {
    // The range counts the record being inserted, whose values come from the edit buffer.
    if (recordIndex < 0 || recordIndex >= RecordCount())
        throw EDatabaseError(QString("Record index %1 out of range").arg(recordIndex));
    return ResolvedValue(ResolveRecord(recordIndex), fieldIndex);
}

// Returns a guard that restores the previous peek, so peeks can nest and each undoes only its own.
TDataSet::TRecordPeek TDataSet::PeekRecord(int recordIndex) const {
    if (recordIndex < 0 || recordIndex >= RecordCount())
        throw EDatabaseError(QString("Record index %1 out of range").arg(recordIndex));
    const int saved = peek_;
    peek_ = ResolveRecord(recordIndex);
    return TRecordPeek(this, saved);
}

TDataSet::TRecordPeek::TRecordPeek(const TDataSet* dataSet, int saved) : dataSet_(dataSet), saved_(saved) {}

// The moved-from guard is emptied, so the previous peek is restored only once.
TDataSet::TRecordPeek::TRecordPeek(TRecordPeek&& other) noexcept
    : dataSet_(std::exchange(other.dataSet_, nullptr)), saved_(other.saved_) {}

TDataSet::TRecordPeek::~TRecordPeek() {
    // Restores the peek value that was saved when the guard was made.
    if (dataSet_)
        dataSet_->peek_ = saved_;
}
