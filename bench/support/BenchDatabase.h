#pragma once
// What the benchmarks share: the application, a program folder of a workstation made in a
// temporary folder (delivered settings and packaging list, the demo identity, the event log in
// a file), the database made by the data module and filled directly with SQLite in the
// workstation's schema.

#include "BenchSize.h"

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TDM;

namespace platform::sqlite {
class Connection;
}

namespace bench {

// The application of the benchmark program name, on the offscreen platform unless
// QT_QPA_PLATFORM names another.
QApplication& App(const char* name);

// BENCH_ITERATIONS when set to a positive number, otherwise def.
int Iterations(int def);

// part repeated up to length characters.
QString Repeat(const QString& part, int length);

// Writes the file whole; ends the program when it cannot.
void WriteFile(const QString& path, const QByteArray& bytes);

// A program folder in a temporary folder, made the program's folder: Corvane.ini and
// data/Package.cod as delivered, data/i.cod the demo identity (its XML text changed first by
// editIdentity when given), the event log written to the file events beside the folder and
// the windows' layout store ($XDG_CONFIG_HOME) to the folder config beside it.
struct ProgramFolder {
    QTemporaryDir dir;
    QString folder;
    QString database;
    QString events;
};
std::unique_ptr<ProgramFolder>
MakeProgramFolder(const std::function<void(QByteArray& xml)>& editIdentity = {});

// Makes the database of the program folder with the data module's own schema; ends the
// program when the data module cannot open it.
void MakeDatabase();

// The data module opened afresh on the program folder's database (the program state reset
// first); ends the program when the data module cannot open it.
std::unique_ptr<TDM> OpenDatabase();

// One goods line of a generated conclusion.
struct GoodsLine {
    QString description;
    QString count6;
    QString package6;
    QString count;
    QString documents;
    bool count6AsText = false; // count6 stored as text rather than as a UTF-16 BLOB
};

// One generated conclusion. day is its issue, declaration, signature and last-change day and
// the day of its expertise acts. Wide texts are stored as UTF-16 BLOBs, the others as text;
// an absent modifier, comment or field size is NULL. Every goods line is goods, but for the
// description of the last line when lastDescription is given.
struct Conclusion {
    int64_t status = 7;
    int64_t paperNo = 0;
    QByteArray referenceNo;
    int64_t day = 0;
    int64_t modifiedDay = 0;
    QString expert;
    std::optional<QString> modifierExpert;
    std::optional<QString> comment; // wide
    QString declarant;              // wide
    QString address;                // wide
    QString supportInfo;            // wide
    QString declaratorFio;
    QString vrkName;                       // wide
    std::optional<int64_t> fieldSize = 10; // fSize1 to fSize10
    int goodsLines = 3;
    GoodsLine goods;
    std::optional<QString> lastDescription;
    int acts = 2;
};

// Writes the conclusions 1 to count, with their goods lines and expertise acts, in one
// transaction, into the database at path or over the open connection db; conclusion(id)
// describes conclusion id.
void FillConclusions(const QString& path, int count, const std::function<Conclusion(int id)>& conclusion);
void FillConclusions(platform::sqlite::Connection& db, int count,
                     const std::function<Conclusion(int id)>& conclusion);

} // namespace bench
