// The main window: the enabling of every action, the keys, the pages made on first use, the
// editor's modes, the list after a search, the restore from an archive copy, the directory
// fills, the about box, help, the exception handler and the layout.

#include "ArdmoorParts.h"
#include "ConclusionRows.h"
#include "FormContragent.h"
#include "FormPhrase.h"
#include "StartupFixture.h"

#include "CommonQV.h"
#include "MainImages.h"
#include "Moneybar.h"
#include "uDataQV.h"
#include "uDataQVUsers.h"
#include "uFormList.h"
#include "uFormMain.h"
#include "zqFiles.h"

#include "AppLocale.h"
#include "Exception.h"
#include "Paths.h"
#include "PvDialogs.h"
#include "Statement.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QRegularExpression>
#include <QUrl>
#include <QScreen>
#include <QXmlStreamReader>

#include <dlfcn.h>
#include <sqlite3.h>

#include <memory>

using platform::PromptKind;
using qvtest::ConclusionRow;

namespace {

// Application title set in SetUp before any form is made; the window caption is this text alone,
// or this text followed by " - " and the current conclusion's reference.
const QString kTitle = QStringLiteral("Заключения ЮЭ");
// Name of user 1, the administrator, in every test. Error records carry it in brackets before the
// place name, as in the checks of the manual and exception tests.
const QString kAdmin = QStringLiteral("Админ");

// A page as the page units will make it: it records what the main window asks of it.
class FakePage : public QWidget {
    Q_OBJECT
public:
    // The object name is what ActiveName() reports and what F1 puts after the '#' of the help URL.
    FakePage(const QString& name, QWidget* parent) : QWidget(parent) { setObjectName(name); }

    // Number of times the main window forwarded its SetEnableActions to this page.
    int enableCalls = 0;
    int renameCalls = 0;
    int propCalls = 0;
    // The cdsK id that was current when aPropUserExecute ran, so a test can see which user record
    // the window positioned before asking.
    int propUserId = 0;
    // WParam/LParam pairs of every WM_USER_1 event the page received, in the order they arrived.
    QList<QPair<qintptr, qintptr>> messages;

public slots:
    void SetEnableActions() { ++enableCalls; }
    void aRenameUserExecute() { ++renameCalls; }
    void aPropUserExecute() {
        ++propCalls;
        propUserId = DM->cdsK.FieldByName(QStringLiteral("id"))->AsInteger();
    }

protected:
    bool event(QEvent* e) override {
        // WM_USER_1 arrives as a custom QEvent type; it is recorded and consumed, and every other
        // event goes on to QWidget.
        if (e->type() == static_cast<QEvent::Type>(TWindowMessageEvent::WM_USER_1)) {
            auto* m = static_cast<TWindowMessageEvent*>(e);
            messages.append({m->WParam, m->LParam});
            return true;
        }
        return QWidget::event(e);
    }
};

// Index i is the TMainPage value whose factory RegisterPages installs, so the order here must
// follow that enumeration. The help test also checks that each of these seven names has an anchor.
const char* const kPageNames[] = {"FormEdit", "fView",        "fFormPrint", "fFormStatistic",
                                  "FormSync", "fFormOptions", "fUsers"};

class MainWindow : public shelltest::StartupFixture {
protected:
    void SetUp() override {
        // Order matters: the title must be set before any form reads it, and the identity and
        // database must exist before OpenDM opens them. The conclusions table is then emptied so
        // each test inserts exactly the rows it checks.
        StartupFixture::SetUp();
        platform::SetApplicationTitle(kTitle);
        WriteIdentity();
        PrepareDatabase();
        dm = OpenDM();
        // A freshly opened database must leave the program writable; every enabling expectation
        // below starts from that.
        ASSERT_FALSE(BlockedMode);
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod"));
        // Default session: administrator id 1, references drawn from 1 to 100, and a prompter and
        // event log holding nothing from setup.
        CurrentUserId = 1;
        CurrentUserName = kAdmin;
        ReferenceMin = 1;
        ReferenceMax = 100;
        prompter.Clear();
        ClearEvents();
    }
    void TearDown() override {
        // The form goes first because it still uses the registered parts and the data module. The
        // parts are reset before dm, since RegisterPages factories capture this fixture.
        form.reset();
        MainFormParts() = TMainFormParts();
        dm.reset();
        StartupFixture::TearDown();
    }

    // The three conclusions of most tests: 1 a project, 2 issued, 3 a project in place of an
    // annulled one; all of the administrator, the first in the list being 1.
    void AddThree() {
        // Statuses for conclusions 1, 2 and 3. LastDate falls by a day per row, so the list
        // ordered by LastDate desc puts conclusion 1 first.
        const int64_t statuses[] = {6, 7, 12};
        for (int i = 0; i < 3; ++i) {
            ConclusionRow row = qvtest::RowWithSerial(i + 1, i + 1, statuses[i]);
            row.Expert = kAdmin;
            row.LastDate = qvtest::TestToday() - i;
            qvtest::InsertConclusion(dm->ASQLite3DBd, row);
        }
    }
    void Reopen() {
        // ASQD is closed before ASQM and opened after it, so it is never left open over a closed
        // ASQM. First() then puts conclusion 1 under the cursor.
        dm->ASQD.Close();
        dm->ASQM.Close();
        dm->ASQM.Open();
        dm->ASQD.Open();
        dm->ASQM.First();
    }
    void GoTo(int64_t id) {
        // Fails the test, naming the id, when no row of ASQM has that id.
        ASSERT_TRUE(dm->ASQM.Locate(QStringLiteral("id"), QVariant::fromValue<qint64>(id))) << id;
    }
    void MakeForm() {
        // The window does not make the list page itself: the test makes it and adds it as the
        // first widget of sbForms. That is why a window with no factories still counts one page.
        // FormList is the global the window's rules read.
        form = std::make_unique<TfMainForm>();
        FormList = new TFormList(form->sbForms);
        form->sbForms->addWidget(FormList);
    }
    void ShowForm() {
        // Waiting for activation makes the key clicks that follow reach this window and its
        // shortcuts.
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // Every page made by a factory that counts how often it ran.
    void RegisterPages() {
        // Each factory counts its runs in made and keeps the page it returns in pages. The page is
        // parented to the window's page area, so a test can tell whether a page was made once,
        // never, or again.
        TMainFormParts& parts = MainFormParts();
        for (int i = 0; i < 7; ++i) {
            const QString name = QLatin1String(kPageNames[i]);
            parts.Factory(static_cast<TMainPage>(i)) = [this, name](TMainServices& mainForm) {
                ++made[name];
                auto* page = new FakePage(name, mainForm.PageArea());
                pages[name] = page;
                return page;
            };
        }
    }
    // Empty when no page is active.
    QString ActiveName() const { return ActivePage != nullptr ? ActivePage->objectName() : QString(); }
    QString HelpLine() const { return form->StaticTextHelp->text(); }
    QList<platform::eventlog::Record> Errors() const { return EventsWithId(EventId::Error); }
    // The rows of a directory table as "stype:name" or "nameT|nameB" texts, sorted.
    QStringList Rows(const QString& sql) {
        // Blob cells are read as wide text, so names stored as blobs compare as ordinary strings.
        // Cells are joined with '|' and the rows sorted, so results compare regardless of row
        // order; a row (8, "Груши") gives "8|Груши".
        QStringList rows;
        platform::sqlite::Statement s(dm->ASQLite3DBd, sql);
        while (s.Step()) {
            QStringList cells;
            for (int c = 0; c < s.ColumnCount(); ++c) {
                cells << (s.ColumnType(c) == platform::sqlite::StorageClass::Blob ? s.ColumnWide(c)
                                                                                  : s.ColumnText(c));
            }
            rows << cells.join(QLatin1Char('|'));
        }
        rows.sort();
        return rows;
    }
    QByteArray FileBytes(const QString& path) {
        QFile f(path);
        // A missing or unreadable file gives an empty array, which compares equal to the bytes of
        // an empty file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::unique_ptr<TDM> dm;
    std::unique_ptr<TfMainForm> form;
    // Runs of each page factory, keyed by page object name.
    QMap<QString, int> made;
    // The last page each factory made, keyed by object name; it is left dangling once the form is
    // reset, which is why the loop tests clear it.
    QMap<QString, FakePage*> pages;
};

// ---- enabling ----

TEST_F(MainWindow, EnablingOfEveryActionTheAdministrationMenuTheCaptionAndOriginalPrintable) {
    // One window serves every case, so each case must undo what it changed. It positions the list,
    // sets user, blocked and duplicate flags, then calls SetEnableActions and compares every
    // action with the case's disabled names.
    AddThree();
    Reopen();
    MakeForm();
    // Expected names and order of TntActionList1, checked once after all the cases.
    const QStringList all{"aSearch",    "aView",     "aEdit",   "aPrint",      "aList",
                          "aUsers",     "aSettings", "aSync",   "aStatistic",  "aChangePassword",
                          "aExport",    "aImport",   "aModify", "aRollback",   "aLoadContragents",
                          "aLoadGoods", "aAbout",    "aManual", "aHelpContext"};
    // Actions disabled for a user other than 1 and in blocked mode.
    const QString adminOnly =
        QStringLiteral("aUsers aSync aStatistic aExport aImport aRollback aLoadContragents");
    // Actions that only blocked mode turns off.
    const QString writing = QStringLiteral("aChangePassword aModify aLoadGoods");
    struct Case {
        const char* name;
        int userId;
        bool blocked;
        int row; // current conclusion; 0: an empty list; -1: an empty list inserting a project
        bool duplicate;
        bool goodsOpen;
        QString disabled;
        bool adminMenu;
        const char* reference; // caption after the title; "" for the title alone
        bool originalPrintable;
    };
    // Example: on conclusion 2 (status 7) aEdit is off and OriginalPrintable becomes true. The
    // same row while a duplicate is in progress enables aEdit again and clears the flag. An empty
    // list, or closed goods, turns off aEdit and aPrint and leaves the caption as the title alone.
    const Case cases[] = {
        {"admin on a project", 1, false, 1, false, true, "", true, "4005000001", false},
        {"admin on an issued one", 1, false, 2, false, true, "aEdit", true, "4005000002", true},
        {"admin on an issued one while duplicating", 1, false, 2, true, true, "", true, "4005000002", false},
        {"admin on a project instead", 1, false, 3, false, true, "", true, "4005000003", false},
        {"admin blocked", 1, true, 1, false, true, "aView aEdit aPrint " + adminOnly + " " + writing, false,
         "", false},
        {"user on a project", 2, false, 1, false, true, adminOnly + " aSettings", false, "4005000001", false},
        {"user blocked", 2, true, 1, false, true, "aView aEdit aPrint aSettings " + adminOnly + " " + writing,
         false, "", false},
        {"admin on an empty list while duplicating", 1, false, 0, true, true, "aEdit aPrint", true, "", true},
        {"admin with the goods closed", 1, false, 1, false, false, "aEdit aPrint", true, "", true},
        {"admin inserting a project into an empty list", 1, false, -1, false, true, "aPrint", true, "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        if (c.row > 0) {
            GoTo(c.row);
        } else {
            dm->ASQD.Close();
            dm->ASQM.Close();
            // A filter that rejects every record yields an empty list. For row -1 a record with
            // status 6 is then inserted, so only aPrint stays off while aEdit is enabled.
            dm->ASQM.SetFilter([](const TDataSet&) { return false; }, QStringLiteral("none"));
            dm->ASQM.SetFiltered(true);
            dm->ASQM.Open();
            dm->ASQD.Open();
            if (c.row < 0) {
                dm->ASQM.Insert();
                dm->ASQM.FieldByName(QStringLiteral("status"))->SetAsInteger(6);
            }
        }
        if (!c.goodsOpen) {
            // Closing ASQD is how a case models goods that are not open.
            dm->ASQD.Close();
        }
        CurrentUserId = c.userId;
        BlockedMode = c.blocked;
        DuplicateInProgress = c.duplicate;
        // Seeded with the opposite of the expected value, so the check below proves
        // SetEnableActions wrote the flag rather than left it.
        OriginalPrintable = !c.originalPrintable;
        form->SetEnableActions();

        const QStringList disabled = c.disabled.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (QAction* a : form->TntActionList1()) {
            // An action must be enabled exactly when its name is absent from the case's list.
            EXPECT_EQ(a->isEnabled(), !disabled.contains(a->objectName())) << a->objectName().toStdString();
        }
        EXPECT_EQ(form->mbmAdmin->menuAction()->isEnabled(), c.adminMenu);
        EXPECT_EQ(form->windowTitle(),
                  *c.reference ? kTitle + QStringLiteral(" - ") + QLatin1String(c.reference) : kTitle);
        EXPECT_EQ(OriginalPrintable, c.originalPrintable);
        // aMyOnly belongs to the list page, so this checks that SetEnableActions also ran the list
        // page's own rules, which enable it for user 1 only.
        EXPECT_EQ(FormList->aMyOnly->isEnabled(), c.userId == 1) << "the list page's own rules ran";

        // A pending insert is cancelled before Close, and the filter is removed, so the next
        // case's Reopen sees all three rows. The user name is set again after the reset.
        if (dm->ASQM.State() == dsInsert) {
            dm->ASQM.Cancel();
        }
        dm->ASQM.Close();
        dm->ASQM.SetFilter(TDataSetFilter());
        ResetProgramState();
        CurrentUserName = kAdmin;
    }
    QStringList names;
    for (QAction* a : form->TntActionList1()) {
        names << a->objectName();
    }
    // The action list holds exactly the names in all, in that order.
    EXPECT_EQ(names, all);
}

TEST_F(MainWindow, ActionsCarryTheirCaptionsKeysAndImagesAndTheMenusHoldThemInOrder) {
    // Checks captions, shortcuts and icons of the actions, then the order of each menu and of the
    // menu bar, then the left panel's buttons.
    MakeForm();
    struct Case {
        QAction* action;
        const char* caption;
        QKeySequence key;
        int image;
    };
    const QList<QIcon> images = ActionImages16();
    // At least 34 images, because the highest index used below is 33.
    ASSERT_GE(images.size(), 34);
    EXPECT_EQ(dm->iAll16.size(), images.size()) << "the image list of the pages is filled";
    // Image is an index into ActionImages16(), or -1 where the action must carry no icon.
    const Case cases[] = {
        {form->aSearch, "Поиск", QKeySequence(Qt::Key_F2), 25},
        {form->aView, "&Просмотр", QKeySequence(Qt::Key_F3), 6},
        {form->aEdit, "Редактировать", QKeySequence(Qt::Key_F4), 5},
        {form->aPrint, "П&ечать", QKeySequence(Qt::Key_F5), 7},
        {form->aList, "&Список", QKeySequence(Qt::Key_F6), 24},
        {form->aUsers, "&Пользователи", QKeySequence(Qt::Key_F7), 22},
        {form->aSettings, "&Настройки", QKeySequence(Qt::Key_F8), 21},
        {form->aSync, "&Синхронизация", QKeySequence(Qt::Key_F9), 23},
        {form->aStatistic, "Статистика", QKeySequence(Qt::CTRL | Qt::Key_F2), 33},
        {form->aChangePassword, "Сменить пароль", QKeySequence(), 20},
        {form->aManual, "Руководство пользователя АРМ", QKeySequence(), 18},
        {form->aHelpContext, "Контекстная помощ", QKeySequence(Qt::Key_F1), -1},
        {form->aImport, "&Восстановить из архива", QKeySequence(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(c.action->text(), QString::fromUtf8(c.caption));
        EXPECT_EQ(c.action->shortcut(), c.key);
        // An action added to the window itself keeps its shortcut working whichever menu or page
        // is showing.
        EXPECT_TRUE(form->actions().contains(c.action)) << "the window itself holds the action";
        EXPECT_EQ(c.action->icon().isNull(), c.image < 0);
        if (c.image >= 0) {
            // Icons are compared as 16-pixel images, because QIcon objects do not compare by
            // content.
            EXPECT_EQ(c.action->icon().pixmap(16).toImage(), images[c.image].pixmap(16).toImage());
        }
    }
    auto names = [](QMenu* menu) {
        QStringList list;
        for (QAction* a : menu->actions()) {
            // A separator appears as "-" in the expected lists.
            list << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
        }
        return list;
    };
    EXPECT_EQ(form->mbmFile->title(), QStringLiteral("Файл"));
    EXPECT_EQ(names(form->mbmFile), QStringList({"aChangePassword", "-", "aExport", "aImport", "aModify",
                                                 "aRollback", "aLoadContragents", "aLoadGoods"}));
    EXPECT_EQ(form->mbmCert->title(), QStringLiteral("Заключение"));
    EXPECT_EQ(names(form->mbmCert), QStringList({"aSearch", "aEdit", "aView", "aPrint", "aList"}));
    EXPECT_EQ(form->mbmAdmin->title(), QStringLiteral("Администратор"));
    EXPECT_EQ(names(form->mbmAdmin), QStringList({"aUsers", "aSettings", "aSync", "aStatistic"}));
    EXPECT_EQ(form->mbmHelp->title(), QStringLiteral("Помощь"));
    EXPECT_EQ(names(form->mbmHelp), QStringList({"aAbout", "aManual", "aHelpContext"}));
    QStringList bar;
    for (QAction* a : form->menuBar()->actions()) {
        bar << a->objectName() + (a->isVisible() ? QString() : QStringLiteral("(hidden)"));
    }
    // The three status entries sit at the end of the menu bar and stay hidden until a search shows
    // them; the list test hides them again.
    EXPECT_EQ(bar, QStringList({"mbmFile", "mbmCert", "mbmAdmin", "mbmHelp", "msSpace(hidden)",
                                "msAll(hidden)", "msS(hidden)"}));
    // msSpace is 51 spaces and only pushes the counters to the right.
    EXPECT_EQ(form->msSpace->text(), QString(51, QLatin1Char(' ')));
    EXPECT_EQ(form->msAll->text(), QStringLiteral("Всего заключений"));
    EXPECT_EQ(form->msS->text(), QStringLiteral("Найдено"));

    // The left panel: five buttons of 89 x 60 bound to the document actions.
    const QPair<QToolButton*, QAction*> buttons[] = {{form->ButtonSearch, form->aSearch},
                                                     {form->ButtonEdit, form->aEdit},
                                                     {form->ButtonView, form->aView},
                                                     {form->ButtonPrint, form->aPrint},
                                                     {form->ButtonList, form->aList}};
    // Buttons start at y = 16 and step 72, giving tops of 16, 88, 160, 232 and 304, each at x = 4
    // and 89 x 60 in size.
    int top = 16;
    for (const auto& [button, action] : buttons) {
        EXPECT_EQ(button->parentWidget(), form->PanelLeft);
        EXPECT_EQ(button->defaultAction(), action);
        EXPECT_EQ(button->geometry(), QRect(4, top, 89, 60));
        top += 72;
    }
    // 97 is 4 + 89 + 4, the margin on each side of a button.
    EXPECT_EQ(form->PanelLeft->width(), 97);
    EXPECT_EQ(form->PanelLeft->Pattern(), MoneyPanelPattern());
}

// ---- keys and pages ----

TEST_F(MainWindow, FunctionKeysReachTheirActionsAndEachPageIsMadeOnce) {
    // The pages here are FakePages, so each key is checked by which page becomes active and by how
    // many times each factory ran.
    AddThree();
    Reopen();
    RegisterPages();
    MakeForm();
    // The help file is copied in so that F1 later finds a file and hands a URL to the desktop
    // instead of a warning.
    ASSERT_TRUE(QDir().mkpath(ProgramDir() + QStringLiteral("/help")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/help/index.html"),
                            ProgramDir() + QStringLiteral("/help/index.html")));
    ShowForm();
    ASSERT_EQ(ActiveName(), QStringLiteral("FormList"));
    // Stale mode 1 must not stop F4 from entering edit mode 2 on a project, as checked after the
    // steps.
    EditMode = 1; // left behind by a cancelled new project

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* page;
    };
    // F3 appears twice and F2 returns to the list twice, so reusing existing pages is exercised as
    // well as making them.
    const Step steps[] = {
        {Qt::Key_F3, Qt::NoModifier, "fView"},    {Qt::Key_F5, Qt::NoModifier, "fFormPrint"},
        {Qt::Key_F6, Qt::NoModifier, "FormList"}, {Qt::Key_F4, Qt::NoModifier, "FormEdit"},
        {Qt::Key_F7, Qt::NoModifier, "fUsers"},   {Qt::Key_F8, Qt::NoModifier, "fFormOptions"},
        {Qt::Key_F9, Qt::NoModifier, "FormSync"}, {Qt::Key_F2, Qt::ControlModifier, "fFormStatistic"},
        {Qt::Key_F2, Qt::NoModifier, "FormList"}, {Qt::Key_F3, Qt::NoModifier, "fView"},
    };
    QString before = ActiveName();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.page);
        QTest::keyClick(form.get(), s.key, s.modifiers);
        EXPECT_EQ(ActiveName(), QLatin1String(s.page));
        EXPECT_EQ(form->sbForms->currentWidget(), ActivePage);
        // View and print remember the page that was active just before them; before holds the
        // previous step's active page.
        if (QLatin1String(s.page) == QLatin1String("fView")) {
            ASSERT_NE(PreviewReturnPage, nullptr);
            EXPECT_EQ(PreviewReturnPage->objectName(), before);
        }
        if (QLatin1String(s.page) == QLatin1String("fFormPrint")) {
            ASSERT_NE(PrintReturnPage, nullptr);
            EXPECT_EQ(PrintReturnPage->objectName(), before);
        }
        before = ActiveName();
    }
    // F4 on conclusion 1 (a project) edits that conclusion.
    EXPECT_EQ(EditMode, 2) << "F4 on a project edits it";
    EXPECT_EQ(EditedId, 1);
    // Every one of the seven factories ran exactly once, though some pages were visited twice.
    for (const char* name : kPageNames) {
        EXPECT_EQ(made.value(QLatin1String(name)), 1) << name;
    }
    // 8 pages in the box: the list page from MakeForm plus the seven made.
    EXPECT_EQ(form->sbForms->count(), 8);
    // Navigation alone never called the editor's rules. One explicit SetEnableActions reaches the
    // editor page although fView is showing.
    EXPECT_EQ(pages[QStringLiteral("FormEdit")]->enableCalls, 0);
    form->SetEnableActions();
    EXPECT_EQ(pages[QStringLiteral("FormEdit")]->enableCalls, 1) << "the editor's own rules run too";

    // F1: the help of the page now shown, in the browser.
    QTest::keyClick(form.get(), Qt::Key_F1);
    // Expected URL: the absolute file URL of the help file with the active page's object name as
    // the fragment, here "#fView", fully encoded.
    QUrl expected =
        QUrl::fromLocalFile(QFileInfo(ProgramDir() + QStringLiteral("/help/index.html")).absoluteFilePath());
    expected.setFragment(QStringLiteral("fView"));
    EXPECT_EQ(prompter.TextsOf(PromptKind::OpenUrl), QStringList{expected.toString(QUrl::FullyEncoded)});

    // The buttons of the left panel run the same actions.
    QTest::mouseClick(form->ButtonList, Qt::LeftButton);
    // ButtonList and ButtonPrint have aList and aPrint as their default actions, so a click runs
    // the same code as F6 and F5.
    EXPECT_EQ(ActiveName(), QStringLiteral("FormList"));
    QTest::mouseClick(form->ButtonPrint, Qt::LeftButton);
    EXPECT_EQ(ActiveName(), QStringLiteral("fFormPrint"));
    EXPECT_TRUE(Errors().isEmpty());
}

TEST_F(MainWindow, EveryPageShowsItsOwnFaceAndHelpAndANewProjectNoOtherNumberInTheCaption) {
    AddThree();
    Reopen();
    RegisterPages();
    MakeForm();
    ShowForm();
    // The box is lime and pages must paint the application's window colour. Asserting the two
    // differ lets the pixel checks below tell page from box.
    const QColor lime(0, 255, 0);
    const QColor face = QApplication::palette().color(QPalette::Window);
    ASSERT_NE(face, lime);
    EXPECT_EQ(form->sbForms->palette().color(QPalette::Window), lime) << "the box keeps its colour";
    const QString listHelp = HelpLine();
    EXPECT_FALSE(listHelp.isEmpty());

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* page;
    } steps[] = {
        {Qt::Key_F3, Qt::NoModifier, "fView"},    {Qt::Key_F5, Qt::NoModifier, "fFormPrint"},
        {Qt::Key_F4, Qt::NoModifier, "FormEdit"}, {Qt::Key_F7, Qt::NoModifier, "fUsers"},
        {Qt::Key_F9, Qt::NoModifier, "FormSync"}, {Qt::Key_F2, Qt::ControlModifier, "fFormStatistic"},
    };
    // Every help text seen so far; each page's text must be new, then joins the list.
    QStringList helps{listHelp};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.page);
        QTest::keyClick(form.get(), s.key, s.modifiers);
        ASSERT_EQ(ActiveName(), QLatin1String(s.page));
        // The page's own help, not the one of the page before.
        EXPECT_FALSE(helps.contains(HelpLine())) << HelpLine().toStdString();
        // Each page must show the help text PageHelpText gives for its own name.
        EXPECT_EQ(HelpLine(), PageHelpText(QLatin1String(s.page)));
        helps << HelpLine();
        // The page and what it holds paint the window colour; the box does not show through.
        QWidget* page = ActivePage;
        // A toolbar with a disabled action and a read-only line edit are added to show that
        // children of a page inherit its window colour.
        auto* bar = new QToolBar(page);
        bar->addAction(QStringLiteral("Кнопка"))->setEnabled(false);
        auto* readOnly = new QLineEdit(page);
        readOnly->setReadOnly(true);
        EXPECT_TRUE(page->autoFillBackground());
        EXPECT_EQ(page->palette().color(QPalette::Window), face);
        EXPECT_EQ(bar->palette().color(QPalette::Window), face);
        EXPECT_EQ(readOnly->palette().color(QPalette::Window), face);
        // Processing events lets the stacked widget lay the page out before its geometry and
        // pixels are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(page->geometry(), form->sbForms->rect());
        const QImage shot = form->sbForms->grab().toImage();
        // Centre and a point two pixels in from the bottom-right corner must both be the window
        // colour, so no lime shows anywhere across the page.
        EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), face);
        EXPECT_EQ(shot.pixelColor(shot.width() - 2, shot.height() - 2), face);
    }
    // The list's own help comes back with the list.
    QTest::keyClick(form.get(), Qt::Key_F6);
    EXPECT_EQ(HelpLine(), listHelp);

    // While a new project is made in the editor the caption names no conclusion; once it is an
    // edited conclusion again, the caption names the current one.
    QTest::keyClick(form.get(), Qt::Key_F4);
    ASSERT_EQ(ActiveName(), QStringLiteral("FormEdit"));
    // Modes 1, 3, 4 and 7 give the title alone; mode 2 names conclusion 1, the current row, as
    // 4005000001.
    for (const uint8_t mode : {1, 3, 4, 7}) {
        EditMode = mode;
        form->SetEnableActions();
        EXPECT_EQ(form->windowTitle(), kTitle) << int(mode);
    }
    EditMode = 2;
    form->SetEnableActions();
    EXPECT_EQ(form->windowTitle(), kTitle + QStringLiteral(" - 4005000001"));
    // Opening the editor on a new project is enough.
    QTest::keyClick(form.get(), Qt::Key_F6);
    // Calling OpenEditor with mode 1 from the list both activates the editor and leaves the
    // caption as the title alone.
    form->OpenEditor(1);
    ASSERT_EQ(ActiveName(), QStringLiteral("FormEdit"));
    EXPECT_EQ(form->windowTitle(), kTitle);
    EXPECT_TRUE(Errors().isEmpty());
}

TEST_F(MainWindow, F8ReachesTheOptionsOfTheAdministratorInBlockedModeAndNothingElseOfTheAdministration) {
    // Blocked mode disables the administration menu, yet for user 1 F8 still opens options, while
    // F7, F9, F4 and F3 leave the list showing and make no page.
    AddThree();
    Reopen();
    RegisterPages();
    MakeForm();
    BlockedMode = true;
    ShowForm();
    ASSERT_FALSE(form->mbmAdmin->menuAction()->isEnabled());
    for (Qt::Key key : {Qt::Key_F7, Qt::Key_F9, Qt::Key_F4, Qt::Key_F3}) {
        QTest::keyClick(form.get(), key);
        EXPECT_EQ(ActiveName(), QStringLiteral("FormList")) << key;
    }
    QTest::keyClick(form.get(), Qt::Key_F8);
    EXPECT_EQ(ActiveName(), QStringLiteral("fFormOptions"));
    // Only the options factory ran.
    EXPECT_EQ(made.size(), 1);

    // Another user has no options at all.
    form.reset();
    made.clear();
    CurrentUserId = 2;
    MakeForm();
    ShowForm();
    QTest::keyClick(form.get(), Qt::Key_F8);
    EXPECT_EQ(ActiveName(), QStringLiteral("FormList"));
    EXPECT_TRUE(made.isEmpty());
}

TEST_F(MainWindow, WithoutPageFactoriesTheActionsDoTheirWorkUpToThePageAndNoMore) {
    // No factories are registered, so each action runs only the work it does before asking for a
    // page.
    AddThree();
    Reopen();
    MakeForm();
    ShowForm();
    form->aView->trigger();
    // View and print still record the list as their return page.
    EXPECT_EQ(PreviewReturnPage, FormList);
    form->aPrint->trigger();
    EXPECT_EQ(PrintReturnPage, FormList);
    EditMode = 0;
    form->aEdit->trigger();
    EXPECT_EQ(EditMode, 2);
    EXPECT_EQ(EditedId, 1);
    // These actions need a page or a registered part; without them nothing happens, and neither an
    // error nor a prompt results.
    for (QAction* a : {form->aStatistic, form->aSync, form->aSettings, form->aUsers, form->aChangePassword,
                       form->aModify, form->aRollback, form->aSearch}) {
        a->trigger();
    }
    EXPECT_EQ(ActivePage, FormList);
    // Still only the list page in the box.
    EXPECT_EQ(form->sbForms->count(), 1);
    EXPECT_TRUE(Errors().isEmpty());
    EXPECT_TRUE(prompter.Calls().isEmpty());
}

// "Модифицировать АРМ" and "Импорт данных ЦБД" do nothing while nothing is plugged in; with
// what the program plugs in, each reaches its own handler: the choice of an update package,
// the choice of a restore file (both cancelled here).
TEST_F(MainWindow, TheProgramsPartsBringTheOfflinePackageAndTheRestoreImport) {
    // Before RegisterArdmoorParts neither action prompts. Afterwards each has its registered
    // caption and asks for a file.
    MakeForm();
    ShowForm();
    form->aModify->trigger();
    form->aRollback->trigger();
    EXPECT_TRUE(prompter.Calls().isEmpty());

    RegisterArdmoorParts();
    ASSERT_EQ(form->aModify->text(), QStringLiteral("Модифицировать АРМ"));
    ASSERT_EQ(form->aRollback->text(), QStringLiteral("Импорт данных ЦБД"));
    // A queued answer for the open-file prompt; the handler's request consumes it.
    prompter.AnswerOpenFile(QString());
    form->aModify->trigger();
    auto files = prompter.CallsOf(PromptKind::OpenFile);
    ASSERT_EQ(files.size(), 1);
    // Update packages are chosen through this file filter.
    EXPECT_EQ(files[0].filter, QStringLiteral("Файлы обновления | QV_*_update.zip.cod"));

    // The restore import asks for its file only while the database holds no conclusion.
    prompter.AnswerOpenFile(QString());
    // The setup emptied the conclusions table, so the restore import reaches its file prompt.
    form->aRollback->trigger();
    files = prompter.CallsOf(PromptKind::OpenFile);
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files[1].caption.contains(QStringLiteral("восстановления"))) << files[1].caption.toStdString();
    // Both queued answers were consumed, one by each handler.
    EXPECT_EQ(prompter.PendingAnswers(), 0);
    EXPECT_TRUE(Errors().isEmpty());
    // The program's first-administrator dialog is not for the other tests.
    SetFirstAdminPrompt(nullptr);
}

TEST_F(MainWindow, FirstShowRenamesTheFirstAdministratorOnlyAndStartsTheChosenSynchronisation) {
    // Each case builds a new window. The user name and id decide the rename of the first
    // administrator, and WarningChoice decides what LParam, if any, the synchronisation page
    // receives.
    struct Case {
        const char* user;
        int id;
        int warningChoice;
        bool rename;
        qintptr lParam; // 0: no synchronisation
    };
    // Rename happens only for id 1 whose name matches, in any letter case, the one spelled with a
    // Latin first letter; the Cyrillic spelling counts as another account. The table pairs choices
    // 2 and 3 with LParam 1 and 2, and the other cases with none.
    const Case cases[] = {
        {"Aдминистратор", 1, 0, true, 0},  // Latin A
        {"aДМИНИСТРАТОР", 1, 2, true, 1},  // any letter case
        {"Администратор", 1, 3, false, 2}, // Cyrillic А: another account
        {"Aдминистратор", 2, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        // Factories are registered again because the end of each case resets MainFormParts.
        RegisterPages();
        CurrentUserName = QString::fromUtf8(c.user);
        CurrentUserId = c.id;
        WarningChoice = c.warningChoice;
        MakeForm();
        QList<int> told;
        int renameRequested = 0;
        // Both signals are recorded so the test sees what the window announced at its first show.
        QObject::connect(form.get(), &TfMainForm::SynchronisationChosenAtStart, [&](int l) { told << l; });
        QObject::connect(form.get(), &TfMainForm::RenameFirstAdministratorRequested,
                         [&] { ++renameRequested; });
        form->show();
        // Show without waiting for activation; processing events lets the first-show work run
        // before the checks.
        QCoreApplication::processEvents();

        FakePage* users = pages.value(QStringLiteral("fUsers"));
        // The users page must exist and have received exactly one rename call when, and only when,
        // the case expects a rename.
        EXPECT_EQ(users != nullptr && users->renameCalls == 1, c.rename);
        EXPECT_EQ(renameRequested, c.rename ? 1 : 0);
        FakePage* sync = pages.value(QStringLiteral("FormSync"));
        if (c.lParam != 0) {
            ASSERT_NE(sync, nullptr);
            // Exactly one WM_USER_1 with WParam 0 and the chosen LParam, and the synchronisation
            // page is left showing.
            EXPECT_EQ(sync->messages, (QList<QPair<qintptr, qintptr>>{{0, c.lParam}}));
            EXPECT_EQ(ActivePage, sync);
            EXPECT_EQ(told, QList<int>{int(c.lParam)});
        } else {
            EXPECT_EQ(sync, nullptr);
            EXPECT_TRUE(told.isEmpty());
            // Without synchronisation the users page stays active after a rename; otherwise the
            // list.
            EXPECT_EQ(ActiveName(), c.rename ? QStringLiteral("fUsers") : QStringLiteral("FormList"));
        }
        // Pages are owned by the form, so the page map is cleared with it, and the parts are reset
        // so the next case starts with fresh factories.
        form.reset();
        pages.clear();
        made.clear();
        MainFormParts() = TMainFormParts();
    }
}

// ---- the editor ----

TEST_F(MainWindow, EditingAnotherExpertsProjectAsksFirstAndTheListWorkflowGivesItsOwnMode) {
    // Conclusions of another expert: 1 a project, 2 issued. F4 on 1 must ask before editing; the
    // editor then shows the editing and duplicate modes.
    ConclusionRow own = qvtest::RowWithSerial(1, 1, 6);
    own.Expert = QStringLiteral("Петров");
    qvtest::InsertConclusion(dm->ASQLite3DBd, own);
    ConclusionRow issued = qvtest::RowWithSerial(2, 2, 7);
    issued.Expert = QStringLiteral("Петров");
    issued.LastDate = qvtest::TestToday() - 1;
    qvtest::InsertConclusion(dm->ASQLite3DBd, issued);
    Reopen();
    GoTo(1);
    RegisterPages();
    MakeForm();
    ShowForm();

    // Text the window must put in the question, naming the conclusion's expert.
    const QString question = QStringLiteral(
        "Вы действительно хотите редактировать заключение, созданное пользователем \"Петров\"?\r"
        "(при сохранении изменений документ станет Ваш)");
    // EditMode and EditedId start at values no step produces, so each check shows which of them F4
    // wrote.
    EditMode = 7;
    EditedId = -5;
    prompter.AnswerMessageBox(platform::IDNO);
    QTest::keyClick(form.get(), Qt::Key_F4);
    ASSERT_EQ(prompter.CallsOf(PromptKind::MessageBox).size(), 1);
    EXPECT_EQ(prompter.Calls()[0].text, question);
    EXPECT_EQ(prompter.Calls()[0].caption, AppName);
    EXPECT_EQ(prompter.Calls()[0].flags, platform::MB_YESNO | platform::MB_ICONWARNING);
    // After No the mode is still 2, but EditedId keeps its sentinel and the editor page is never
    // made.
    EXPECT_EQ(EditMode, 2);
    EXPECT_EQ(EditedId, -5) << "No leaves the conclusion alone";
    EXPECT_EQ(made.value(QStringLiteral("FormEdit")), 0);

    prompter.AnswerMessageBox(platform::IDYES);
    QTest::keyClick(form.get(), Qt::Key_F4);
    // Yes takes the current conclusion's id and opens the editor.
    EXPECT_EQ(EditedId, 1);
    EXPECT_EQ(ActiveName(), QStringLiteral("FormEdit"));
    EXPECT_EQ(prompter.Unexpected().size(), 0);

    // The editor is the page already: the key does nothing.
    EditMode = 3;
    // With the editor already active and mode 3, F4 changes nothing.
    QTest::keyClick(form.get(), Qt::Key_F4);
    EXPECT_EQ(EditMode, 3);

    // A duplicate of the issued conclusion: the list opens the editor in its own mode, no
    // question, the insert record left as the duplicate made it.
    form->aList->trigger();
    // The list is made active and positioned on issued conclusion 2 with a duplicate in progress,
    // which enables aEdit, as in the enabling cases.
    GoTo(2);
    DuplicateInProgress = true;
    form->SetEnableActions();
    EXPECT_TRUE(form->aEdit->isEnabled());
    EditedId = -5;
    prompter.Clear();
    // OpenEditor(4) sets mode 4 without a question and leaves EditedId alone. The editor page made
    // earlier is reused, so its factory count stays 1.
    form->OpenEditor(4);
    EXPECT_EQ(EditMode, 4);
    EXPECT_EQ(EditedId, -5);
    EXPECT_TRUE(prompter.Calls().isEmpty());
    EXPECT_EQ(ActiveName(), QStringLiteral("FormEdit"));
    EXPECT_EQ(made.value(QStringLiteral("FormEdit")), 1);
}

// ---- the list action ----

TEST_F(MainWindow, ListActionUndoesASearchOnlyWhenTheStatementWasReplaced) {
    // In each case every row but id 2 is first marked FALSE and ASQM reopened on the case's SQL.
    // aList must then reset the marks only for the filtered search statement.
    AddThree();
    Reopen();
    MakeForm();
    auto marks = [this] { return Rows(QStringLiteral("select id, pFilter from mcod order by id")); };
    // Marks after the search is undone: every row TRUE again.
    const QStringList allTrue{"1|TRUE", "2|TRUE", "3|TRUE"};
    const QString listSql = QStringLiteral("select * from mcod order by LastDate desc");
    struct Case {
        QString sql;
        bool undone;
    };
    // Only the statement with the pFilter condition is undone. The list statement, with or without
    // a trailing CRLF, keeps both its text and the marks set before the action.
    const Case cases[] = {
        {QStringLiteral("select * from mcod where (pFilter = 'TRUE') order by LastDate desc"), true},
        {listSql + QStringLiteral("\r\n"), false},
        {listSql, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        dm->ASQLite3DBd.Exec(QStringLiteral("update mcod set pFilter = 'FALSE' where id <> 2"));
        dm->ASQM.Close();
        dm->ASQM.SetSQL(c.sql);
        dm->ASQM.Open();
        // Shown first so the checks below prove aList hides them.
        for (QAction* a : {form->msAll, form->msS, form->msSpace}) {
            a->setVisible(true);
        }
        form->aList->trigger();
        EXPECT_EQ(marks(), c.undone ? allTrue : QStringList({"1|FALSE", "2|TRUE", "3|FALSE"}));
        EXPECT_EQ(dm->ASQM.SQL(), c.undone ? listSql : c.sql);
        EXPECT_TRUE(dm->ASQM.Active());
        EXPECT_TRUE(dm->ASQD.Active());
        // Each statement lists all three rows after the action.
        EXPECT_EQ(dm->ASQM.RecordCount(), 3);
        EXPECT_FALSE(form->msAll->isVisible());
        EXPECT_FALSE(form->msS->isVisible());
        EXPECT_FALSE(form->msSpace->isVisible());
        EXPECT_EQ(ActivePage, FormList);
    }
}

TEST_F(MainWindow, ListActionShowsEveryUserButTheAdministratorOnlyHisOwnConclusions) {
    // Conclusions 1, 3 and 4 belong to one expert, at statuses 6, 7 and 9; conclusion 2 to
    // another. The expert of 5 is quotes and an or-clause, which the own-conclusions filter must
    // match only as literal text.
    const struct {
        int id;
        int status;
        const char* expert;
    } rows[] = {
        {1, 6, "Иванов"}, {2, 7, "Петров"}, {3, 7, "Иванов"}, {4, 9, "Иванов"}, {5, 6, "' or '1'='1"}};
    for (const auto& r : rows) {
        ConclusionRow row = qvtest::RowWithSerial(r.id, r.id, r.status);
        row.Expert = QString::fromUtf8(r.expert);
        row.LastDate = qvtest::TestToday() - r.id;
        qvtest::InsertConclusion(dm->ASQLite3DBd, row);
    }
    MakeForm();
    auto ids = [this] {
        QList<int> list;
        for (dm->ASQM.First(); !dm->ASQM.Eof(); dm->ASQM.Next()) {
            list << dm->ASQM.FieldByName(QStringLiteral("id"))->AsInteger();
        }
        return list;
    };
    // Key of the own-conclusions filter for the expert of 1, 3 and 4; it is what MainListFilter
    // names after aList.
    const QString own = OwnConclusionsFilter(QStringLiteral("Иванов")).Key;
    struct Case {
        const char* name;
        int userId;
        QString mainListFilter;
        bool filteredBefore;
        QList<int> ids;
    };
    // User 2 always gets his own conclusions, whatever MainListFilter named before. The
    // administrator gets his own only when the filter was named; otherwise aList removes the
    // filter that was set and shows all five.
    const Case cases[] = {
        // The button of another user can be anything: the rule follows the user.
        {"user, no filter anywhere", 2, QString(), false, {1, 3}},
        {"user, filter named but not set", 2, own, false, {1, 3}},
        {"administrator, own filter named", 1, own, false, {1, 3}},
        {"administrator, no filter named", 1, QString(), true, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentUserId = c.userId;
        CurrentUserName = QStringLiteral("Иванов");
        // MainListFilter is held as UTF-8 bytes.
        MainListFilter = c.mainListFilter.toUtf8();
        dm->ASQM.Close();
        dm->ASQM.SetFilter(c.filteredBefore ? OwnConclusionsFilter(CurrentUserName) : TDataSetFilter());
        dm->ASQM.SetFiltered(c.filteredBefore);
        dm->ASQM.Open();
        form->aListExecute();
        // Expected ids {1, 3}: conclusion 4, the same expert at status 9, is left out as well as
        // the other experts' rows.
        EXPECT_EQ(ids(), c.ids);
        // The filter name is cleared exactly when all five rows show, and is the own key
        // otherwise.
        EXPECT_EQ(QString::fromUtf8(MainListFilter), c.ids.size() == 5 ? QString() : own);
        EXPECT_TRUE(dm->ASQD.Active());
    }
}

// ---- the restore from an archive copy ----

class Restore : public MainWindow {
protected:
    // The archive copy is built from the same database file. First it holds conclusion 1 (issued),
    // a NetGuid and users named as from the archive; then the live database is emptied, its
    // NetGuid cleared and other users written.
    void SetUp() override {
        MainWindow::SetUp();
        // The archive folder sits beside the program folder, not inside it.
        archive = QFileInfo(ProgramDir()).path() + QStringLiteral("/archive/QV_005_23_2024.03.15");
        ASSERT_TRUE(QDir().mkpath(archive));
        // The copy: a database with a conclusion and the lock of the instance that made it.
        qvtest::InsertConclusion(dm->ASQLite3DBd, qvtest::RowWithSerial(1, 1, 7));
        // The NetGuid in the copy is what the restore must clear, as ArchiveNetGuid checks.
        SetDmOption(QStringLiteral("NetGuid"), QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
        // The database is closed before copying so the copied file holds everything written so
        // far.
        dm->ASQLite3DBd.Close();
        ASSERT_TRUE(QFile::copy(DataDir() + QStringLiteral("/Corvane.sqb"),
                                archive + QStringLiteral("/Corvane.sqb")));
        WriteUsers({{QStringLiteral("Из архива"), QStringLiteral("1")}});
        ASSERT_TRUE(QFile::copy(DataDir() + QStringLiteral("/k.cod"), archive + QStringLiteral("/k.cod")));
        // The workstation now: no conclusions, users of its own.
        dm->ASQLite3DBd.Open();
        // The live workstation: no conclusions, empty NetGuid, its own users file, reloaded into
        // cdsK.
        dm->ASQLite3DBd.Exec(QStringLiteral("delete from mcod"));
        SetDmOption(QStringLiteral("NetGuid"), QString());
        WriteUsers({{QStringLiteral("Сейчас"), QStringLiteral("2")}});
        Reopen();
        dm->LoadCdsFromDisc();
        // Byte snapshots that the failure cases compare against to prove nothing was written.
        dbBefore = FileBytes(DataDir() + QStringLiteral("/Corvane.sqb"));
        usersBefore = FileBytes(DataDir() + QStringLiteral("/k.cod"));
        prompter.Clear();
        ClearEvents();
    }
    void SetDmOption(const QString& param, const QString& value) {
        dm->SaveOption(QStringLiteral("COMMON_USER"), param, value);
    }
    QString ArchiveNetGuid() {
        // Reads the NetGuid option from the live data folder's database, read-only. It returns
        // "<no row>" when the option row is absent, so a missing row is not taken for an empty
        // value.
        platform::sqlite::Connection db;
        db.Open(DataDir() + QStringLiteral("/Corvane.sqb"), platform::sqlite::Connection::OpenMode::ReadOnly);
        platform::sqlite::Statement s(
            db, QStringLiteral("select Value from Options where UserName = ? and ParamName = ?"));
        s.BindWide(1, QStringLiteral("COMMON_USER"));
        s.BindWide(2, QStringLiteral("NetGuid"));
        return s.Step() ? s.ColumnWide(0) : QStringLiteral("<no row>");
    }
    void ExpectUntouched() {
        // State that a failed or cancelled restore must leave: not blocked, database and both
        // datasets open, no termination, users file unchanged, no copy failure logged.
        EXPECT_FALSE(BlockedMode);
        EXPECT_TRUE(dm->ASQLite3DBd.IsOpen());
        EXPECT_TRUE(dm->ASQM.Active());
        EXPECT_TRUE(dm->cdsK.Active());
        EXPECT_FALSE(form->TerminateRequested());
        EXPECT_EQ(FileBytes(DataDir() + QStringLiteral("/k.cod")), usersBefore);
        EXPECT_TRUE(EventsWithId(EventId::FileCopyFailed).isEmpty());
    }

    QString archive;
    QByteArray dbBefore, usersBefore;
};

TEST_F(Restore, BothFilesReplaceTheDataTheLockIsClearedAndTheProgramMustRestart) {
    MakeForm();
    ShowForm();
    bool closed = false;
    QObject::connect(form.get(), &TfMainForm::Closed, [&] { closed = true; });
    // One folder answer; the restore then shows only its restart message.
    prompter.AnswerSelectFolder(archive);
    form->aImport->trigger();

    const auto calls = prompter.Calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].kind, PromptKind::SelectFolder);
    EXPECT_EQ(calls[0].caption, QStringLiteral("Выберите папку с сохраненным архивом"));
    EXPECT_EQ(calls[1].text, QStringLiteral("Программу нужно перезагрузить!"));
    EXPECT_EQ(calls[1].caption, AppName);
    // After success the program blocks itself, requests termination and closes the window. The
    // live database and users dataset are left closed so their files can be replaced.
    EXPECT_EQ(calls[1].flags, platform::MB_OK | platform::MB_ICONERROR);
    EXPECT_TRUE(BlockedMode);
    EXPECT_TRUE(form->TerminateRequested());
    EXPECT_TRUE(closed);
    EXPECT_FALSE(dm->ASQLite3DBd.IsOpen());
    EXPECT_FALSE(dm->cdsK.Active());
    EXPECT_EQ(FileBytes(DataDir() + QStringLiteral("/k.cod")), FileBytes(archive + QStringLiteral("/k.cod")));
    // The fixture's own connection is closed before the restored database is queried.
    CloseDb();
    // One conclusion: the archive's, not the emptied live data. The NetGuid read after it is
    // cleared.
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from mcod")), QStringLiteral("1"));
    EXPECT_EQ(ArchiveNetGuid(), QString());
    EXPECT_EQ(EventsWithId(EventId::FileCopyFailed).size(), 0);
    EXPECT_TRUE(Errors().isEmpty());
}

TEST_F(Restore, AFolderWithoutBothFilesOrADatabaseWithConclusionsChangesNothing) {
    // One form serves all cases. A missing file is moved to "aside" and back at the end of its
    // case; the last case adds a conclusion that is left in place.
    MakeForm();
    struct Case {
        const char* name;
        const char* missing; // file taken out of the archive copy
        bool conclusions;    // the database holds a conclusion
        const char* message;
    };
    // A missing file gives the error text followed by that file's name. A database that already
    // holds conclusions is refused whatever the archive holds.
    const Case cases[] = {
        {"database missing", "Corvane.sqb", false, "произошла ошибка: не найден файл "},
        {"users file missing", "k.cod", false, "произошла ошибка: не найден файл "},
        {"database not empty", "", true, "В базе есть заключения. Импорт возможен только в пустую базу."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString aside = archive + QStringLiteral("/aside");
        if (*c.missing) {
            ASSERT_TRUE(QFile::rename(archive + QLatin1Char('/') + QLatin1String(c.missing), aside));
        }
        if (c.conclusions) {
            qvtest::InsertConclusion(dm->ASQLite3DBd, qvtest::RowWithSerial(9, 9, 6));
        }
        prompter.Clear();
        prompter.AnswerSelectFolder(archive);
        form->aImport->trigger();

        ASSERT_EQ(prompter.CallsOf(PromptKind::MessageBox).size(), 1);
        const auto box = prompter.CallsOf(PromptKind::MessageBox)[0];
        EXPECT_TRUE(box.text.startsWith(QString::fromUtf8(c.message))) << box.text.toStdString();
        if (*c.missing) {
            EXPECT_TRUE(box.text.endsWith(QLatin1String(c.missing)));
        }
        EXPECT_EQ(box.caption, AppName);
        EXPECT_EQ(box.flags, platform::MB_OK | platform::MB_ICONERROR);
        // Besides the untouched state, the live database bytes are compared for the missing-file
        // cases, where the database held nothing new.
        ExpectUntouched();
        EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from mcod")),
                  c.conclusions ? QStringLiteral("1") : QStringLiteral("0"));
        if (*c.missing) {
            EXPECT_EQ(FileBytes(DataDir() + QStringLiteral("/Corvane.sqb")), dbBefore);
            ASSERT_TRUE(QFile::rename(aside, archive + QLatin1Char('/') + QLatin1String(c.missing)));
        }
    }
    // No folder chosen: nothing at all.
    prompter.Clear();
    // A cancelled folder choice leaves the folder prompt as the only call.
    prompter.AnswerSelectFolder(QString());
    form->aImport->trigger();
    EXPECT_EQ(prompter.Calls().size(), 1);
    ExpectUntouched();
}

// The whole program: after the restore it ends without writing the users file back over the
// restored one, and the next start does not find the copy's lock.
TEST_F(Restore, TheProgramEndsWithoutWritingTheUsersFileBack) {
    // The fixture's data module is dropped because Run starts the whole program, which opens its
    // own. inLoop runs the restore from inside the program's event loop after the logon.
    dm.reset();
    WriteUsers({{kAdmin, QStringLiteral("1")}});
    const QByteArray archiveUsers = FileBytes(archive + QStringLiteral("/k.cod"));
    AnswerLogon(kAdmin, QStringLiteral("1"));
    inLoop = [&](TfMainForm& mainForm) {
        prompter.AnswerSelectFolder(archive);
        mainForm.aImport->trigger();
    };
    // A normal end with code 0, not a failure or an end at once, with the archive's users file
    // still in place rather than the session's users written back over it.
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(report.Failed);
    EXPECT_FALSE(report.EndedAtOnce);
    EXPECT_EQ(FileBytes(DataDir() + QStringLiteral("/k.cod")), archiveUsers);
    EXPECT_EQ(ArchiveNetGuid(), QString());
    EXPECT_EQ(ScalarText(QStringLiteral("select count(*) from mcod")), QStringLiteral("1"));
    EXPECT_TRUE(
        prompter.TextsOf(PromptKind::MessageBox).contains(QStringLiteral("Программу нужно перезагрузить!")));
}

// ---- the directory fills ----

TEST_F(MainWindow, LoadingCounterpartiesAddsWhatIsMissingOnceFromTheRowsTheListShows) {
    // Conclusions 1 and 2 share a counterparty. Conclusion 3's counterparty is stored twice
    // already, and conclusion 4's is hidden from the list by a filter.
    const struct {
        int id;
        const char* declarant;
        const char* address;
    } rows[] = {{1, "ООО «Берёза»", "Тверь"},
                {2, "ООО «Берёза»", "Тверь"},
                {3, "АО «Дуб»", "Псков"},
                {4, "ЗАО «Клён»", "Омск"}};
    for (const auto& r : rows) {
        ConclusionRow row = qvtest::RowWithSerial(r.id, r.id, 7);
        row.declarant = QString::fromUtf8(r.declarant);
        row.address = QString::fromUtf8(r.address);
        row.LastDate = qvtest::TestToday() - r.id;
        qvtest::InsertConclusion(dm->ASQLite3DBd, row);
    }
    // A counterparty stored twice already, and one of the directory's own.
    const QPair<const char*, const char*> stored[] = {
        {"АО «Дуб»", "Псков"}, {"АО «Дуб»", "Псков"}, {"ИП Ель", "Курск"}};
    // Inserted directly into the table, values bound as wide text.
    for (const auto& [name, address] : stored) {
        platform::sqlite::Statement s(dm->ASQLite3DBd,
                                      QStringLiteral("insert into Contragent values (?, ?)"));
        s.BindWide(1, QString::fromUtf8(name));
        s.BindWide(2, QString::fromUtf8(address));
        s.Execute();
    }
    // The list hides conclusion 4.
    dm->ASQM.Close();
    // The fill takes counterparties only from rows the list shows, so conclusion 4's must never be
    // added.
    dm->ASQM.SetFilter(
        [](const TDataSet& d) { return d.FieldByName(QStringLiteral("id"))->AsInteger() != 4; },
        QStringLiteral("not 4"));
    dm->ASQM.SetFiltered(true);
    Reopen();
    MakeForm();
    const QString sql = QStringLiteral("select nameT, nameB from Contragent");
    const QStringList expected{"АО «Дуб»|Псков", "ИП Ель|Курск", "ООО «Берёза»|Тверь"};

    // Answering No leaves the table with its three stored rows and the help line untouched.
    prompter.AnswerMessageBox(platform::IDNO);
    form->aLoadContragents->trigger();
    EXPECT_EQ(Rows(sql).size(), 3);
    EXPECT_EQ(HelpLine(), QString());

    // Two Yes runs must give the same result. The duplicate is kept once, the directory's own
    // entry stays, only the shown conclusions' new counterparty is added, and nothing is added
    // again.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        prompter.Clear();
        prompter.AnswerMessageBox(platform::IDYES);
        form->aLoadContragents->trigger();
        ASSERT_EQ(prompter.Calls().size(), 1);
        EXPECT_EQ(
            prompter.Calls()[0].text,
            QStringLiteral("Список будет дополнен недостающими данными из выданных заключений. Продолжить?"));
        EXPECT_EQ(prompter.Calls()[0].flags, platform::MB_YESNO | platform::MB_ICONWARNING);
        EXPECT_EQ(Rows(sql), expected);
        // Both columns are stored as blobs, checked on the first row.
        EXPECT_EQ(Rows(QStringLiteral("select typeof(nameT), typeof(nameB) from Contragent limit 1")),
                  QStringList{"blob|blob"});
        EXPECT_EQ(HelpLine(), QStringLiteral("Операция завершена"));
        // The directory dataset is refreshed to show the result.
        EXPECT_EQ(dm->ASQContragent.RecordCount(), 3) << "the directory shows what was added";
    }
    EXPECT_TRUE(Errors().isEmpty());
}

TEST_F(MainWindow, LoadingGoodsAddsEachDescriptionOnceAndNothingTheSecondTime) {
    // Conclusions 1 and 2 share one description; conclusion 3 has none.
    for (int id = 1; id <= 3; ++id) {
        ConclusionRow row = qvtest::RowWithSerial(id, id, 7);
        row.LastDate = qvtest::TestToday() - id;
        qvtest::InsertConclusion(dm->ASQLite3DBd, row);
    }
    qvtest::InsertGoods(dm->ASQLite3DBd, 1, QStringLiteral("Яблоки"));
    qvtest::InsertGoods(dm->ASQLite3DBd, 1, QStringLiteral("Груши"));
    qvtest::InsertGoods(dm->ASQLite3DBd, 2, QStringLiteral("Яблоки"));
    // Conclusion 3 has no goods. A phrase of another kind with the same text stays apart; one
    // stored twice already is kept once.
    const QPair<int, const char*> stored[] = {{3, "Яблоки"}, {8, "Груши"}, {8, "Груши"}};
    // Phrases of kind 3 keep their own copy of a goods text, and the kind-8 text stored twice must
    // end up once.
    for (const auto& [type, name] : stored) {
        platform::sqlite::Statement s(dm->ASQLite3DBd, QStringLiteral("insert into Phrase values (?, ?)"));
        s.BindInt64(1, type);
        s.BindWide(2, QString::fromUtf8(name));
        s.Execute();
    }
    Reopen();
    MakeForm();
    const QString sql = QStringLiteral("select stype, name from Phrase where stype in (3, 8)");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        prompter.AnswerMessageBox(platform::IDYES);
        form->aLoadGoods->trigger();
        // After each run kind 8 holds each description once and kind 3 is untouched; the second
        // run changes nothing.
        EXPECT_EQ(Rows(sql), QStringList({"3|Яблоки", "8|Груши", "8|Яблоки"}));
        EXPECT_EQ(HelpLine(), QStringLiteral("Операция завершена"));
    }
    // The phrase dataset's count must equal the table's count, so the dataset was refreshed.
    EXPECT_EQ(QString::number(dm->ASQPhrase.RecordCount()),
              ScalarText(QStringLiteral("select count(*) from Phrase")))
        << "the directory shows what was added";
    EXPECT_TRUE(Errors().isEmpty());

    // Blocked mode: nothing is asked, nothing is written.
    BlockedMode = true;
    // Blocked mode disables the action, and calling the handler directly shows no prompt.
    form->SetEnableActions();
    EXPECT_FALSE(form->aLoadGoods->isEnabled());
    prompter.Clear();
    form->aLoadGoodsExecute();
    EXPECT_TRUE(prompter.Calls().isEmpty());
}

// Counts the transactions a connection begins.
int CountBegins(unsigned kind, void* counter, void* statement, void*) {
    // Trace callback for sqlite3_trace_v2. For SQLITE_TRACE_STMT the third argument is the
    // statement, and counter is the context pointer passed at registration. Text starting, after
    // trimming and upper-casing, with BEGIN counts one transaction. The return value is ignored by
    // SQLite.
    if (kind == SQLITE_TRACE_STMT) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql != nullptr && QByteArray(sql).trimmed().toUpper().startsWith("BEGIN")) {
            ++*static_cast<int*>(counter);
        }
    }
    return 0;
}

TEST_F(MainWindow, LoadingGoodsBeginsATransactionOnlyForConclusionsWithGoods) {
    // Four issued conclusions, of which only 2 and 4 have goods.
    for (int id = 1; id <= 4; ++id) {
        qvtest::InsertConclusion(dm->ASQLite3DBd, qvtest::RowWithSerial(id, id, 7));
    }
    qvtest::InsertGoods(dm->ASQLite3DBd, 2, QStringLiteral("Сталь"));
    qvtest::InsertGoods(dm->ASQLite3DBd, 4, QStringLiteral("Трубы"));
    Reopen();
    MakeForm();
    int begins = 0;
    // Counting starts only now, so inserts made during setup are not traced, and the trace is
    // removed right after the fill.
    sqlite3_trace_v2(dm->ASQLite3DBd.Handle(), SQLITE_TRACE_STMT, &CountBegins, &begins);
    prompter.AnswerMessageBox(platform::IDYES);
    form->aLoadGoods->trigger();
    sqlite3_trace_v2(dm->ASQLite3DBd.Handle(), 0, nullptr, nullptr);
    // One transaction per conclusion that has goods.
    EXPECT_EQ(begins, 2) << "conclusions 1 and 3 have no goods";
    EXPECT_EQ(Rows(QStringLiteral("select stype, name from Phrase where stype = 8")),
              QStringList({"8|Сталь", "8|Трубы"}));
    EXPECT_TRUE(Errors().isEmpty());
}

TEST_F(MainWindow, AFailedDirectoryFillIsLoggedAndEndsWithOperationOver) {
    // Each fill is started with both list datasets closed, so walking the list fails. It must
    // still end with the completion help text and log exactly one error naming its handler.
    qvtest::InsertConclusion(dm->ASQLite3DBd, qvtest::RowWithSerial(1, 1, 7));
    Reopen();
    MakeForm();
    // The pointer to member selects which of the window's action fields to trigger.
    const struct {
        const char* name;
        QAction* TfMainForm::*action;
        const char* place;
    } fills[] = {
        {"counterparties", &TfMainForm::aLoadContragents, "uFormMain.TfMainForm.aLoadContragentsExecute"},
        {"goods", &TfMainForm::aLoadGoods, "uFormMain.TfMainForm.aLoadGoodsExecute"},
    };
    for (const auto& fill : fills) {
        SCOPED_TRACE(fill.name);
        ClearEvents();
        // Cleared so the completion text seen after the fill comes from that fill.
        form->StaticTextHelp->clear();
        // The list cannot be walked.
        dm->ASQD.Close();
        dm->ASQM.Close();
        prompter.AnswerMessageBox(platform::IDYES);
        (form.get()->*fill.action)->trigger();
        EXPECT_EQ(HelpLine(), QStringLiteral("Операция завершена"));
        const auto errors = Errors();
        ASSERT_EQ(errors.size(), 1);
        // The first string of the error record ends with the handler's place name.
        EXPECT_TRUE(errors[0].strings.value(0).endsWith(QLatin1String(fill.place)))
            << errors[0].strings.value(0).toStdString();
    }
}

// ---- the password change ----

TEST_F(MainWindow, PasswordChangeAsksTheUsersPageForTheCurrentUserAndIsOffInBlockedMode) {
    // User 2 asks for a password change. The window makes the users page without showing it and
    // calls its aPropUserExecute with cdsK on user 2's record, although cdsK was left on the first
    // record.
    WriteUsers({{kAdmin, QStringLiteral("1")}, {QStringLiteral("Иванов"), QStringLiteral("2")}});
    dm->LoadCdsFromDisc();
    dm->cdsK.First();
    RegisterPages();
    MakeForm();
    ShowForm();
    CurrentUserId = 2;
    form->SetEnableActions();
    form->aChangePassword->trigger();
    FakePage* users = pages.value(QStringLiteral("fUsers"));
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->propCalls, 1);
    EXPECT_EQ(users->propUserId, 2);
    EXPECT_EQ(ActivePage, FormList) << "the users page is made, not shown";

    // In blocked mode the action is disabled and the handler does nothing even when called
    // directly.
    BlockedMode = true;
    form->SetEnableActions();
    EXPECT_FALSE(form->aChangePassword->isEnabled());
    form->aChangePasswordExecute();
    EXPECT_EQ(users->propCalls, 1);
}

// ---- about and help ----

TEST_F(MainWindow, AboutBoxGetsItsTextsFromTheDialogLibrary) {
    // The script answers one ShowDlgAbout call, and the record holds what the window passed to it.
    MakeForm();
    script->Answer(
        {{QStringLiteral("routine"), QStringLiteral("ShowDlgAbout")}, {QStringLiteral("result"), 1}});
    form->aAbout->trigger();
    const auto record = script->Record();
    ASSERT_EQ(record.size(), 1);
    EXPECT_EQ(record[0][QStringLiteral("routine")].toString(), QStringLiteral("ShowDlgAbout"));
    EXPECT_TRUE(record[0][QStringLiteral("hasApplication")].toBool());
    EXPECT_EQ(record[0][QStringLiteral("caption")].toString(), QStringLiteral("О программе"));
    EXPECT_EQ(record[0][QStringLiteral("description")].toString(), AppDescription);
    EXPECT_FALSE(AppDescription.isEmpty());
    // Version text as the window builds it, with leading spaces and a trailing "\n\r".
    EXPECT_EQ(record[0][QStringLiteral("version")].toString(), QStringLiteral("  Версия 1.1.1.7 \n\r"));
    EXPECT_EQ(record[0][QStringLiteral("support")].toString(),
              QStringLiteral("  Служба тех поддержки:\r\n  Телефон: +7 (000) 000-00-00\r\n"
                             "  E-mail: support@example.org\r\n  Мессенджер: 000000000"));
    EXPECT_EQ(record[0][QStringLiteral("okCaption")].toString(), QStringLiteral("OK"));
    // The record would hold "unexpected" if the window had made a call the script was not told to
    // answer.
    EXPECT_FALSE(record[0].contains(QStringLiteral("unexpected")));
    EXPECT_TRUE(prompter.Calls().isEmpty());

    // A library that cannot be loaded, and one without the routine.
    Dl_info info{};
    // dladdr gives the file of the loaded SQLite library: a library that loads but lacks the
    // dialog routine. The other path names a file that does not exist.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info), 0);
    const QString other = QFile::decodeName(info.dli_fname);
    const QString missing = ProgramDir() + QStringLiteral("/Palvaro/libpvDialogs.so");
    for (const QString& path : {missing, other}) {
        platform::pvdialogs::SetLibraryPathForTests(path);
        form->aAbout->trigger();
    }
    // Each failure gives its own message, one for a library not found and one for a missing
    // routine.
    EXPECT_EQ(
        prompter.TextsOf(PromptKind::ShowMessage),
        QStringList({QStringLiteral("Не обнаружена библиотека ") + missing,
                     QStringLiteral("В библиотеке pvDialogs.dll не обнаружена процедура ShowDlgAbout")}));
    // Neither failed load reached the script.
    EXPECT_EQ(script->Record().size(), 1);
    EXPECT_TRUE(Errors().isEmpty());
}

TEST_F(MainWindow, ManualOpensTheDeliveredHelpInTheBrowserAndTellsWhyItDoesNot) {
    // The cases run in order. The first needs no help file, and the file copied for the second
    // stays for the third.
    MakeForm();
    const QString index = ProgramDir() + QStringLiteral("/help/index.html");
    const QString url = QUrl::fromLocalFile(index).toString(QUrl::FullyEncoded);
    const QString place = QStringLiteral("[Админ]uFormMain.TfMainForm.aManualExecute");
    // Warning texts, each followed on the next line by the path that was tried.
    const QString noFile = QStringLiteral("Справка не открыта: нет файла справки\n") + index;
    const QString noProgram =
        QStringLiteral("Справка не открыта: нет программы для просмотра файла справки (браузера)\n") + index;
    const QString delivered = QStringLiteral(CORVANE_SOURCE_DIR "/delivery/help/index.html");
    const struct {
        const char* name;
        bool delivered;       // the help file is in the program folder
        bool opened;          // the desktop has a program that opens it
        QStringList urls;     // what was given to the desktop
        QString told;         // the message the user gets, none when it opened
    } cases[] = {
        {"no help file", false, true, {}, noFile},
        {"no program to show it", true, false, {url}, noProgram},
        {"opened", true, true, {url}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.delivered && !QFile::exists(index)) {
            ASSERT_TRUE(QDir().mkpath(ProgramDir() + QStringLiteral("/help")));
            ASSERT_TRUE(QFile::copy(delivered, index));
        }
        prompter.Clear();
        prompter.AnswerOpenUrl(c.opened);
        ClearEvents();
        form->aManual->trigger();
        EXPECT_EQ(prompter.TextsOf(PromptKind::OpenUrl), c.urls);
        const auto boxes = prompter.CallsOf(PromptKind::MessageBox);
        if (c.told.isEmpty()) {
            EXPECT_TRUE(boxes.isEmpty());
            EXPECT_TRUE(Errors().isEmpty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].text, c.told);
        EXPECT_EQ(boxes[0].caption, AppName);
        EXPECT_EQ(boxes[0].flags, platform::MB_OK | platform::MB_ICONWARNING);
        ASSERT_EQ(Errors().size(), 1);
        // The first string of the error is the user in brackets and the handler's place; the
        // second contains the warning.
        EXPECT_EQ(Errors()[0].strings.value(0), place);
        EXPECT_TRUE(Errors()[0].strings.value(1).contains(c.told)) << Errors()[0].strings.join(' ').toStdString();
    }

    // Every page that F1 may name has its place in the delivered help.
    const QString html = QString::fromUtf8(FileBytes(delivered));
    // The delivered help must be in Russian and carry an anchor for each page F1 can name, the
    // list page included.
    EXPECT_TRUE(html.contains(QStringLiteral("<html lang=\"ru\">")));
    for (const char* name : kPageNames) {
        EXPECT_TRUE(html.contains(QStringLiteral("id=\"%1\"").arg(QLatin1String(name)))) << name;
    }
    EXPECT_TRUE(html.contains(QStringLiteral("id=\"FormList\"")));
}

// ---- exceptions, hints, layout ----

TEST_F(MainWindow, EscapedExceptionsAreOnlyLoggedByTheApplicationHandler) {
    // Three exceptions are passed to the handlers directly and one escapes a handler run from the
    // event loop. All four must be logged under _Exception, without a message box.
    MakeForm();
    form->_Exception(form->aList, Exception(QStringLiteral("сбой списка")));
    form->_Exception(nullptr, Exception(QStringLiteral("без отправителя")));
    ApplicationException(form.get(), Exception(QStringLiteral("из страницы")));
    // An exception that escapes a handler of the window: the restore importer's reply.
    MainFormParts().WmUser1 = [](TMainServices&, const TWindowMessageEvent& m) {
        // The WM_USER_1 handler throws with the pair it received, so the logged text shows the
        // message reached it.
        throw Exception(QStringLiteral("ответ %1,%2").arg(m.WParam).arg(m.LParam));
    };
    // Posted, not sent, so the exception leaves a handler running inside processEvents.
    QCoreApplication::postEvent(form.get(), new TWindowMessageEvent(TWindowMessageEvent::WM_USER_1, -1, 2));
    QCoreApplication::processEvents();

    QStringList texts;
    for (const auto& e : Errors()) {
        EXPECT_EQ(e.strings.value(0), QStringLiteral("[Админ]uFormMain.TfMainForm._Exception"));
        texts << e.strings.value(1);
    }
    // Each text is the sender's class, "none" without a sender, then " == " and the message.
    EXPECT_EQ(texts, QStringList({"QAction == сбой списка", "none == без отправителя",
                                  "TfMainForm == из страницы", "TfMainForm == ответ -1,2"}));
    EXPECT_TRUE(prompter.Calls().isEmpty()) << "no box";
}

TEST_F(MainWindow, StatusBarShowsTheLongPartOfTheHint) {
    MakeForm();
    // Only the text before the first '|' is dropped, so "Коротко|Подробно|ещё" shows as
    // "Подробно|ещё".
    form->ApplicationHint(QStringLiteral("Коротко|Подробно|ещё"));
    EXPECT_EQ(form->MainStatusBar->currentMessage(), QStringLiteral("Подробно|ещё"));
    QStatusTipEvent tip(form->aSync->statusTip());
    // A status tip event sent to the window shows that tip in the status bar.
    QCoreApplication::sendEvent(form.get(), &tip);
    EXPECT_EQ(form->MainStatusBar->currentMessage(), QStringLiteral("Пересылка данных"));
}

TEST_F(MainWindow, LayoutIsStoredAtCloseAndRestoredAtTheNextShow) {
    MakeForm();
    ShowForm();
    // Processing events applies the geometry before close stores the layout.
    form->setGeometry(120, 80, 700, 500);
    QCoreApplication::processEvents();
    form->close();
    const QString file = UserLayoutFileName();
    ASSERT_TRUE(QFile::exists(file));
    // The stored layout file carries the main form's name.
    EXPECT_TRUE(FileBytes(file).contains("fMainForm"));

    form.reset();
    MakeForm();
    // Before show the new window still has its built-in size of 814 x 719; show reads the stored
    // layout and applies 700 x 500.
    EXPECT_EQ(form->size(), QSize(814, 719));
    form->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->size(), QSize(700, 500));
}

// Every element of the layout file below the current one names a control of owner (Col and Row
// elements aside); the names that do not are added to missing.
void CheckLayoutNames(QXmlStreamReader& r, QWidget* owner, const QString& path, QStringList& missing) {
    while (r.readNextStartElement()) {
        // Col and Row elements are skipped with all they contain.
        if (r.name() == QLatin1String("Col") || r.name() == QLatin1String("Row")) {
            r.skipCurrentElement();
            continue;
        }
        const QString name = r.attributes().value(QLatin1String("Name")).toString();
        // findChild searches every depth below owner. With no owner, each element below a missing
        // one is reported too, so the list shows every unmatched path.
        QWidget* control = owner != nullptr ? owner->findChild<QWidget*>(name) : nullptr;
        if (control == nullptr) {
            // Paths are built from owner-relative names joined by '/'.
            missing << path + QLatin1Char('/') + name;
        }
        CheckLayoutNames(r, control, path + QLatin1Char('/') + name, missing);
    }
}

TEST_F(MainWindow, TheDeliveredDefaultLayoutNamesControlsOfItsFormsAndIsReadAtTheFirstStart) {
    // The delivered file must equal the copy the build places in the program folder. With no user
    // layout, the copy in common data is the one loaded at first start.
    const QString source = QStringLiteral(CORVANE_SOURCE_DIR "/delivery/ProgramData/StorageCorvane.xml");
    const QByteArray delivered = FileBytes(source);
    ASSERT_FALSE(delivered.isEmpty()) << source.toStdString();
    EXPECT_EQ(FileBytes(QStringLiteral(CORVANE_FOLDER "/ProgramData/StorageCorvane.xml")), delivered)
        << "the build puts it into the program folder's common data";
    const QString common = platform::paths::CommonAppDataFolder() + QStringLiteral("/StorageCorvane.xml");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(common).absolutePath()));
    ASSERT_TRUE(QFile::copy(source, common));
    ASSERT_FALSE(QFile::exists(UserLayoutFileName()));
    ASSERT_EQ(LayoutFileNameToLoad(), common);

    MakeForm();
    ShowForm();
    TfContragent contragent(form.get());
    TfPhrase phrase(form.get());
    // The four forms the layout may name at its top level; any other top-level name is reported as
    // missing.
    QMap<QString, QWidget*> forms{{QStringLiteral("fMainForm"), form.get()},
                                  {QStringLiteral("FormList"), FormList},
                                  {QStringLiteral("fContragent"), &contragent},
                                  {QStringLiteral("fPhrase"), &phrase}};
    QXmlStreamReader r(delivered);
    ASSERT_TRUE(r.readNextStartElement());
    EXPECT_EQ(r.name(), QLatin1String("ParamsOfForms"));
    QStringList missing;
    QRect mainBounds;
    while (r.readNextStartElement()) {
        const QXmlStreamAttributes a = r.attributes();
        const QString name = a.value(QLatin1String("Name")).toString();
        if (name == QLatin1String("fMainForm")) {
            // Bounds the layout gives the main form, used below for its size.
            mainBounds =
                QRect(a.value(QLatin1String("Left")).toInt(), a.value(QLatin1String("Top")).toInt(),
                      a.value(QLatin1String("Width")).toInt(), a.value(QLatin1String("Height")).toInt());
        }
        QWidget* owner = forms.value(name);
        if (owner == nullptr) {
            missing << name;
        }
        CheckLayoutNames(r, owner, name, missing);
    }
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(mainBounds.isValid());
    // The delivered size, narrowed only where the screen is smaller than it (the window is kept on
    // the screen, frame included).
    const QRect available = form->screen()->availableGeometry();
    // Example: a delivered width of 900 on a screen 1000 wide (900 + 64 <= 1000) must be kept
    // exactly. On a narrower screen the width must lie between the available width less 64 and the
    // available width.
    if (mainBounds.width() + 64 <= available.width()) {
        EXPECT_EQ(form->width(), mainBounds.width());
    } else {
        EXPECT_LE(form->width(), available.width());
        EXPECT_GE(form->width(), available.width() - 64);
    }
    if (mainBounds.height() + 64 <= available.height()) {
        EXPECT_EQ(form->height(), mainBounds.height());
    } else {
        EXPECT_LE(form->height(), available.height());
        EXPECT_GE(form->height(), available.height() - 64);
    }
    // The list opens with the delivered widths of its columns.
    const QRegularExpression declarant(QStringLiteral("Width=\"(\\d+)\" FieldName=\"declarant\""));
    const QRegularExpressionMatch match = declarant.match(QString::fromUtf8(delivered));
    ASSERT_TRUE(match.hasMatch());
    int width = -1;
    // The list grid's declarant column must open with that delivered width; width stays -1 when no
    // such column exists.
    for (int i = 0; i < FormList->dbgM->Columns().Count(); ++i) {
        if (FormList->dbgM->Columns().Items(i)->FieldName() == QLatin1String("declarant")) {
            width = FormList->dbgM->Columns().Items(i)->Width();
        }
    }
    EXPECT_EQ(width, match.captured(1).toInt());
}

} // namespace

#include "test_mainform.moc"
