#pragma once
// The data module of the restore importer: the work copy data/temp.sqb of the workstation's
// database (in the folder of the running program), the restore XML file (a conclusion data
// packet from the central database), and the import of its conclusions into the work copy, one
// transaction per conclusion.
//
// Each child of the XML root has an index (0 for the first); a child named "row" is one
// conclusion, stored under the id index + 1; every other child is skipped. A failing row is
// rolled back alone: the rows before it stay committed, and the next run starts from it.
//
// The file is read as a stream, one child of the root at a time, never whole: once when the
// data module is made (the whole file checked, its children counted, "arm" kept), and again by
// the import.

#include "Connection.h"
#include "Statement.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <pugixml.hpp>

class TRollback {
public:
    // Reads the XML file through (checks it, counts the root's children, keeps "arm") and opens
    // the work copy (which must exist) with synchronous=OFF, then prepares the statements.
    // Raises Exception when the file or the database cannot be read.
    explicit TRollback(const QString& XmlFileName);
    ~TRollback();
    TRollback(const TRollback&) = delete;
    TRollback& operator=(const TRollback&) = delete;

    // Imports the children of the root from StartIndex on: -1 when every one of them was
    // processed, else the index of the row that failed (FailureText() then tells why). With
    // StartIndex 0 the setting lastChange is taken from the child "arm" first.
    int ImportRows(int StartIndex);
    // The message of the failure that ended the last ImportRows; empty after a whole run.
    const QString& FailureText() const { return failure_; }

    // Prepares the insert statements of a conclusion, a goods line and an expertise act.
    void PrepareQueries();
    // The later of two day numbers; 0 when V1 has no value, V1 when V2 has none.
    static int64_t LaterDate(std::optional<int64_t> V1, std::optional<int64_t> V2);
    // Puts what the work copy holds on the disk (the connection writes without syncing).
    void SyncToDisk();

    // The path of the work copy: data/temp.sqb in the program folder.
    static QString WorkCopyPath();

    platform::sqlite::Connection DB;
    std::unique_ptr<platform::sqlite::Statement> QMcod;
    std::unique_ptr<platform::sqlite::Statement> QDcod;
    std::unique_ptr<platform::sqlite::Statement> QExpertise;
    // The number of children of the XML root.
    int ChildCount() const { return children_; }

private:
    void UpdateLastChange();
    void ImportRow(const pugi::xml_node& row, int index);
    // An audit trace of the import; the per-attribute ones only when the settings ask for them.
    void Trace(const QString& text) const;
    void AttributeTrace(const QString& text) const;

    QString xmlFileName_;
    int children_ = 0;
    pugi::xml_document arm_; // the first child "arm" of the root, when there is one
    bool attributeTraces_ = false;
    QString failure_;
};
