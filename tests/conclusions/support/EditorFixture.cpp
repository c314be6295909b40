/*
 * Fixture helpers for the editor tests, and the editor fixture itself, which write conclusions,
 * goods rows, expertise acts and the NetGuid option straight into the database through Statement
 * and read what was stored back as storage classes and raw bytes. SetUp brings up the application
 * before the base fixture and then writes this instance's NetGuid. OpenEditor prepares the data
 * module's insert record for the mode, then makes and shows the editor. TearDown drops the editor
 * before the base fixture tears down.
 */
#include "EditorFixture.h"
#include "TestApplication.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "ZQDateTime.h"
#include "uDlgNetExit.h"

#include "Clock.h"
#include "Statement.h"

#include <QStringEncoder>
#include <QTest>

namespace qvtest {

using platform::sqlite::Statement;

QApplication& EditorApp() {
    return qvtest::TestApplication<QApplication>("test_editor");
}

void Settle() {
    QTest::qWait(20);
}

QByteArray Utf16Le(const QString& text) {
    QStringEncoder encoder(QStringEncoder::Utf16LE);
    return encoder.encode(text);
}

// The parameters are set by position, so their order must match the insert query's parameter list.
// Tag is first loaded with the highest id, and zero there stops the preparation.
bool PrepareNewProject(TDM& dm) {
    dm.SetMaxIdToTag();
    if (dm.ASQM.Tag == 0)
        return false;
    const int32_t id = dm.GetNewId();
    if (id == -1)
        return false;
    TParams& p = dm.QueryInsM.Params();
    const int today = platform::TodayDayNumber();
    const QString year = YearLastDigitStr(platform::NowDateTime());
    p[0]->SetAsInteger(id);
    p[1]->SetAsInteger(6);
    // Built from the year string, then ChamberCode padded to three digits, then "XX", then Tag
    // padded to six digits; a year string "4", code 5 and tag 17 give "4005XX000017".
    p[2]->SetAsInteger(NextPaperNo);
    p[3]->SetAsAnsi(QString::asprintf("%1s%3.3dXX%6.6d", year.toUtf8().constData(), ChamberCode,
                                      static_cast<int>(dm.ASQM.Tag))
                        .toUtf8());
    p[4]->SetAsInteger(YearLastDigit(platform::NowDateTime()));
    p[5]->SetAsInteger(dm.ASQM.Tag);
    p[6]->SetAsInteger(today);
    p[7]->SetAsString(CurrentUserName);
    for (int k = 8; k <= 10; ++k)
        p[k]->Clear();
    p[11]->SetAsString(QString());
    p[12]->SetAsInteger(today);
    SetParamFromWide(ChamberName, p[13]);
    p[14]->SetAsString(QString());
    p[15]->SetAsInteger(today);
    p[16]->SetAsInteger(0);
    p[17]->SetAsString(QString());
    for (int k = 18; k <= 22; ++k)
        p[k]->Clear();
    p[23]->SetAsInteger(today);
    for (int k = 24; k <= 33; ++k)
        p[k]->SetAsInteger(10);
    return true;
}

void EditorFixture::SetUp() {
    // The application has to exist before the base fixture builds the data module and any widget.
    EditorApp();
    ConclusionFixture::SetUp();
    if (HasFatalFailure())
        return;
    // Stores this instance's guid as the one NetGuid row, so the lock reads as held by this
    // instance.
    WriteNetGuid(InstanceGuidText());
    WheelScrollsPage = true;
    // As after a logon: the insert record names the user as the author.
    dm->QueryInsM.Params()[7]->SetAsString(CurrentUserName);
    prompter.Clear();
    ClearEvents();
}

void EditorFixture::TearDown() {
    if (editor) {
        // The flag is cleared before the editor is destroyed, so destruction runs with no pending
        // changes flagged.
        editor->Modified = false;
        editor.reset();
    }
    ConclusionFixture::TearDown();
}

void EditorFixture::WriteNetGuid(const QString& guid) {
    // Deletes the NetGuid rows of every user first, so only the row inserted next remains.
    Statement del(Db(), QStringLiteral("delete from Options where ParamName = :p"));
    del.BindWide(QStringLiteral("p"), QStringLiteral("NetGuid"));
    del.Execute();
    Statement ins(Db(),
                  QStringLiteral("insert into Options (UserName, ParamName, Value) values (:u, :p, :v)"));
    ins.BindWide(QStringLiteral("u"), QStringLiteral("COMMON_USER"));
    ins.BindWide(QStringLiteral("p"), QStringLiteral("NetGuid"));
    ins.BindWide(QStringLiteral("v"), guid);
    ins.Execute();
}

void EditorFixture::AddGoods(int64_t idM, const std::array<std::optional<QString>, 6>& columns) {
    Statement s(Db(),
                QStringLiteral("insert into dcod (idM, num, descriptionGoods, count6Goods, package6Goods, "
                               "countGoods, documents) values (:idM, :c1, :c2, :c3, :c4, :c5, :c6)"));
    s.BindInt64(QStringLiteral("idM"), idM);
    // Index i binds the parameter ":c(i+1)", so columns[0] goes to num and columns[5] to
    // documents.
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("c%1").arg(i + 1);
        if (columns[i])
            s.BindBlob(name, Utf16Le(*columns[i]));
        else
            s.BindNull(name);
    }
    s.Execute();
}

void EditorFixture::AddExpertise(int64_t idM, int64_t day, const QString& number) {
    Statement s(Db(), QStringLiteral("insert into expertise (idM, de, nume) values (:idM, :de, :nume)"));
    s.BindInt64(QStringLiteral("idM"), idM);
    s.BindInt64(QStringLiteral("de"), day);
    s.BindText(QStringLiteral("nume"), number);
    s.Execute();
}

QList<StoredGoods> EditorFixture::GoodsOf(int64_t idM) {
    Statement s(Db(),
                QStringLiteral("select typeof(num), num, typeof(descriptionGoods), descriptionGoods, "
                               "typeof(count6Goods), count6Goods, typeof(package6Goods), package6Goods, "
                               "typeof(countGoods), countGoods, typeof(documents), documents "
                               "from dcod where idM = :idM order by rowid"));
    s.BindInt64(QStringLiteral("idM"), idM);
    QList<StoredGoods> rows;
    while (s.Step()) {
        StoredGoods row;
        // The query pairs typeof(x) with x, so column 2i is a storage class and 2i+1 its bytes; i
        // = 2 reads columns 4 and 5, count6Goods.
        for (int i = 0; i < 6; ++i) {
            row.types << s.ColumnText(2 * i);
            row.bytes << s.ColumnBytes(2 * i + 1);
        }
        rows << row;
    }
    return rows;
}

QList<QPair<int64_t, QString>> EditorFixture::ExpertiseOf(int64_t idM) {
    Statement s(Db(), QStringLiteral("select de, nume from expertise where idM = :idM order by rowid"));
    s.BindInt64(QStringLiteral("idM"), idM);
    QList<QPair<int64_t, QString>> rows;
    while (s.Step())
        rows << qMakePair(s.ColumnInt64(0), QString::fromUtf8(s.ColumnBytes(1)));
    return rows;
}

QVariant EditorFixture::McodValue(int64_t id, const QString& column) {
    Statement s(Db(), QStringLiteral("select ") + column + QStringLiteral(" from mcod where id = :id"));
    s.BindInt64(QStringLiteral("id"), id);
    if (!s.Step())
        return QVariant();
    // A NULL comes back as the text "<null>", which keeps it apart from the invalid QVariant of a
    // missing row; text, blob and real values come back as bytes.
    switch (s.ColumnType(0)) {
    case platform::sqlite::StorageClass::Integer:
        return QVariant::fromValue<qint64>(s.ColumnInt64(0));
    case platform::sqlite::StorageClass::Null:
        return QVariant(QStringLiteral("<null>"));
    default:
        return QVariant(s.ColumnBytes(0));
    }
}

int64_t EditorFixture::Count(const QString& sql) {
    Statement s(Db(), sql);
    // Returns -1 when the query yields no row.
    return s.Step() ? s.ColumnInt64(0) : -1;
}

void EditorFixture::MakeEditor() {
    editor = std::make_unique<TFormEdit>();
    editor->resize(760, 700);
}

void EditorFixture::OpenEditor(uint8_t mode) {
    if (mode == 1) {
        // A fatal assertion here returns from OpenEditor, so no editor is made.
        ASSERT_TRUE(PrepareNewProject(*dm));
    } else {
        Show(1);
        // Only mode 4 marks a duplicate and passes true to Template; modes 3 and 7 pass false.
        // EditMode is set before Template runs and set again below for every mode.
        if (mode == 3 || mode == 4 || mode == 7) {
            EditMode = mode;
            DuplicateInProgress = mode == 4;
            dm->Template(mode == 4);
        } else {
            SetEditFields();
        }
    }
    EditMode = mode;
    MakeEditor();
    editor->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    // Runs the events queued by showing the editor before the test goes on.
    QCoreApplication::processEvents();
}

} // namespace qvtest
