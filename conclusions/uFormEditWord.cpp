// The editor's project import from a word-processor file (.doc, .rtf) laid out in three tables:
// the applicant, the goods rows, field 10 and the expertise acts.

#include "uFormEdit.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "QuenWin.h"
#include "uDataQV.h"
#include "DateEdit.h"

#include "MainServices.h"

#include "Clock.h"
#include "Cp1251.h"
#include "Word.h"
#include "Prompter.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <optional>

using namespace platform::office;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The text of a cell as the office gives it; a line break typed inside the cell (character 11)
// becomes a paragraph mark, the line end the editor's fields keep.
QString CellText(const WordTable& table, int row, int column) {
    QString text = table.Cell(row, column).Range().Text();
    text.replace(QChar(0x000B), QLatin1Char('\r'));
    return text;
}

// A goods cell or an expertise number: the trailing line ends, then the end-of-cell marks cut.
QString CellValue(const WordTable& table, int row, int column) {
    return TrimRightCharsW(TrimRightCharsW(CellText(table, row, column), kCrLf), QStringLiteral("\r\a"));
}

// The date of a cell: its points and digits read as a short date of the form DD.MM.YYYY (a day
// and a month of one or two digits, a year of four or two digits, or none for this year, and
// a point after the year allowed); nothing when they make no date.
std::optional<QDate> DateOfText(const QString& text) {
    QByteArray kept = KeepCharsA(QByteArrayLiteral(".0123456789"), platform::cp1251::FromUnicode(text));
    // One point after the year ends the date ("05.03.2024 г." keeps "05.03.2024.").
    if (kept.endsWith('.') && kept.count('.') == 3)
        kept.chop(1);
    const QList<QByteArray> parts = kept.split('.');
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    int numbers[3] = {0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        numbers[i] = parts[i].toInt(&ok);
        if (!ok || parts[i].isEmpty() || parts[i].size() > (i == 2 ? 4 : 2))
            return std::nullopt;
    }
    const int thisYear = platform::CurrentClock().Now().date().year();
    int year = parts.size() == 3 ? numbers[2] : thisYear;
    if (parts.size() == 3 && parts[2].size() <= 2) {
        // Two digits: the year within fifty years of this one.
        year += thisYear / 100 * 100;
        if (year > thisYear + 50)
            year -= 100;
        else if (year <= thisYear - 50)
            year += 100;
    }
    const QDate date(year, numbers[1], numbers[0]);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

void WriteWide(TField* field, const QString& text, bool nullWhenEmpty) {
    if (text.isEmpty() && nullWhenEmpty)
        field->Clear();
    else
        SetBlobFromWide(text, field);
}

} // namespace

void TFormEdit::aDownLoadWordExecute() {
    static const QString place = QStringLiteral("uFormEdit.TFormEdit.aDownLoadWordExecute");
    try {
        // 1. and 2.
        ShowHelpLine(QString());
        const QString file = platform::CurrentPrompter().GetOpenFileName(
            QStringLiteral("Выберите проект"), QString(), QStringLiteral("Проекты|*.rtf;*.doc"),
            QStringLiteral("doc"));
        if (file.isEmpty())
            return;
        // 3.
        ShowStatusLine(QStringLiteral("Загружаем проект..."));
        std::optional<WordDocument> doc;
        try {
            // 4. Opened hidden and read-only; closed whatever happens below.
            WordApplication word(CurrentSession());
            word.DocumentsOpen(file);
            doc = word.ActiveDocument();
            word.SetCheckSpellingAsYouType(false);
            word.SetCheckGrammarAsYouType(false);
            WordTables tables = doc->Tables();

            // 5. The applicant: empty fields take their cells; every field loses its trailing
            // line ends.
            const WordTable first = tables.Item(1);
            const auto header = [&](TWideMemo* field, int row, int column) {
                if (field->Text().isEmpty())
                    field->SetText(CellText(first, row, column));
                const QString cut = TrimRightCharsW(field->Text(), kCrLf);
                if (cut != field->Text())
                    field->SetText(cut);
            };
            header(dbeName1, 2, 1);
            header(dbeAddress1, 4, 1);
            header(dbm3, 4, 2);

            // 6. The goods: every row after the heading of table 2.
            cdsD.Cancel();
            cdsD.EmptyDataSet();
            const WordTable goods = tables.Item(2);
            const int goodsRows = goods.Rows().Count();
            for (int r = 2; r <= goodsRows; ++r) {
                cdsD.Append();
                WriteWide(cdsD.FieldByName(QStringLiteral("d4")), CellValue(goods, r, 1), true);
                WriteWide(dbm5->Field() ? dbm5->Field() : cdsD.FieldByName(QStringLiteral("d5")),
                          CellValue(goods, r, 2), false);
                WriteWide(cdsD.FieldByName(QStringLiteral("d6c")), CellValue(goods, r, 3), false);
                cdsD.FieldByName(QStringLiteral("d6p"))->Clear();
                WriteWide(cdsD.FieldByName(QStringLiteral("d7")), CellValue(goods, r, 4), false);
                WriteWide(cdsD.FieldByName(QStringLiteral("d8")), CellValue(goods, r, 5), false);
            }
            DM->CheckEdit(&cdsD);

            // 7. Field 10's person.
            const WordTable third = tables.Item(3);
            const int n = third.Rows().Count();
            if (EditFIO10->text().isEmpty())
                EditFIO10->setText(CellText(third, n - 2, 1));
            const QString fio = TrimRightCharsW(EditFIO10->text(), kCrLf);
            if (fio != EditFIO10->text())
                EditFIO10->setText(fio);

            // 8. Field 10's date; a cell that cannot be read or holds no date changes nothing.
            try {
                if (const std::optional<QDate> date = DateOfText(third.Cell(n - 1, 1).Range().Text()))
                    TntDateTimePicker10->setDate(*date);
            } catch (const std::exception&) {
            }

            // 9. The expertise acts: rows 3 to N - 3; a row whose date does not read is left out.
            cdsExpertise.Cancel();
            cdsExpertise.EmptyDataSet();
            for (int r = 3; r <= n - 3; ++r) {
                QString dateText;
                try {
                    dateText = third.Cell(r, 2).Range().Text();
                } catch (const std::exception&) {
                    dateText = QStringLiteral("01.01.1900");
                }
                const QString number = CellValue(third, r, 3);
                const std::optional<QDate> date = DateOfText(dateText);
                if (!date)
                    continue;
                cdsExpertise.Append();
                cdsExpertise.FieldByName(QStringLiteral("de"))
                    ->SetAsDateTime(static_cast<double>(QDate(1899, 12, 30).daysTo(*date)));
                cdsExpertise.FieldByName(QStringLiteral("nume"))->SetAsString(number);
                cdsExpertise.Post();
            }
            DM->CheckEdit(&cdsExpertise);

            // 10.
            SetEnableActions();
            pInfo->setVisible(!mInfo->toPlainText().isEmpty());
        } catch (...) {
            // 11. The document is closed also after a failure.
            if (doc) {
                try {
                    doc->Close();
                } catch (const std::exception&) {
                }
            }
            ShowStatusLine(QString());
            throw;
        }
        doc->Close();
        ShowStatusLine(QString());
    } catch (const std::exception& e) {
        LogError(place, e);
        ShowHelpLine(QStringLiteral("Сбой в программе. Смотри Event Log."));
    }
}
