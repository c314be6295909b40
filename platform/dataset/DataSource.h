#pragma once
// Data sources and data links: how controls, table models and detail data sets follow a data
// set. A data source stands between one data set and any number of data links; a data link
// is an observer whose notifications say what changed.

#include "DataSet.h"

#include <functional>
#include <vector>

class TDataLink;

class TDataSource {
public:
    explicit TDataSource(TDataSet* dataSet = nullptr);
    // Detaches every data link (they are left without a data source) and the data set.
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    QString Name;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    // A disabled source passes nothing to its links; enabling it again tells them that the
    // activity changed.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    // Controls put the data set into edit state by Edit when AutoEdit is on.
    bool AutoEdit = true;
    // Edit of the data set when AutoEdit is on and the data set browses.
    void Edit();
    // dsInactive without a data set.
    TDataSetState State() const;

    // Called with the field that changed, or nullptr for a new current record or any other
    // change of the data.
    std::function<void(TDataSource& sender, TField* field)> OnDataChange;
    std::function<void(TDataSource& sender)> OnStateChange;

    const std::vector<TDataLink*>& DataLinks() const { return links_; }

private:
    friend class TDataSet;
    friend class TDataLink;
    void Notify(int event, int info, TField* field);
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);

    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    std::vector<TDataLink*> links_;
};

// An observer of the data set behind a data source. Derive and override what you need; the
// defaults do nothing. A link detaches itself from its source when destroyed.
class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    void SetDataSource(TDataSource* source);
    TDataSource* DataSource() const { return source_; }
    // The source's data set, nullptr without one.
    TDataSet* DataSet() const;
    // True when the link has an enabled source whose data set is open.
    bool Active() const;

    // The data set opened or closed (or the source was enabled, disabled or rebound).
    virtual void ActiveChanged() {}
    // The records changed as a whole (opened, refreshed, posted, deleted, filter changed,
    // controls enabled again): read everything anew.
    virtual void DataSetChanged() {}
    // The cursor moved by distance records (only the current record changed).
    virtual void DataSetScrolled(int distance) { (void)distance; }
    // A field of the current record was written (field), or the whole record changed (nullptr).
    virtual void RecordChanged(TField* field) { (void)field; }
    // The data set's state changed between browse, edit and insert.
    virtual void EditingChanged() {}
    // The fields of the data set changed (a query opened with other columns).
    virtual void LayoutChanged() {}
    // The data set is about to post: write pending control values into the fields.
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    TDataSource* source_ = nullptr;
};
