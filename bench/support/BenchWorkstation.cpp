/*
 * Sets up the workstation a benchmark measures and generates the conclusions that fill its
 * database. SetUp installs the workstation's pauser and prompter, makes the program folder, copies
 * the requested files into its data folder, then makes, fills and opens the database in the order
 * the Fill mode names, leaving the data module in w.dm. The destructor closes the data module
 * before taking the pauser and prompter out of force. IssuedConclusions and ArchiveConclusions
 * return generators that FillConclusions calls once per id, and WriteSearchConditions rebuilds the
 * conditions data set as a search leaves it.
 */
#include "BenchWorkstation.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "uDataQV.h"

#include <QFile>
#include <QFileInfo>

namespace bench {

Workstation::Workstation() = default;

Workstation::~Workstation() {
    dm.reset();
    platform::SetPrompter(nullptr);
    platform::SetPauser(nullptr);
}

void SetUp(Workstation& w, const WorkstationSetup& setup) {
    App(setup.program);
    // Installed before the folder and the database are made, so that a pause or question raised
    // during the set-up is recorded or answered by script.
    platform::SetPauser(&w.pauser);
    platform::SetPrompter(&w.prompter);
    w.folder = MakeProgramFolder();
    // Each file keeps its own file name under data/; a file that cannot be read ends the program.
    for (const QString& path : setup.dataFiles) {
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly))
            qFatal("no file %s", qPrintable(path));
        WriteFile(w.folder->folder + QStringLiteral("/data/") + QFileInfo(path).fileName(), source.readAll());
    }
    switch (setup.fill) {
    case Fill::BeforeOpening:
        MakeDatabase();
        // With no conclusions the database stays empty and setup.conclusion is never called.
        if (setup.conclusions > 0)
            FillConclusions(w.folder->database, setup.conclusions, setup.conclusion);
        w.dm = OpenDatabase();
        break;
    case Fill::ThroughDataModule:
        w.dm = OpenDatabase(); // makes the database
        // Written over the data module's open connection rather than over a connection of its own.
        if (setup.conclusions > 0)
            FillConclusions(w.dm->ASQLite3DBd, setup.conclusions, setup.conclusion);
        break;
    }
    if (setup.logOnAsAdministrator) {
        CurrentUserName = QString::fromUtf8("Админ");
        CurrentUserId = 1;
    }
}

std::function<Conclusion(int id)> IssuedConclusions(int goodsLines, int acts) {
    // Today is read once, when the generator is made, so every conclusion gets the same day even
    // if the fill runs past midnight.
    const int today = platform::TodayDayNumber();
    return [today, goodsLines, acts](int id) {
        Conclusion c;
        // Example: id 42 gives paper number 1000042 and reference number 4007000042, the id padded
        // with zeros to six digits.
        c.paperNo = 1000000 + id;
        c.referenceNo = QByteArray("4007") + QByteArray::number(id).rightJustified(6, '0');
        c.day = today;
        c.expert = QString::fromUtf8("Иванов");
        c.declarant = QString::fromUtf8("ООО Машиностроительный завод");
        c.address = QString::fromUtf8("Российская Федерация, г. Тверь, ул. Советская, д. 12");
        c.supportInfo = QString::fromUtf8("Служебные отметки");
        c.declaratorFio = QString::fromUtf8("Сидоров Семён Семёнович");
        c.vrkName = QString::fromUtf8("Тверская торгово-промышленная палата");
        c.goodsLines = goodsLines;
        c.goods = {QString::fromUtf8("Станки металлорежущие токарные"), QString::fromUtf8("12"),
                   QString::fromUtf8("ящик"), QString::fromUtf8("1200 кг"),
                   QString::fromUtf8("Контракт № 17/2023 от 01.02.2023")};
        c.acts = acts;
        return c;
    };
}

std::function<Conclusion(int id)> ArchiveConclusions(int count) {
    // The long texts are built once, outside the generator, and the lambda captures them by copy.
    const QString declarantA = QString::fromUtf8("ООО «Альфа-Север», филиал № ");
    const QString declarantB = QString::fromUtf8("ООО «Северная торговая компания», филиал № ");
    const QString address =
        Repeat(QString::fromUtf8("Россия, 190000, г. Санкт-Петербург, ул. Морская, "), 120);
    const QString lathes = Repeat(QString::fromUtf8("Станки металлорежущие токарные с ЧПУ, новые; "), 150);
    const QString steelAndLathes = QString::fromUtf8("Сталь листовая горячекатаная, рулоны; ") + lathes;
    GoodsLine goods{lathes, QStringLiteral("12"), QString::fromUtf8("ящик"), QString::fromUtf8("1200 кг"),
                    QString::fromUtf8("Контракт № 17/2023 от 01.02.2023")};
    // Stored as text rather than as a UTF-16 BLOB.
    goods.count6AsText = true;
    const int today = platform::TodayDayNumber();
    return [=](int id) {
        Conclusion c;
        // Statuses cycle through 6 to 12: id 1 gives 7, id 6 gives 12, id 7 gives 6.
        c.status = 6 + id % 7;
        c.paperNo = 1000000 + id;
        c.referenceNo = QByteArray("4007") + QByteArray::number(id).rightJustified(6, '0');
        // Fifty a day counting back from yesterday, highest ids newest: with count 100, ids 51 to
        // 100 get today − 1 (49/50 is 0) and ids 1 to 50 get today − 2.
        c.day = today - 1 - (count - id) / 50;
        c.modifiedDay = 0;
        c.expert = QString::fromUtf8("Админ");
        // Empty but present, so the modifier and comment are stored as empty values rather than
        // NULL; the reset field size below is stored as NULL.
        c.modifierExpert = QString();
        c.comment = QString();
        // Ids 10, 20, 30 and so on get the first declarant; every declarant text ends with its id.
        c.declarant = (id % 10 == 0 ? declarantA : declarantB) + QString::number(id);
        c.address = address;
        c.supportInfo = QString::fromUtf8("Копия заключения ЮЭ №___ от___");
        c.declaratorFio = QString::fromUtf8("Сидоров Пётр Иванович");
        c.vrkName = QString::fromUtf8("Демонстрационная палата");
        c.fieldSize.reset();
        c.goodsLines = 3;
        c.goods = goods;
        // Ids 20, 40 and so on put steel before the lathes in the last goods line's description.
        if (id % 20 == 0)
            c.lastDescription = steelAndLathes;
        c.acts = 0;
        return c;
    };
}

void WriteSearchConditions(TClientDataSet& options, const std::vector<SearchCondition>& rows) {
    // The data set is made afresh before any row is appended.
    options.CreateDataSet();
    for (const SearchCondition& row : rows) {
        options.Append();
        SetBlobFromWide(row.name, options.FieldByName(QStringLiteral("OptionName")));
        // A condition without a value leaves Value unset in its row.
        if (row.value)
            SetBlobFromWide(*row.value, options.FieldByName(QStringLiteral("Value")));
        options.Post();
    }
}

} // namespace bench
