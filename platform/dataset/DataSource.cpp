/*
 * Relays data-set notifications to observers. A data source registers with one data set and keeps
 * a list of data links; Notify turns each event number into the matching link callback, then fires
 * the source's own OnDataChange and OnStateChange handlers. Sources and links point at each other,
 * so each side unhooks the other when destroyed or rebound, and every rebinding reports an
 * activity change.
 */
#include "DataSource.h"

#include <algorithm>

TDataSource::TDataSource(TDataSet* dataSet) {
    SetDataSet(dataSet);
}

// Clearing each link's source_ keeps the links' destructors from calling RemoveLink on this
// destroyed source.
TDataSource::~TDataSource() {
    if (dataSet_)
        dataSet_->DetachSource(this);
    dataSet_ = nullptr;
    for (TDataLink* l : links_)
        l->source_ = nullptr;
    links_.clear();
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet_ == dataSet)
        return;
    if (dataSet_)
        dataSet_->DetachSource(this);
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->AttachSource(this);
    // Sent also when the new data set is null, so links see the data set go away.
    Notify(static_cast<int>(TDataSet::TDataEvent::ActiveChanged), 0, nullptr);
}

void TDataSource::SetEnabled(bool value) {
    if (enabled_ == value)
        return;
    // Notify returns early while enabled_ is false, so the flag is forced true for this call.
    // Disabling (true to false) therefore still reaches the links before the flag drops.
    enabled_ = true;
    Notify(static_cast<int>(TDataSet::TDataEvent::ActiveChanged), 0, nullptr);
    enabled_ = value;
}

void TDataSource::Edit() {
    if (AutoEdit && dataSet_ && dataSet_->State() == dsBrowse)
        dataSet_->Edit();
}

TDataSetState TDataSource::State() const {
    return dataSet_ ? dataSet_->State() : dsInactive;
}

void TDataSource::AddLink(TDataLink* link) {
    if (std::find(links_.begin(), links_.end(), link) == links_.end())
        links_.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) {
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

void TDataSource::Notify(int event, int info, TField* field) {
    if (!enabled_)
        return;
    using E = TDataSet::TDataEvent;
    const E e = static_cast<E>(event);
    // Loops over a copy so a callback that adds or removes links cannot invalidate the loop. A
    // link removed meanwhile is skipped by the check below.
    const auto links = links_;
    for (TDataLink* l : links) {
        if (std::find(links_.begin(), links_.end(), l) == links_.end())
            continue;
        switch (e) {
        case E::ActiveChanged:
            l->ActiveChanged();
            break;
        case E::DataSetChanged:
            l->DataSetChanged();
            break;
        case E::Scrolled:
            l->DataSetScrolled(info);
            break;
        case E::RecordChanged:
            l->RecordChanged(field);
            break;
        case E::StateChanged:
            l->EditingChanged();
            break;
        case E::LayoutChanged:
            l->LayoutChanged();
            break;
        }
    }
    // These handlers run after every link. ActiveChanged reports both state and data, with no
    // field.
    switch (e) {
    case E::ActiveChanged:
        if (OnStateChange)
            OnStateChange(*this);
        if (OnDataChange)
            OnDataChange(*this, nullptr);
        break;
    case E::StateChanged:
        if (OnStateChange)
            OnStateChange(*this);
        break;
    case E::RecordChanged:
        if (OnDataChange)
            OnDataChange(*this, field);
        break;
    case E::DataSetChanged:
    case E::Scrolled:
        if (OnDataChange)
            OnDataChange(*this, nullptr);
        break;
    case E::LayoutChanged:
        break;
    }
}

TDataLink::~TDataLink() {
    if (source_)
        source_->RemoveLink(this);
    source_ = nullptr;
}

void TDataLink::SetDataSource(TDataSource* source) {
    if (source_ == source)
        return;
    if (source_)
        source_->RemoveLink(this);
    source_ = source;
    if (source_)
        source_->AddLink(this);
    // Only this link is told; the other links of either source hear nothing.
    ActiveChanged();
}

TDataSet* TDataLink::DataSet() const {
    return source_ ? source_->DataSet() : nullptr;
}

bool TDataLink::Active() const {
    return source_ && source_->Enabled() && source_->DataSet() && source_->DataSet()->Active();
}
