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

#include "platform/base/Clock.h"
#include "platform/paths/Paths.h"
#include "platform/prompter/Prompter.h"
#include "platform/settings/InstallSettings.h"
#include "platform/sqlite/Statement.h"
#include "platform/sqlite/Transaction.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

int Fail(const QString& text) {
    std::fprintf(stderr, "MakeDemoConclusions: %s\n", qUtf8Printable(text));
    return 1;
}

// The data module's messages go to the standard error; no question is ever answered.
class ConsolePrompter : public platform::Prompter {
public:
    int MessageBox(const QString& text, const QString&, int flags) override {
        Fail(text);
        return platform::CancelAnswerOf(flags);
    }
    void ShowMessage(const QString& text) override { Fail(text); }
    QString GetOpenFileName(const QString&, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString GetSaveFileName(const QString&, const QString&, const QString&, const QString&,
                            const QString&) override {
        return {};
    }
    QString SelectFolder(const QString&, const QString&) override { return {}; }
    bool OpenUrl(const QString&) override { return false; }
};

// The demo workstation's serial numbers; the demo conclusions take the first of them.
const QString kDemoReferenceMin = QStringLiteral("000001");
const QString kDemoReferenceMax = QStringLiteral("000999");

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

void Insert(platform::sqlite::Connection& db, const TDemoConclusion& c, int id, int today) {
    const int day = today - c.daysAgo;
    const QString yearDigit = QString::number(platform::CurrentClock().Now().date().year() % 10);
    const QByteArray reference = FormatReferenceNo(yearDigit, ChamberCode, c.serial);
    platform::sqlite::Statement s(
        db, QStringLiteral(
                "insert into mcod (id, status, PaperNo, ReferenceNo, GNum, NumNum, DateIssued, Expert, "
                "declarant, address, supportInfo, declaratorFio, declarationDate, VrkName, fio10, date10, "
                "modifiedDate, pFilter, LastDate, fSize1, fSize2, fSize3, fSize4, fSize5, fSize6, fSize7, "
                "fSize8, fSize9, fSize10) values (:id, :status, :PaperNo, :ReferenceNo, :GNum, :NumNum, "
                ":DateIssued, :Expert, :declarant, :address, :supportInfo, :declaratorFio, "
                ":declarationDate, :VrkName, :fio10, :date10, 0, 'TRUE', :LastDate, 10, 10, 10, 10, 10, "
                "10, 10, 10, 10, 10)"));
    s.BindInt64(QStringLiteral("id"), id);
    s.BindInt64(QStringLiteral("status"), c.status);
    s.BindInt64(QStringLiteral("PaperNo"), 100 + c.serial);
    s.BindUtf8(QStringLiteral("ReferenceNo"), reference);
    s.BindInt64(QStringLiteral("GNum"), yearDigit.toInt());
    s.BindInt64(QStringLiteral("NumNum"), c.serial);
    s.BindInt64(QStringLiteral("DateIssued"), day);
    s.BindText(QStringLiteral("Expert"), QStringLiteral("Демонстрация"));
    s.BindWide(QStringLiteral("declarant"), QString::fromUtf8(c.declarant));
    s.BindWide(QStringLiteral("address"), QStringLiteral("г. Москва, ул. Примерная, д. %1").arg(c.serial));
    s.BindWide(QStringLiteral("supportInfo"), QString());
    s.BindText(QStringLiteral("declaratorFio"), QStringLiteral("Иванов И. И."));
    s.BindInt64(QStringLiteral("declarationDate"), day);
    s.BindWide(QStringLiteral("VrkName"), ChamberName);
    s.BindText(QStringLiteral("fio10"), QStringLiteral("Петров П. П."));
    s.BindInt64(QStringLiteral("date10"), day);
    s.BindInt64(QStringLiteral("LastDate"), day);
    s.Execute();

    platform::sqlite::Statement goods(
        db, QStringLiteral(
                "insert into dcod (idM, num, descriptionGoods, count6Goods, package6Goods, countGoods, "
                "documents) values (:idM, :num, :title, :count, :package, :quantity, :documents)"));
    goods.BindInt64(QStringLiteral("idM"), id);
    goods.BindWide(QStringLiteral("num"), QStringLiteral("1"));
    goods.BindWide(QStringLiteral("title"), QString::fromUtf8(c.goods));
    goods.BindWide(QStringLiteral("count"), QStringLiteral("10"));
    goods.BindWide(QStringLiteral("package"), QStringLiteral("коробка"));
    goods.BindWide(QStringLiteral("quantity"), QStringLiteral("100 кг"));
    goods.BindWide(QStringLiteral("documents"), QStringLiteral("счёт № %1").arg(c.serial));
    goods.Execute();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2)
        return Fail(QStringLiteral("usage: MakeDemoConclusions <program folder>"));
    platform::paths::SetProgramFolder(QFileInfo(args.at(1)).absoluteFilePath());
    platform::InstallSettings::Reload();
    ConsolePrompter prompter;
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
        platform::sqlite::Statement count(dm.ASQLite3DBd, QStringLiteral("select count(*) from mcod"));
        if (count.Step() && count.ColumnInt64(0) > 0)
            return 0;
        platform::sqlite::Transaction transaction(dm.ASQLite3DBd);
        const int today = platform::TodayDayNumber();
        int id = 1;
        for (const TDemoConclusion& c : kConclusions)
            Insert(dm.ASQLite3DBd, c, id++, today);
        transaction.Commit();
    } catch (const std::exception& e) {
        return Fail(ExceptionMessage(e));
    }
    return 0;
}
