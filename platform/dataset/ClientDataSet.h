#pragma once
// A memory data set with its own field definitions, written to and read from an XML data
// packet (UTF-8):
//
//   <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
//   <DATAPACKET Version="2.0">
//     <METADATA>
//       <FIELDS>
//         <FIELD attrname="id" fieldtype="i4" readonly="true" SUBTYPE="Autoinc"/>
//         <FIELD attrname="UserName" fieldtype="string.uni" WIDTH="128"/>
//         <FIELD attrname="Password" fieldtype="bin.hex" SUBTYPE="Binary" WIDTH="64"/>
//       </FIELDS>
//       <PARAMS AUTOINCVALUE="2"/>
//     </METADATA>
//     <ROWDATA>
//       <ROW id="1" UserName="..." Password="(base64)"/>
//     </ROWDATA>
//   </DATAPACKET>
//
// Field types: string (WIDTH in bytes), string.uni (WIDTH in bytes, two per character),
// i1/i2/i4/i8/ui1/ui2/ui4 (ftSmallint, ftInteger, ftLargeint, ftWord...; SUBTYPE="Autoinc"
// for ftAutoInc), boolean (TRUE/FALSE), r8 (SUBTYPE="Money" for ftCurrency), date (yyyymmdd),
// time (hh:mm:ssmmm), dateTime (yyyymmddThh:mm:ssmmm), bin.hex (base64; SUBTYPE Binary, Text,
// WideText, Formatted, Graphics; none for ftBytes). A NULL value is an absent attribute.
// Rows whose RowState marks them deleted or as the original of a modified row are skipped on
// reading; rows are written without RowState (the change log is merged).

#include "Stream.h"
#include "DataSet.h"

#include <QByteArray>

class TClientDataSet : public TDataSet {
public:
    TClientDataSet();
    ~TClientDataSet() override;

    TFieldDefs& FieldDefs() { return fieldDefs_; }
    const TFieldDefs& FieldDefs() const { return fieldDefs_; }

    // Makes the fields from FieldDefs and opens the data set without records (closing it
    // first). The auto-increment value starts at 1.
    void CreateDataSet();
    // Drops every record of the open data set.
    void EmptyDataSet();

    // Changes posted or deleted since the last merge; MergeChangeLog sets it back to 0.
    int ChangeCount() const { return changeCount_; }
    void MergeChangeLog() { changeCount_ = 0; }

    // The number the next new record of the auto-increment field gets.
    int64_t AutoIncValue() const { return autoInc_; }

    // The data packet from the stream's position to its end: replaces the definitions and
    // the records and opens the data set. EDatabaseError for a packet that cannot be read;
    // the data set is then left as it was.
    void LoadFromStream(TStream& stream);
    // Writes the data packet at the stream's position (an unposted edit is posted first).
    // EDatabaseError when the data set is closed, and when a text holds a character that XML
    // 1.0 cannot carry (XmlChars.h); nothing is written then.
    void SaveToStream(TStream& stream);
    QByteArray XMLData();
    void SetXMLData(const QByteArray& packet);

protected:
    // Open without a packet: EDatabaseError "Missing data provider or data packet". Close
    // drops the records (they live nowhere else).
    std::unique_ptr<TRowStore> InternalOpen() override;
    std::unique_ptr<TRowStore> InternalRefresh() override;
    void InternalInitRecord(TRecord& record) override;
    void InternalBeforeStore(TRecord& record, bool inserted) override;
    void InternalChanged() override { ++changeCount_; }

private:
    void BuildFields();

    TFieldDefs fieldDefs_;
    int64_t autoInc_ = 1;
    int changeCount_ = 0;
    // Records handed to InternalOpen by CreateDataSet and LoadFromStream.
    std::unique_ptr<TRowStore> pending_;
};
