// The prompter: the answers boxes can give, the scripted prompter of the tests, the current
// prompter, and the Qt prompter's boxes and file dialogs driven under the offscreen platform.

#include "AppLocale.h"
#include "Prompter.h"
#include "QtPrompter.h"
#include "ScriptedPrompter.h"

#include "DialogDriver.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace platform;

namespace {

// AnswersOf gives the answers of a box's buttons in order; CancelAnswerOf gives the answer of a
// box closed without a choice. The icon and default-button flags change neither. Cancel wins when
// present, otherwise Abort, No or OK, as the table shows.
TEST(PrompterAnswers, ButtonsAndCancellingAnswerOfEachKindOfBox) {
    struct Case {
        int flags;
        QList<int> answers;
        int cancel;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONINFORMATION, {IDOK}, IDOK},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDCANCEL},
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, IDABORT},
        {MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
        {MB_YESNO | MB_ICONWARNING, {IDYES, IDNO}, IDNO},
        {MB_RETRYCANCEL | MB_ICONERROR, {IDRETRY, IDCANCEL}, IDCANCEL},
        {MB_NOONLY | MB_ICONERROR, {IDNO}, IDNO},
    };
    // The flags are streamed so that a failure names the box kind.
    for (const Case& c : cases) {
        EXPECT_EQ(AnswersOf(c.flags), c.answers) << c.flags;
        EXPECT_EQ(CancelAnswerOf(c.flags), c.cancel) << c.flags;
    }
}

// Answers are queued per kind of prompt and taken in order, and every call is recorded with its
// arguments.
TEST(ScriptedPrompter, AnswersComeFromTheQueueOfTheirKindAndEveryCallIsRecorded) {
    ScriptedPrompter p;
    p.AnswerMessageBox(IDYES);
    p.AnswerMessageBox(IDCANCEL);
    p.AnswerOpenFile("/tmp/a.cod");
    p.AnswerSaveFile("");
    p.AnswerSelectFolder("/srv/archive");
    p.AnswerOpenUrl(false);

    // This takes IDYES from the queue. The MB_OK box that follows answers IDOK by itself, which
    // leaves IDCANCEL for the third box.
    EXPECT_EQ(p.MessageBox("Удалить?", "Corvane", MB_YESNO | MB_ICONWARNING), IDYES);
    // A box with one button asks nothing and takes no answer from the queue.
    EXPECT_EQ(p.MessageBox("Готово", "Corvane", MB_OK), IDOK);
    // A message is recorded as its own kind of call. The check on Calls()[2] shows it is recorded
    // with the flags MB_OK | MB_ICONINFORMATION.
    p.ShowMessage("Сведения");
    EXPECT_EQ(p.MessageBox("Выдать?", "Corvane", MB_YESNOCANCEL), IDCANCEL);
    // The queued empty save answer is a real answer: it comes back as an empty string, and
    // PendingAnswers and Unexpected stay at zero.
    EXPECT_EQ(p.GetSaveFileName("куда запишем ?", "/p/send", "QV_007.zip.cod", "all|*.*", "cod"), QString());
    EXPECT_EQ(p.GetOpenFileName("Выберите проект", "/p", "Проекты|*.rtf;*.doc"), "/tmp/a.cod");
    EXPECT_EQ(p.SelectFolder("Выберите папку", "/home"), "/srv/archive");
    // The queued false is used first. The second address finds the queue empty and gets true, and
    // it is not counted as unexpected.
    EXPECT_FALSE(p.OpenUrl("mailto: help@example.org"));
    EXPECT_TRUE(p.OpenUrl("https://example.org/"));

    EXPECT_TRUE(p.Unexpected().isEmpty());
    EXPECT_EQ(p.PendingAnswers(), 0);
    // Nine calls: three boxes, one message, a save, an open, a folder and two addresses.
    ASSERT_EQ(p.Calls().size(), 9);
    EXPECT_EQ(p.TextsOf(PromptKind::MessageBox), QStringList({"Удалить?", "Готово", "Выдать?"}));
    EXPECT_EQ(p.TextsOf(PromptKind::ShowMessage), QStringList({"Сведения"}));
    EXPECT_EQ(p.Calls()[0].caption, "Corvane");
    EXPECT_EQ(p.Calls()[0].flags, MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(p.Calls()[2].flags, MB_OK | MB_ICONINFORMATION);

    // CallsOf keeps every argument of the call and, for dialogs, the answer given as chosen.
    const PromptCall save = p.CallsOf(PromptKind::SaveFile).at(0);
    EXPECT_EQ(save.caption, "куда запишем ?");
    EXPECT_EQ(save.folder, "/p/send");
    EXPECT_EQ(save.proposedName, "QV_007.zip.cod");
    EXPECT_EQ(save.filter, "all|*.*");
    EXPECT_EQ(save.defaultExt, "cod");
    const PromptCall open = p.CallsOf(PromptKind::OpenFile).at(0);
    EXPECT_EQ(open.caption, "Выберите проект");
    EXPECT_EQ(open.filter, "Проекты|*.rtf;*.doc");
    EXPECT_EQ(open.chosen, "/tmp/a.cod");
    EXPECT_EQ(p.CallsOf(PromptKind::SelectFolder).at(0).folder, "/home");
    EXPECT_EQ(p.TextsOf(PromptKind::OpenUrl),
              QStringList({"mailto: help@example.org", "https://example.org/"}));

    // Clear empties the record of calls.
    p.Clear();
    EXPECT_TRUE(p.Calls().isEmpty());
}

// With nothing queued, each question is recorded as unexpected and gets the cancelling answer:
// IDNO for yes/no, IDCANCEL, or an empty name.
TEST(ScriptedPrompter, AQuestionWithoutAnswerIsUnexpectedAndCancelled) {
    ScriptedPrompter p;
    EXPECT_EQ(p.MessageBox("Сохранить изменения?", "Corvane", MB_YESNO), IDNO);
    EXPECT_EQ(p.MessageBox("Выдать?", "Corvane", MB_YESNOCANCEL), IDCANCEL);
    EXPECT_EQ(p.GetOpenFileName("Открываем файл", "/p/DownLoad", "*.cod"), QString());
    EXPECT_EQ(p.GetSaveFileName("Куда?", "/p", "DataFromServer", "*.*"), QString());
    EXPECT_EQ(p.SelectFolder("Папка", "/"), QString());
    ASSERT_EQ(p.Unexpected().size(), 5);
    // The open-file call keeps its dialog title in caption, as the third unexpected entry shows.
    EXPECT_EQ(p.Unexpected()[0].text, "Сохранить изменения?");
    EXPECT_EQ(p.Unexpected()[2].caption, "Открываем файл");
    EXPECT_EQ(p.Calls().size(), 5);
}

// Prompters stack: the console one is the default until the Qt one is registered, SetPrompter
// overrides the default, and a ScopedPrompter overrides for its scope only. The test changes
// process-wide state and ends back at the console prompter.
TEST(CurrentPrompter, IsTheConsoleOneUntilQtIsRegisteredAndFollowsSetAndScopedPrompters) {
    EXPECT_NE(dynamic_cast<ConsolePrompter*>(&CurrentPrompter()), nullptr);
    RegisterQtPrompter();
    EXPECT_NE(dynamic_cast<QtPrompter*>(&CurrentPrompter()), nullptr);
    ScriptedPrompter a, b;
    SetPrompter(&a);
    EXPECT_EQ(&CurrentPrompter(), &a);
    {
        ScopedPrompter scoped(b);
        EXPECT_EQ(&CurrentPrompter(), &b);
    }
    EXPECT_EQ(&CurrentPrompter(), &a);
    // Clearing the set prompter falls back to the default, which is the Qt one at this point.
    SetPrompter(nullptr);
    EXPECT_NE(dynamic_cast<QtPrompter*>(&CurrentPrompter()), nullptr);
    // Clearing the default falls back to the console prompter.
    SetDefaultPrompter(nullptr);
    EXPECT_NE(dynamic_cast<ConsolePrompter*>(&CurrentPrompter()), nullptr);
}

// A program without windows: the text goes to the standard error after the program's name, every
// box gets the answer of one closed without a choice, and no dialog or address is opened.
TEST(ConsolePrompter, WritesTheTextAndAnswersAsABoxClosedWithoutAChoice) {
    ConsolePrompter p;
    // The program name goes first only when an application object exists and has a name. For
    // example, a name "x" gives "x: text\n".
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    const std::string prefix = program.isEmpty() ? std::string() : program.toStdString() + ": ";
    // These answers are the cancelling ones that CancelAnswerOf gives for the same flags,
    // including MB_YESCANCEL → IDCANCEL.
    const struct {
        int flags;
        int answer;
    } cases[] = {
        {MB_OK | MB_ICONERROR, IDOK},          {MB_OKCANCEL, IDCANCEL},
        {MB_YESNO | MB_ICONWARNING, IDNO},     {MB_YESNOCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_ABORTRETRYIGNORE, IDABORT},        {MB_RETRYCANCEL, IDCANCEL},
        {MB_NOONLY, IDNO},                     {MB_YESCANCEL | MB_ICONQUESTION, IDCANCEL},
    };
    for (const auto& c : cases) {
        // Each call gets its own capture, so each line is checked alone; the caption is not
        // written.
        testing::internal::CaptureStderr();
        const int answer = p.MessageBox("Базу данных открыть не удалось", "Заключения", c.flags);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), prefix + "Базу данных открыть не удалось\n")
            << c.flags;
        EXPECT_EQ(answer, c.answer) << c.flags;
    }
    testing::internal::CaptureStderr();
    p.ShowMessage("Номер 000123 занят");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), prefix + "Номер 000123 занят\n");

    // A single capture spans all four calls and expects that nothing is written.
    testing::internal::CaptureStderr();
    EXPECT_EQ(p.GetOpenFileName("Открываем файл", "/p/DownLoad", "*.cod", "cod"), QString());
    EXPECT_EQ(p.GetSaveFileName("Куда?", "/p", "DataFromServer", "*.*"), QString());
    EXPECT_EQ(p.SelectFolder("Папка", "/"), QString());
    EXPECT_FALSE(p.OpenUrl("mailto:office@example.org"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string());
}

// QtNameFilters turns "name|patterns|name|patterns" into "name (patterns)" entries: semicolons
// become spaces, "*.*" becomes "*", and spaces around the bar are trimmed. A pattern without a bar
// is kept as it is, and a name with no pattern is dropped.
TEST(QtPrompterForms, FiltersSuffixesAndAddresses) {
    struct FilterCase {
        QString filter;
        QStringList expected;
    };
    const FilterCase filters[] = {
        {"default backup|KX_*_*_x.cod|custom backup|*.cod|all|*.*",
         {"default backup (KX_*_*_x.cod)", "custom backup (*.cod)", "all (*)"}},
        {"Файлы обновления | QV_*_update.zip.cod", {"Файлы обновления (QV_*_update.zip.cod)"}},
        {"Проекты|*.rtf;*.doc", {"Проекты (*.rtf *.doc)"}},
        {"*.cod", {"*.cod"}},
        {"*.*", {"*"}},
        {"", {}},
        {"only a name|", {}},
    };
    for (const FilterCase& c : filters) {
        EXPECT_EQ(QtNameFilters(c.filter), c.expected) << c.filter.toStdString();
    }

    // A leading "*." or "." is stripped; "*.*" and an empty string give no suffix.
    const std::pair<QString, QString> suffixes[] = {
        {"cod", "cod"}, {".cod", "cod"}, {"*.doc", "doc"}, {"*.*", ""}, {"", ""}};
    for (const auto& [ext, suffix] : suffixes) {
        EXPECT_EQ(DefaultSuffix(ext), suffix) << ext.toStdString();
    }

    // Spaces after the scheme are removed, and an absolute path becomes a file URL. In the last
    // check, the space and "#" stay in the file name instead of starting a fragment.
    EXPECT_EQ(DesktopUrl("mailto: help@example.org").toString(), "mailto:help@example.org");
    EXPECT_EQ(DesktopUrl("https://example.org/a?b=1").toString(), "https://example.org/a?b=1");
    EXPECT_EQ(DesktopUrl("/opt/Corvane/help/index.html"),
              QUrl::fromLocalFile("/opt/Corvane/help/index.html"));
    EXPECT_EQ(DesktopUrl("/tmp/a b#1.xlsx").toLocalFile(), "/tmp/a b#1.xlsx");
}

// Types a name into a file dialog's name field and confirms, as a user does.
void TypeName(QFileDialog* d, const QString& name) {
    // The name field is found by its object name. When it is missing the dialog is rejected, so
    // the modal call still returns and the test can fail instead of waiting.
    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
    if (!edit) {
        ADD_FAILURE() << "file dialog without a name field";
        d->reject();
        return;
    }
    edit->setText(name);
    // accept lets the dialog take the typed text as its choice.
    static_cast<QDialog*>(d)->accept();
}

class QtPrompterTest : public ::testing::Test {
protected:
    // The application title is set before each test; ShowMessage uses it as its box title.
    void SetUp() override { platform::SetApplicationTitle("Заключения ЮЭ"); }
    QtPrompter prompter;
};

// The text's CR LF becomes LF and the text is shown as plain text, so "<b>" stays literal. The
// flags choose the title, icon, buttons and default button.
TEST_F(QtPrompterTest, MessageBoxShowsTextIconAndButtonsAndReturnsTheClickedAnswer) {
    struct Case {
        int flags;
        // In the third case, MB_YESNO closed with Escape answers IDNO, the same as CancelAnswerOf.
        QMessageBox::StandardButton click; // NoButton: Escape
        QMessageBox::Icon icon;
        QMessageBox::StandardButton defaultButton;
        int expected;
    };
    const Case cases[] = {
        {MB_YESNO | MB_ICONWARNING, QMessageBox::Yes, QMessageBox::Warning, QMessageBox::Yes, IDYES},
        {MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, QMessageBox::No, QMessageBox::Warning, QMessageBox::No,
         IDNO},
        {MB_YESNO, QMessageBox::NoButton, QMessageBox::NoIcon, QMessageBox::Yes, IDNO},
        {MB_YESNOCANCEL | MB_ICONQUESTION, QMessageBox::No, QMessageBox::Question, QMessageBox::Yes, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, QMessageBox::NoButton, QMessageBox::NoIcon, QMessageBox::Cancel,
         IDCANCEL},
        {MB_OKCANCEL | MB_ICONERROR, QMessageBox::Ok, QMessageBox::Critical, QMessageBox::Ok, IDOK},
        {MB_OK | MB_ICONINFORMATION, QMessageBox::Ok, QMessageBox::Information, QMessageBox::Ok, IDOK},
        {MB_RETRYCANCEL, QMessageBox::Retry, QMessageBox::NoIcon, QMessageBox::Retry, IDRETRY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButton def = QMessageBox::NoButton;
        int buttons = 0;
        // The handler runs while the modal box is shown; shown becomes true once it has run.
        auto shown = dialogdriver::WhenShown<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = int(box->buttons().size());
            // The default button is turned into its standard value to compare with the table.
            // MB_DEFBUTTON2 makes No the default, and MB_DEFBUTTON3 on a yes/no/cancel box makes
            // Cancel the default.
            def = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
            if (c.click == QMessageBox::NoButton) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                QTest::mouseClick(box->button(c.click), Qt::LeftButton);
            }
        });
        EXPECT_EQ(prompter.MessageBox("Первая строка\r\nвторая <b>", "Corvane", c.flags), c.expected);
        EXPECT_TRUE(*shown);
        EXPECT_EQ(title, "Corvane");
        EXPECT_EQ(text, "Первая строка\nвторая <b>");
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(def, c.defaultButton);
        // The box shows exactly as many buttons as the flags have answers.
        EXPECT_EQ(buttons, AnswersOf(c.flags).size());
    }
}

TEST_F(QtPrompterTest, ShowMessageIsAnInformationBoxWithTheApplicationTitle) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    auto shown = dialogdriver::WhenShown<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        // Clicking OK closes the box, so ShowMessage returns.
        box->button(QMessageBox::Ok)->click();
    });
    prompter.ShowMessage("Пользователи утрачены. Будет создан новый файл.");
    EXPECT_TRUE(*shown);
    // A message has no caption argument, so the application title set in SetUp becomes its title.
    EXPECT_EQ(title, "Заключения ЮЭ");
    EXPECT_EQ(text, "Пользователи утрачены. Будет создан новый файл.");
    EXPECT_EQ(icon, QMessageBox::Information);
}

TEST_F(QtPrompterTest, FileDialogsOfferTheirFolderFiltersAndNameAndReturnTheChoice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An empty file is made here so that the path typed into the open dialog names a real file.
    const QString existing = dir.filePath("KX_007_01_x.cod");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QString title, folder;
    QStringList filters;
    auto shown = dialogdriver::WhenShown<QFileDialog>([&](QFileDialog* d) {
        title = d->windowTitle();
        folder = d->directory().absolutePath();
        filters = d->nameFilters();
        TypeName(d, existing);
    });
    EXPECT_EQ(prompter.GetOpenFileName("Открываем файл", dir.path(), "custom backup|*.cod|all|*.*", "cod"),
              existing);
    EXPECT_TRUE(*shown);
    EXPECT_EQ(title, "Открываем файл");
    EXPECT_EQ(folder, QDir(dir.path()).absolutePath());
    // The pipe filter is translated as in QtNameFilters; the default extension adds no filter.
    EXPECT_EQ(filters, QStringList({"custom backup (*.cod)", "all (*)"}));

    // The save dialog offers the proposed name and adds the default extension to a bare name.
    QString offered;
    shown = dialogdriver::WhenShown<QFileDialog>([&](QFileDialog* d) {
        // The name on offer is read before anything is typed: "DataFromServer" plus the default
        // extension gives dir/DataFromServer.cod.
        offered = d->selectedFiles().value(0);
        TypeName(d, "Другое");
    });
    // The bare typed name "Другое" gains ".cod", even though the filter is "*.*".
    EXPECT_EQ(
        prompter.GetSaveFileName("Куда сохранять результат?", dir.path(), "DataFromServer", "*.*", "cod"),
        dir.filePath("Другое.cod"));
    EXPECT_TRUE(*shown);
    EXPECT_EQ(offered, dir.filePath("DataFromServer.cod"));

    // A rejected dialog returns an empty string.
    shown = dialogdriver::WhenShown<QFileDialog>([&](QFileDialog* d) { d->reject(); });
    EXPECT_EQ(prompter.GetOpenFileName("Выберите проект", dir.path(), "Проекты|*.rtf;*.doc"), QString());
    EXPECT_TRUE(*shown);
}

TEST_F(QtPrompterTest, WithTheRussianLocaleStandardButtonsFileDialogsAndDatesAreRussian) {
    // The message names the translation package when loading fails; a second call must still
    // report success.
    ASSERT_TRUE(platform::InstallRussianLocale(dialogdriver::App())) << "qt6-translations-l10n is needed";
    EXPECT_TRUE(platform::InstallRussianLocale(dialogdriver::App())) << "a second call keeps the first";
    const struct {
        int flags;
        QStringList texts;
    } cases[] = {
        {MB_YESNOCANCEL, {"Да", "Нет", "Отмена"}},
        {MB_YESNO, {"Да", "Нет"}},
        {MB_YESCANCEL | MB_ICONWARNING, {"Да", "Отмена"}},
        {MB_NOONLY | MB_ICONERROR, {"Нет"}},
        {MB_OKCANCEL, {"OK", "Отмена"}},
        {MB_RETRYCANCEL, {"Повторить", "Отмена"}},
        {MB_ABORTRETRYIGNORE, {"Прервать", "Повторить", "Пропустить"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        QStringList texts;
        auto shown = dialogdriver::WhenShown<QMessageBox>([&](QMessageBox* box) {
            // Ampersands mark keyboard shortcuts and are removed. The texts are sorted below, so
            // the order of buttons in the layout does not matter.
            for (QAbstractButton* button : box->buttons())
                texts << button->text().remove(QLatin1Char('&'));
            // If Escape leaves the box open, the first button is clicked, so the modal call
            // returns.
            QTest::keyClick(box, Qt::Key_Escape);
            if (box->isVisible())
                box->buttons().front()->click();
        });
        prompter.MessageBox("Текст", "Corvane", c.flags);
        EXPECT_TRUE(*shown);
        texts.sort();
        QStringList expected = c.texts;
        expected.sort();
        EXPECT_EQ(texts, expected);
    }

    // The file dialog's own buttons and labels.
    QStringList buttons;
    QStringList labels;
    // Only visible buttons and labels with text are collected, so hidden parts of the dialog do
    // not count.
    auto shown = dialogdriver::WhenShown<QFileDialog>([&](QFileDialog* d) {
        for (QAbstractButton* button : d->findChildren<QAbstractButton*>())
            if (button->isVisible() && !button->text().isEmpty())
                buttons << button->text().remove(QLatin1Char('&'));
        for (QLabel* label : d->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                labels << label->text().remove(QLatin1Char('&'));
        d->reject();
    });
    prompter.GetOpenFileName("Выберите проект", QDir::tempPath(), "Проекты|*.rtf;*.doc");
    EXPECT_TRUE(*shown);
    EXPECT_TRUE(buttons.contains("Отмена")) << buttons.join(", ").toStdString();
    EXPECT_FALSE(buttons.contains("Cancel"));
    // No label in English words only.
    EXPECT_TRUE(labels.filter(QRegularExpression("^[A-Za-z ]+:?$")).isEmpty())
        << labels.join(", ").toStdString();
    // This makes sure the English-only check above had labels to look at.
    EXPECT_FALSE(labels.isEmpty());

    // Dates in the Russian short form.
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 16), QLocale::ShortFormat), "16.12.2026");
}

// The texts of one row of a file dialog's detail list, once the list has read its folder.
QStringList ListedRow(QFileDialog* d, const QString& name) {
    // The detail list is found by its object name. The folder is read while the dialog runs, so
    // the list is polled for up to 5000 ms in 20 ms steps, and a row counts only once its fourth
    // column, the date, has text. A missing list or a timeout gives an empty list.
    auto* list = d->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (list == nullptr || list->model() == nullptr)
        return {};
    QAbstractItemModel* model = list->model();
    for (int waited = 0; waited < 5000; waited += 20) {
        const QModelIndex root = list->rootIndex();
        for (int r = 0; r < model->rowCount(root); ++r) {
            if (model->index(r, 0, root).data().toString() != name)
                continue;
            QStringList texts;
            for (int c = 0; c < model->columnCount(root); ++c)
                texts << model->index(r, c, root).data().toString();
            // value(3) is also empty when the row has fewer than four columns.
            if (!texts.value(3).isEmpty())
                return texts;
        }
        QTest::qWait(20);
    }
    return {};
}

// A folder and two files all get the local time 05.03.2024 10:15; the dates are then read from the
// detail list with the Russian locale.
TEST_F(QtPrompterTest, FileListsNameTypesAndDatesInRussian) {
    ASSERT_TRUE(platform::InstallRussianLocale(dialogdriver::App()));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("архив"));
    const QDateTime when(QDate(2024, 3, 5), QTime(10, 15));
    for (const QString& name : {QStringLiteral("проект.rtf"), QStringLiteral("README")}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        ASSERT_TRUE(f.flush());
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    // The folder's time is set with utimensat, the same second for access and modification,
    // converted from the same local time as the files.
    const timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir.filePath("архив")).constData(), times, 0), 0);

    QList<QStringList> rows;
    auto shown = dialogdriver::WhenShown<QFileDialog>([&](QFileDialog* d) {
        // The detail view gives each row its type and date columns.
        d->setViewMode(QFileDialog::Detail);
        // All three rows are read inside the handler, while the dialog is still shown.
        rows = {ListedRow(d, "архив"), ListedRow(d, "проект.rtf"), ListedRow(d, "README")};
        d->reject();
    });
    prompter.GetOpenFileName("Выберите проект", dir.path(), "Все|*.*");
    ASSERT_TRUE(*shown);
    ASSERT_EQ(rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(rows[i].size(), 4) << i;
        EXPECT_EQ(rows[i][3], "05.03.2024 10:15");
    }
    // A folder by our name; files by the MIME database's Russian names.
    EXPECT_EQ(rows[0][2], "Папка");
    EXPECT_EQ(rows[1][2], "Документ RTF");
    // README has no suffix, so only Cyrillic letters are required in its type name.
    EXPECT_TRUE(rows[2][2].contains(QRegularExpression("[а-яА-Я]"))) << rows[2][2].toStdString();

    // The folder dialog lists the same way.
    QStringList folderRow;
    shown = dialogdriver::WhenShown<QFileDialog>([&](QFileDialog* d) {
        d->setViewMode(QFileDialog::Detail);
        folderRow = ListedRow(d, "архив");
        d->reject();
    });
    // Rejecting the folder dialog returns an empty string.
    EXPECT_EQ(prompter.SelectFolder("Выберите папку", dir.path()), QString());
    ASSERT_TRUE(*shown);
    EXPECT_EQ(folderRow.value(2), "Папка");
    EXPECT_EQ(folderRow.value(3), "05.03.2024 10:15");
}

// The typed relative name resolves against the dialog's folder, which gives dir/archive.
TEST_F(QtPrompterTest, SelectFolderReturnsTheChosenFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("archive"));
    QString title;
    auto shown = dialogdriver::WhenShown<QFileDialog>([&](QFileDialog* d) {
        title = d->windowTitle();
        TypeName(d, "archive");
    });
    EXPECT_EQ(prompter.SelectFolder("Выберите папку для сохранения архива", dir.path()),
              dir.filePath("archive"));
    EXPECT_TRUE(*shown);
    EXPECT_EQ(title, "Выберите папку для сохранения архива");
}

} // namespace
