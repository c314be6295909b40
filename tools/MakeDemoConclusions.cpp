// Gives the database of a demo program folder a few issued conclusions on the last days, so
// that a synchronisation with the demo central server has days to upload and a
// synchronisation file has something in it, and the range of serial numbers that those
// conclusions lie in, so that a new conclusion gets a number at once. The database is made as
// the workstation makes it when it is missing; a database that holds conclusions already keeps
// them, and a range set before stays as it is.
//
//     MakeDemoConclusions <program folder>
//
// The folder must hold its identity file data/i.cod (MakeDemoIdentity).

#include "CommonQV.h"
#include "uDataQV.h"

#include "Clock.h"
#include "Paths.h"
#include "Prompter.h"
#include "InstallSettings.h"
#include "Params.h"
#include "Statement.h"
#include "Transaction.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

int Fail(const QString& text) {
    std::fprintf(stderr, "MakeDemoConclusions: %s\n", qUtf8Printable(text));
    return 1;
}

// The demo workstation's serial numbers; the demo conclusions take the first of them.
const QString kDemoReferenceMin = QStringLiteral("000001");
const QString kDemoReferenceMax = QStringLiteral("000999");
constexpr uint8_t kListHeadingPhrase = 42;

struct TDemoConclusion {
    int serial;
    int status;
    int daysAgo;
    const char* declarant;
    const char* goods;
};

const TDemoConclusion kConclusions[] = {
    {1, 7, 3, "ООО «Северный лес»", "Пиломатериалы хвойных пород"},
    {2, 7, 2, "АО «Волжский завод»", "Подшипники шариковые"},
    {3, 9, 2, "ИП Смирнова А. В.", "Мёд натуральный"},
    {4, 7, 1, "ООО «Агро-Юг»", "Зерно пшеницы"},
    {5, 6, 0, "ООО «Проект»", "Проект заключения"},
};

// One conclusion and its goods line through the data module's insert records. Every column the
// conclusion does not name stays NULL, as it does in the editor's save.
void Insert(TDM& dm, const TDemoConclusion& c, int id, int today) {
    using namespace InsertParam;
    const int day = today - c.daysAgo;
    const QString yearDigit = QString::number(platform::CurrentClock().Now().date().year() % 10);
    const QByteArray reference = FormatReferenceNo(yearDigit, ChamberCode, c.serial);
    TParams& p = dm.QueryInsM.Params();
    for (int i = 0; i < p.Count(); ++i)
        p[i]->Clear();
    p[pId]->SetAsInteger(id);
    p[pStatus]->SetAsInteger(c.status);
    p[pPaperNo]->SetAsInteger(100 + c.serial);
    p[pReferenceNo]->SetAsAnsi(reference);
    p[pGNum]->SetAsInteger(yearDigit.toInt());
    p[pNumNum]->SetAsInteger(c.serial);
    p[pDateIssued]->SetAsInteger(day);
    p[pExpert]->SetAsString(QStringLiteral("Демонстрация"));
    p[pDeclarant]->SetAsWide(QString::fromUtf8(c.declarant));
    p[pAddress]->SetAsWide(QStringLiteral("г. Москва, ул. Примерная, д. %1").arg(c.serial));
    p[pSupportInfo]->SetAsWide(QString());
    p[pDeclaratorFio]->SetAsString(QStringLiteral("Иванов И. И."));
    p[pDeclarationDate]->SetAsInteger(day);
    p[pVrkName]->SetAsWide(ChamberName);
    p[pFio10]->SetAsString(QStringLiteral("Петров П. П."));
    p[pDate10]->SetAsInteger(day);
    p[pModifiedDate]->SetAsInteger(0);
    p[pLastDate]->SetAsInteger(day);
    for (int i = 0; i < 10; ++i)
        p[pFSize1 + i]->SetAsInteger(10);
    dm.QueryInsM.ExecSQL();

    TParams& goods = dm.QueryInsD.Params();
    goods[0]->SetAsInteger(id);
    goods[1]->SetAsWide(QStringLiteral("1"));
    goods[2]->SetAsWide(QString::fromUtf8(c.goods));
    goods[3]->SetAsWide(QStringLiteral("10"));
    goods[4]->SetAsWide(QStringLiteral("коробка"));
    goods[5]->SetAsWide(QStringLiteral("100 кг"));
    goods[6]->SetAsWide(QStringLiteral("счёт № %1").arg(c.serial));
    dm.QueryInsD.ExecSQL();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2)
        return Fail(QStringLiteral("usage: MakeDemoConclusions <program folder>"));
    platform::paths::SetProgramFolder(QFileInfo(args.at(1)).absoluteFilePath());
    platform::InstallSettings::Reload();
    // The data module's messages go to the standard error; no question is ever answered.
    platform::ConsolePrompter prompter;
    platform::SetPrompter(&prompter);

    TDM dm;
    // The data module must not write a users file of its own into the folder when it goes.
    struct TNoUsersFile {
        ~TNoUsersFile() { BlockedMode = true; }
    } noUsersFile;
    if (BlockedMode)
        return Fail(QStringLiteral("the identity file cannot be read"));
    dm.LoadAll();
    if (BlockedMode)
        return Fail(QStringLiteral("the database cannot be opened"));
    try {
        if (ReferenceMax == 0) {
            dm.SaveOption(kCommonUser, QStringLiteral("ReferenceMin"), kDemoReferenceMin);
            dm.SaveOption(kCommonUser, QStringLiteral("ReferenceMax"), kDemoReferenceMax);
        }
        // The heading the list export writes above the list (phrase type 42).
        QString heading;
        dm.ReadPhrase(kListHeadingPhrase, heading);
        if (heading.isEmpty() && dm.SavePhrase(kListHeadingPhrase, QStringLiteral("Список заключений")) != 1)
            return Fail(QStringLiteral("the heading of the list export cannot be written"));
        platform::sqlite::Statement count(dm.ASQLite3DBd, QStringLiteral("select count(*) from mcod"));
        if (count.Step() && count.ColumnInt64(0) > 0)
            return 0;
        dm.SupportInsert();
        platform::sqlite::Transaction transaction(dm.ASQLite3DBd);
        const int today = platform::TodayDayNumber();
        int id = 1;
        for (const TDemoConclusion& c : kConclusions)
            Insert(dm, c, id++, today);
        transaction.Commit();
    } catch (const std::exception& e) {
        return Fail(ExceptionMessage(e));
    }
    return 0;
}
