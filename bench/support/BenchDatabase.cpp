/*
 * Provides the shared setup for the benchmarks: one offscreen QApplication, the iteration count
 * from the environment, temporary program folders, and a database made, opened and filled.
 * MakeProgramFolder copies the delivered Corvane.ini and Package.cod and writes an encrypted demo
 * identity. It points the program folder, install settings, event log and layout store at the new
 * folder. MakeDatabase and OpenDatabase each reset program state, load a TDM, and end the process
 * if BlockedMode is set afterwards. FillConclusions inserts conclusions, goods lines and expertise
 * acts straight into the SQLite file. The callers shown run MakeProgramFolder, then MakeDatabase,
 * then the filling, then OpenDatabase.
 */
#include "BenchDatabase.h"

#include "CommonQV.h"
#include "uDataQV.h"
#include "uDataQVSchema.h"

#include "Paths.h"
#include "InstallSettings.h"
#include "Statement.h"
#include "Transaction.h"
#include "pvDCPcrypt.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdlib>

namespace bench {

// argc and argv are static because QApplication keeps them for its whole life. The application is
// made only on the first call, so a later name is ignored. The offscreen platform is set only when
// QT_QPA_PLATFORM is unset or empty, so a value given by the caller is kept.
QApplication& App(const char* name) {
    static int argc = 1;
    static QByteArray program = name;
    static char* argv[] = {program.data(), nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// BENCH_ITERATIONS wins only when it parses to a positive number; unset, zero, negative or
// non-numeric values give def.
int Iterations(int def) {
    const int n = qEnvironmentVariableIntValue("BENCH_ITERATIONS");
    return n > 0 ? n : def;
}

// Appends part until the length is reached, then cuts to exactly length. For example, part "ab"
// and length 5 give "ababa"; a length of zero or less gives an empty string.
QString Repeat(const QString& part, int length) {
    QString s;
    while (s.size() < length)
        s += part;
    return s.left(length);
}

// A failed open or a short write ends the process, so callers never see a partly written file.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

namespace {

// The temporary folders of the program folders made in this process.
QStringList& MadeFolders() {
    static auto* folders = new QStringList; // outlives every static workstation
    return *folders;
}

void RemoveMadeFolders() {
    for (const QString& path : MadeFolders())
        QDir(path).removeRecursively();
}

} // namespace

std::unique_ptr<ProgramFolder> MakeProgramFolder(const std::function<void(QByteArray& xml)>& editIdentity) {
    auto w = std::make_unique<ProgramFolder>();
    // Most benchmarks keep their workstation, and so its folder, until the process ends without
    // destroying it: the folder (with a database of some hundred megabytes) is removed at exit.
    if (MadeFolders().isEmpty())
        std::atexit(RemoveMadeFolders);
    MadeFolders().append(w->dir.path());
    w->folder = w->dir.path() + QStringLiteral("/Corvane");
    QDir().mkpath(w->folder + QStringLiteral("/data"));
    QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/Corvane.ini"),
                w->folder + QStringLiteral("/Corvane.ini"));
    QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/data/Package.cod"),
                w->folder + QStringLiteral("/data/Package.cod"));
    w->events = w->dir.path() + QStringLiteral("/events.jsonl");
    // Each call overwrites these process-wide variables, so the folder made last decides where
    // events and layouts go.
    qputenv("CORVANE_EVENT_LOG", QFile::encodeName(w->events));
    // The windows' layout store is written in the temporary folder too.
    QDir().mkpath(w->dir.path() + QStringLiteral("/config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(w->dir.path() + QStringLiteral("/config")));
    platform::paths::SetProgramFolder(w->folder);
    platform::InstallSettings::Reload();
    QFile identity(QStringLiteral(CORVANE_SOURCE_DIR "/tools/demo/identity.xml"));
    if (!identity.open(QIODevice::ReadOnly))
        qFatal("cannot read the demo identity");
    QByteArray xml = identity.readAll();
    if (editIdentity)
        editIdentity(xml);
    // The identity, after the optional edit (bench_upload rewrites its server url), is stored
    // encrypted where the workstation reads it.
    WriteFile(w->folder + QStringLiteral("/data/i.cod"), EncryptBytes(xml, QByteArray()));
    // Only the path is set here; the file is made later by MakeDatabase.
    w->database = w->folder + QStringLiteral("/data/Corvane.sqb");
    return w;
}

// The TDM is destroyed on return; only what LoadAll leaves on disk is kept.
void MakeDatabase() {
    ResetProgramState();
    TDM made;
    made.LoadAll();
    if (BlockedMode)
        qFatal("the benchmark's database could not be made");
}

// Same loading as MakeDatabase, but the caller owns the loaded TDM.
std::unique_ptr<TDM> OpenDatabase() {
    ResetProgramState();
    auto dm = std::make_unique<TDM>();
    dm->LoadAll();
    if (BlockedMode)
        qFatal("the benchmark's database could not be opened");
    return dm;
}

void FillConclusions(const QString& path, int count, const std::function<Conclusion(int id)>& conclusion) {
    platform::sqlite::Connection db;
    db.Open(path, platform::sqlite::Connection::OpenMode::ReadWrite);
    FillConclusions(db, count, conclusion);
}

void FillConclusions(platform::sqlite::Connection& db, int count,
                     const std::function<Conclusion(int id)>& conclusion) {
    using platform::sqlite::Statement;
    // All rows go in one transaction, committed only after the last conclusion.
    platform::sqlite::Transaction t(db);
    // The workstation's own insert statements; the columns a conclusion does not name stay NULL.
    Statement m(db, qvschema::InsertConclusionSql());
    Statement d(db, qvschema::InsertGoodsSql());
    Statement e(db, qvschema::InsertExpertiseSql());
    // Ids run from 1 to count, each built by the callback. GNum is always 4, NumNum equals the id,
    // and the four date columns all get c.day.
    for (int id = 1; id <= count; ++id) {
        const Conclusion c = conclusion(id);
        m.Reset();
        m.BindInt64(QStringLiteral(":id"), id);
        m.BindInt64(QStringLiteral(":status"), c.status);
        m.BindInt64(QStringLiteral(":PaperNo"), c.paperNo);
        m.BindUtf8(QStringLiteral(":ReferenceNo"), c.referenceNo);
        m.BindInt64(QStringLiteral(":GNum"), 4);
        m.BindInt64(QStringLiteral(":NumNum"), id);
        for (const char* day : {":DateIssued", ":declarationDate", ":Date10", ":LastDate"})
            m.BindInt64(QString::fromLatin1(day), c.day);
        m.BindText(QStringLiteral(":Expert"), c.expert);
        m.BindWide(QStringLiteral(":declarant"), c.declarant);
        m.BindWide(QStringLiteral(":address"), c.address);
        m.BindWide(QStringLiteral(":supportInfo"), c.supportInfo);
        m.BindText(QStringLiteral(":declaratorFio"), c.declaratorFio);
        m.BindText(QStringLiteral(":Fio10"), c.declaratorFio);
        m.BindWide(QStringLiteral(":VrkName"), c.vrkName);
        m.BindInt64(QStringLiteral(":modifiedDate"), c.modifiedDay);
        // An absent optional field is bound as NULL rather than left from the previous row, since
        // the statement is reused.
        if (c.modifierExpert)
            m.BindText(QStringLiteral(":modifierExpert"), *c.modifierExpert);
        else
            m.BindNull(QStringLiteral(":modifierExpert"));
        if (c.comment)
            m.BindWide(QStringLiteral(":comment"), *c.comment);
        else
            m.BindNull(QStringLiteral(":comment"));
        // All ten fSize columns get the same value, or NULL.
        for (int i = 1; i <= 10; ++i) {
            const QString fsize = QStringLiteral(":fSize%1").arg(i);
            if (c.fieldSize)
                m.BindInt64(fsize, *c.fieldSize);
            else
                m.BindNull(fsize);
        }
        m.Execute();
        for (int n = 1; n <= c.goodsLines; ++n) {
            d.Reset();
            d.BindInt64(QStringLiteral(":idM"), id);
            d.BindWide(QStringLiteral(":num"), QString::number(n));
            d.BindWide(QStringLiteral(":descriptionGoods"),
                       n == c.goodsLines && c.lastDescription ? *c.lastDescription : c.goods.description);
            // count6AsText picks which binding, BindText or BindWide, the count is written with.
            if (c.goods.count6AsText)
                d.BindText(QStringLiteral(":count6Goods"), c.goods.count6);
            else
                d.BindWide(QStringLiteral(":count6Goods"), c.goods.count6);
            d.BindWide(QStringLiteral(":package6Goods"), c.goods.package6);
            d.BindWide(QStringLiteral(":countGoods"), c.goods.count);
            d.BindWide(QStringLiteral(":documents"), c.goods.documents);
            d.Execute();
        }
        for (int n = 1; n <= c.acts; ++n) {
            e.Reset();
            e.BindInt64(QStringLiteral(":idM"), id);
            e.BindInt64(QStringLiteral(":de"), c.day);
            // Act numbers join id and act index, e.g. conclusion 12, act 2 gives "12-2", each
            // dated c.day.
            e.BindText(QStringLiteral(":nume"), QStringLiteral("%1-%2").arg(id).arg(n));
            e.Execute();
        }
    }
    t.Commit();
}

} // namespace bench
