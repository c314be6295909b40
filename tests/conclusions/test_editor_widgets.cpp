// Editing a conclusion through the real widgets inside the main window: the editor made by the
// main window's page registry, typing into the fields, picking from the counterparty and phrase
// directories, adding and removing goods rows, an expertise act, the save from the toolbar, and
// the conclusion opened again by the edit action; a saved conclusion that the list's filter
// hides closes the editor.

#include "EditorFixture.h"

#include "CommonQV.h"
#include "DBPalvaro.h"
#include "FormContragent.h"
#include "FormPhrase.h"
#include "mhGridParts.h"
#include "uFormList.h"
#include "uFormMain.h"
#include "uStartup.h"
#include "DateEdit.h"

#include "Statement.h"

#include <QDir>

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace qvtest;

namespace {

QString Text(const char* s) {
    return QString::fromUtf8(s);
}

void Type(QWidget* target, const QString& text) {
    target->setFocus();
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
    Settle();
}

// The window of w active again (a closed modal dialog may leave none active).
void Activate(QWidget* w) {
    w->window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w->window()));
}

void Click(QWidget* w, const QPoint& at = QPoint()) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
    Settle();
}

// Runs choose on the modal dialog of type D as soon as it shows.
template <typename D> void WhenShown(std::function<void(D&)> choose) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    int tries = 0;
    QObject::connect(timer, &QTimer::timeout, [timer, choose, tries]() mutable {
        if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            // Once the dialog's own show has run.
            QTimer::singleShot(30, dialog, [dialog, choose] { choose(*dialog); });
        } else if (++tries > 300) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// A blank number typed into field 2, so that the save asks nothing about it.
void TypeBlankNumber(TFormEdit* e) {
    e->EditCertNo->setFocus();
    e->EditCertNo->setCursorPosition(0);
    Type(e->EditCertNo, QStringLiteral("1234567"));
}

class EditorWidgets : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        if (HasFatalFailure())
            return;
        MainFormParts() = {};
        RegisterFormEdit();
        main = std::make_unique<TfMainForm>();
    }
    void TearDown() override {
        if (FormEdit)
            FormEdit->Modified = false;
        if (dm)
            dm->OnSetEnableActions = nullptr;
        main.reset();
        MainFormParts() = {};
        EditorFixture::TearDown();
    }
    void ShowMain() {
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        Settle();
    }
    // The main window shown and the editor opened on a new project.
    TFormEdit* OpenNewProject() {
        ShowMain();
        EXPECT_TRUE(PrepareNewProject(*dm));
        main->OpenEditor(1);
        Settle();
        EXPECT_NE(FormEdit, nullptr);
        return FormEdit;
    }
    // A new project with its applicant and blank number typed, the page scrolled to the acts.
    TFormEdit* OpenNewProjectAtTheActs() {
        TFormEdit* e = OpenNewProject();
        if (!e)
            return nullptr;
        Type(e->dbeName1, Text("ООО «Ромашка»"));
        Type(e->dbeAddress1, Text("г. Тверь"));
        TypeBlankNumber(e);
        e->sbEdit->verticalScrollBar()->setValue(e->sbEdit->verticalScrollBar()->maximum());
        Settle();
        return e;
    }
    void Save() {
        QWidget* button = FormEdit->MenuEdit->widgetForAction(FormEdit->aOk);
        ASSERT_NE(button, nullptr);
        Click(button);
    }

    std::unique_ptr<TfMainForm> main;
};

TEST_F(EditorWidgets, NewProjectTypedPickedSavedAndOpenedAgain) {
    // A counterparty in the directory.
    {
        platform::sqlite::Statement s(
            Db(), QStringLiteral("insert into Contragent (nameT, nameB) values (:t, :b)"));
        s.BindWide(QStringLiteral("t"), Text("АО «Вектор»"));
        s.BindWide(QStringLiteral("b"), Text("г. Тверь,\r\nпр. Мира, 5"));
        s.Execute();
    }
    dm->ASQContragent.Close();
    ShowMain();
    ASSERT_TRUE(PrepareNewProject(*dm));
    main->OpenEditor(1);
    Settle();
    ASSERT_NE(FormEdit, nullptr);
    TFormEdit* e = FormEdit;
    ASSERT_EQ(ActivePage, e);
    EXPECT_EQ(e->parentWidget(), main->sbForms);
    EXPECT_FALSE(main->aView->isEnabled());
    EXPECT_EQ(e->EditCertNo->displayText().size(), 7);

    // Field 1 from the directory, then the name typed over.
    WhenShown<TfContragent>([](TfContragent& d) { d.aSelectOkExecute(); });
    Click(e->p1);
    Activate(e);
    EXPECT_EQ(e->dbeName1->Text(), Text("АО «Вектор»"));
    EXPECT_EQ(e->dbeAddress1->Text(), Text("г. Тверь,\r\nпр. Мира, 5"));
    e->dbeName1->selectAll();
    Type(e->dbeName1, Text("ООО «Ромашка»"));
    QTest::keyClick(e->dbeName1, Qt::Key_Return);
    Type(e->dbeName1, QStringLiteral("dept") + QChar(0xA0) + QStringLiteral("2"));
    Type(e->EditFIO9, Text("Сидоров С. С."));
    // No conclusion yet, so no blank number proposed: it is typed.
    EXPECT_EQ(e->EditCertNo->displayText(), QStringLiteral("0000000"));
    e->EditCertNo->setFocus();
    e->EditCertNo->setCursorPosition(0);
    Type(e->EditCertNo, QStringLiteral("1234567"));
    EXPECT_EQ(e->EditCertNo->displayText(), QStringLiteral("1234567"));

    // The first goods row typed; its packing picked from the directory.
    Type(e->dbe4, QStringLiteral("1"));
    Type(e->dbm5, Text("Шкаф металлический"));
    WhenShown<TfPhrase>([](TfPhrase& d) {
        EXPECT_EQ(d.type, 9);
        EXPECT_TRUE(LocateRecord(&DM->ASQPhrase, QByteArray("name"), Text("мешок"), 0));
        d.aSelectOkExecute();
    });
    Click(e->p6);
    Activate(e);
    EXPECT_EQ(e->dbe6p->Text(), Text("мешок"));
    // A second and a third row; the third removed again.
    Click(e->ButtonAdd);
    Type(e->dbe4, QStringLiteral("2"));
    Type(e->dbm5, Text("Стол"));
    Click(e->ButtonAdd);
    Type(e->dbm5, Text("лишнее"));
    EXPECT_EQ(e->cdsD.RecordCount(), 3);
    Click(e->pDel);
    EXPECT_EQ(e->cdsD.RecordCount(), 2);

    // An expertise act: the number typed in its cell, the date from the date editor.
    e->sbEdit->verticalScrollBar()->setValue(e->sbEdit->verticalScrollBar()->maximum());
    Settle();
    TmhDBGrid* grid = e->mhDBGrid1;
    Click(grid->viewport(), grid->visualRect(grid->GridModel()->index(0, 1)).center());
    QTest::sendKeyEvent(QTest::Click, grid, Qt::Key_E, QStringLiteral("E"), Qt::NoModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("K-5"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    Settle();
    Click(grid->viewport(), grid->visualRect(grid->GridModel()->index(0, 0)).center());
    ASSERT_TRUE(e->DateTimePickerDB->isVisible());
    e->DateTimePickerDB->setDate(QDate(2024, 3, 1));

    prompter.Clear();
    ClearEvents();
    Save();
    ASSERT_TRUE(prompter.Unexpected().isEmpty()) << prompter.Unexpected().first().text.toStdString();
    const int64_t id = dm->QueryInsM.Params()[0]->AsLargeInt();
    EXPECT_EQ(McodValue(id, QStringLiteral("status")).toLongLong(), 6);
    EXPECT_EQ(McodValue(id, QStringLiteral("ReferenceNo")).toByteArray(), QByteArray("4005000001"));
    EXPECT_EQ(McodValue(id, QStringLiteral("PaperNo")).toLongLong(), 1234567);
    EXPECT_EQ(McodValue(id, QStringLiteral("declarant")).toByteArray(),
              Utf16Le(Text("ООО «Ромашка»\r\ndept") + QChar(0xA0) + QStringLiteral("2")));
    EXPECT_EQ(McodValue(id, QStringLiteral("address")).toByteArray(),
              Utf16Le(Text("г. Тверь,\r\nпр. Мира, 5")));
    EXPECT_EQ(McodValue(id, QStringLiteral("declaratorFio")).toByteArray(), Text("Сидоров С. С.").toUtf8());
    const QList<StoredGoods> goods = GoodsOf(id);
    ASSERT_EQ(goods.size(), 2);
    EXPECT_EQ(goods[0].bytes[0], Utf16Le(QStringLiteral("1")));
    EXPECT_EQ(goods[0].bytes[1], Utf16Le(Text("Шкаф металлический")));
    EXPECT_EQ(goods[0].bytes[3], Utf16Le(Text("мешок")));
    EXPECT_EQ(goods[1].bytes[1], Utf16Le(Text("Стол")));
    EXPECT_EQ(ExpertiseOf(id), (QList<QPair<int64_t, QString>>{{DayOf(2024, 3, 1), QStringLiteral("EK-5")}}));
    EXPECT_EQ(EventsWithId(EventId::ConclusionCreated).size(), 1);
    // The editor stays on the saved project.
    EXPECT_EQ(ActivePage, e);
    EXPECT_EQ(EditMode, 2);
    EXPECT_TRUE(main->aView->isEnabled());

    // Back to the list, and the project opened again by the edit action.
    Click(e->MenuEdit->widgetForAction(e->aCancel));
    EXPECT_NE(ActivePage, e);
    EXPECT_EQ(dm->ASQM.FieldByName(QStringLiteral("id"))->AsLargeInt(), id);
    main->aEditExecute();
    Settle();
    ASSERT_EQ(ActivePage, e);
    EXPECT_EQ(e->dbeName1->Text(), Text("ООО «Ромашка»\r\ndept") + QChar(0xA0) + QStringLiteral("2"));
    EXPECT_EQ(e->EditFIO9->text(), Text("Сидоров С. С."));
    EXPECT_EQ(e->cdsD.RecordCount(), 2);
    EXPECT_EQ(e->dbm5->Text(), Text("Шкаф металлический"));
    EXPECT_EQ(e->cdsExpertise.RecordCount(), 1);
    EXPECT_FALSE(e->Modified);

    // The second row removed, the documents of the first typed, saved again.
    Click(e->dbcgData, e->dbcgData->PanelRect(1).center());
    EXPECT_EQ(e->dbm5->Text(), Text("Стол"));
    Click(e->pDel);
    Type(e->dbe8, Text("№ 12 от 01.03.2024"));
    Save();
    ASSERT_TRUE(prompter.Unexpected().isEmpty());
    const QList<StoredGoods> again = GoodsOf(id);
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].bytes[1], Utf16Le(Text("Шкаф металлический")));
    EXPECT_EQ(again[0].bytes[5], Utf16Le(Text("№ 12 от 01.03.2024")));
    EXPECT_EQ(Count(QStringLiteral("select count(*) from mcod")), 1);
    EXPECT_EQ(EventsWithId(EventId::ConclusionSaved).size(), 1);
}

// A new project opens at field 1 wherever the last one was left; the same project shown again
// keeps its place.
TEST_F(EditorWidgets, ANewProjectOpensAtTheTopOfThePage) {
    TFormEdit* e = OpenNewProject();
    ASSERT_NE(e, nullptr);
    QScrollBar* bar = e->sbEdit->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page must be taller than its box";
    bar->setValue(bar->maximum());
    Settle();
    // Left without saving, then the next new project.
    Click(e->MenuEdit->widgetForAction(e->aCancel));
    ASSERT_NE(ActivePage, e);
    ASSERT_TRUE(PrepareNewProject(*dm));
    main->OpenEditor(emNew);
    Settle();
    ASSERT_EQ(ActivePage, e);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(e->dbeName1->visibleRegion().isEmpty()) << "field 1 in view";

    // Saved, scrolled, shown again after the preview's place: the same place.
    Type(e->dbeName1, Text("ООО «Ромашка»"));
    Type(e->dbeAddress1, Text("г. Тверь"));
    Type(e->EditFIO9, Text("Сидоров С. С."));
    e->EditCertNo->setFocus();
    e->EditCertNo->setCursorPosition(0);
    Type(e->EditCertNo, QStringLiteral("1234567"));
    Save();
    ASSERT_TRUE(prompter.Unexpected().isEmpty());
    ASSERT_EQ(EditMode, emEdit);
    bar->setValue(bar->maximum() / 2);
    const int place = bar->value();
    ASSERT_GT(place, 0);
    Click(e->MenuEdit->widgetForAction(e->aCancel));
    ASSERT_NE(ActivePage, e);
    main->aEditExecute();
    Settle();
    ASSERT_EQ(ActivePage, e);
    EXPECT_EQ(bar->value(), place);

    // A template of it is a new conclusion again: the top.
    Click(e->MenuEdit->widgetForAction(e->aCancel));
    ASSERT_TRUE(PrepareNewProject(*dm));
    main->OpenEditor(emTemplate);
    Settle();
    ASSERT_EQ(ActivePage, e);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(EditorWidgets, SavedConclusionHiddenByTheListFilterClosesTheEditor) {
    ConclusionRow annulled = RowWithSerial(1, 1, 9);
    annulled.Expert = kFixtureUser;
    Add(annulled);
    // The page on its own, the main window not shown yet (no list page exists).
    OpenEditor(7);
    ASSERT_EQ(FormList, nullptr);
    // The list as start-up filters it: own projects and issued conclusions only.
    const TListFilter own = OwnConclusionsFilter(kFixtureUser);
    dm->ASQM.SetFilter(own.Predicate, own.Key);
    dm->ASQM.SetFiltered(true);
    prompter.Clear();
    editor->aOKExecute();
    ASSERT_TRUE(prompter.Unexpected().isEmpty());
    for (const QString& text : prompter.TextsOf(platform::PromptKind::MessageBox))
        EXPECT_FALSE(text.startsWith(Text("Сохранить невозможно"))) << text.toStdString();
    const int64_t id = dm->QueryInsM.Params()[0]->AsLargeInt();
    EXPECT_EQ(McodValue(id, QStringLiteral("status")).toLongLong(), 12);
    EXPECT_EQ(McodValue(id, QStringLiteral("goCancel")).toByteArray(), QByteArray("4005000001"));
    // The editor was left: the main window's list action made the list page the page.
    ASSERT_NE(FormList, nullptr);
    EXPECT_EQ(ActivePage, static_cast<QWidget*>(FormList));
    EXPECT_FALSE(editor->Modified);
    EXPECT_EQ(EditMode, 2);
}

// "Выбрать" in an empty directory chooses nothing: the dialog stays open and, cancelled, leaves
// the field it was opened for as it was typed.
TEST_F(EditorWidgets, ChoosingInAnEmptyDirectoryKeepsTheTypedField) {
    for (const char* sql : {"delete from Phrase", "delete from Contragent"})
        platform::sqlite::Statement(Db(), QString::fromLatin1(sql)).Execute();
    dm->ASQPhrase.Close();
    dm->ASQContragent.Close();
    TFormEdit* e = OpenNewProject();
    ASSERT_NE(e, nullptr);

    struct Case {
        const char* name;
        QToolButton* picker;
        QWidget* field;
        std::function<QString()> text;
        bool counterparty;
    };
    const QList<Case> cases = {
        {"applicant", e->p1, e->dbeName1, [e] { return e->dbeName1->Text() + e->dbeAddress1->Text(); }, true},
        {"service marks", e->p3, e->dbm3, [e] { return e->dbm3->Text(); }, false},
        {"goods", e->p5, e->dbm5, [e] { return e->dbm5->Text(); }, false},
        {"packing", e->p6, e->dbe6p, [e] { return e->dbe6p->Text(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Type(c.field, Text("набрано вручную"));
        const QString before = c.text();
        ASSERT_FALSE(before.isEmpty());
        bool stayedOpen = false;
        const auto choose = [&stayedOpen](auto& d) {
            d.aSelectOkExecute();
            stayedOpen = d.isVisible();
            if (stayedOpen)
                d.aCancelExecute();
        };
        if (c.counterparty)
            WhenShown<TfContragent>([&](TfContragent& d) { choose(d); });
        else
            WhenShown<TfPhrase>([&](TfPhrase& d) { choose(d); });
        Click(c.picker);
        Activate(e);
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(c.text(), before);
    }
}

// Leaving the editor with unsaved changes whose save is refused keeps the editor with all typed
// and the page switch does not happen; once the save passes, the switch goes on.
TEST_F(EditorWidgets, RefusedSaveOnLeavingKeepsTheEditorWithAllTyped) {
    // An options page of its own for the switch to another page.
    MainFormParts().fFormOptions = [](TMainServices& m) { return new QWidget(m.PageArea()); };
    TFormEdit* e = OpenNewProject();
    ASSERT_NE(e, nullptr);
    // No applicant: the project checks refuse the save.
    TypeBlankNumber(e);
    Type(e->EditFIO9, Text("Сидоров С. С."));
    Type(e->dbm5, Text("Шкаф металлический"));
    Click(e->ButtonAdd);
    Type(e->dbm5, Text("Стол"));
    e->sbEdit->verticalScrollBar()->setValue(e->sbEdit->verticalScrollBar()->maximum());
    Settle();
    TmhDBGrid* grid = e->mhDBGrid1;
    Click(grid->viewport(), grid->visualRect(grid->GridModel()->index(0, 1)).center());
    QTest::keyClicks(grid, QStringLiteral("K"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("-5"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    Click(grid->viewport(), grid->visualRect(grid->GridModel()->index(0, 0)).center());
    e->DateTimePickerDB->setDate(QDate(2024, 3, 1));
    Settle();

    const struct {
        const char* name;
        std::function<void()> leave;
    } ways[] = {
        {"F6", [&] { QTest::keyClick(main.get(), Qt::Key_F6); }},
        {"options page", [&] { main->aSettingsExecute(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        prompter.Clear();
        prompter.AnswerMessageBox(platform::IDYES); // "Сохранить изменения?"
        way.leave();
        Settle();
        EXPECT_EQ(prompter.TextsOf(platform::PromptKind::MessageBox).value(0), Text("Сохранить изменения?"));
        EXPECT_TRUE(prompter.Unexpected().isEmpty());
        EXPECT_EQ(ActivePage, static_cast<QWidget*>(e));
        EXPECT_TRUE(e->isVisible());
        EXPECT_TRUE(e->Modified);
        EXPECT_EQ(EditMode, 1);
        EXPECT_EQ(e->EditFIO9->text(), Text("Сидоров С. С."));
        ASSERT_EQ(e->cdsD.RecordCount(), 2);
        EXPECT_EQ(e->dbm5->Text(), Text("Стол"));
        ASSERT_EQ(e->cdsExpertise.RecordCount(), 1);
        EXPECT_EQ(e->cdsExpertise.FieldByName(QStringLiteral("nume"))->AsString(), QStringLiteral("K-5"));
        EXPECT_EQ(Count(QStringLiteral("select count(*) from mcod")), 0);
    }

    // With the applicant typed the save passes and the list is shown.
    Type(e->dbeName1, Text("ООО «Ромашка»"));
    Type(e->dbeAddress1, Text("г. Тверь"));
    prompter.Clear();
    prompter.AnswerMessageBox(platform::IDYES);
    QTest::keyClick(main.get(), Qt::Key_F6);
    Settle();
    EXPECT_TRUE(prompter.Unexpected().isEmpty());
    EXPECT_EQ(Count(QStringLiteral("select count(*) from mcod")), 1);
    EXPECT_EQ(Count(QStringLiteral("select count(*) from dcod")), 2);
    EXPECT_EQ(Count(QStringLiteral("select count(*) from expertise")), 1);
    EXPECT_EQ(ActivePage, static_cast<QWidget*>(FormList));
    EXPECT_FALSE(e->Modified);
}

// An expertise act with a number and no date is refused by the save, which names the act;
// nothing is written and the editor keeps the act.
TEST_F(EditorWidgets, ActWithoutADateIsRefusedByName) {
    TFormEdit* e = OpenNewProjectAtTheActs();
    ASSERT_NE(e, nullptr);
    TmhDBGrid* grid = e->mhDBGrid1;
    Click(grid->viewport(), grid->visualRect(grid->GridModel()->index(0, 1)).center());
    QTest::keyClicks(grid, QStringLiteral("7"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("7/24"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    Settle();
    prompter.Clear();
    ClearEvents();
    Save();
    const QStringList texts = prompter.TextsOf(platform::PromptKind::MessageBox);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0], Text("Сохранить невозможно: не указана дата акта экспертизы № 77/24"));
    EXPECT_EQ(Count(QStringLiteral("select count(*) from mcod")), 0);
    EXPECT_EQ(Count(QStringLiteral("select count(*) from expertise")), 0);
    EXPECT_EQ(EventsWithId(EventId::DatabaseOperation).size(), 1);
    EXPECT_TRUE(EventsWithId(EventId::ConclusionCreated).isEmpty());
    EXPECT_TRUE(e->Modified);
    EXPECT_EQ(ActivePage, static_cast<QWidget*>(e));
    ASSERT_EQ(e->cdsExpertise.RecordCount(), 1);

    // With its date the same act is saved.
    Click(grid->viewport(), grid->visualRect(grid->GridModel()->index(0, 0)).center());
    ASSERT_TRUE(e->DateTimePickerDB->isVisible());
    e->DateTimePickerDB->setDate(QDate(2024, 3, 1));
    prompter.Clear();
    Save();
    EXPECT_TRUE(prompter.TextsOf(platform::PromptKind::MessageBox).isEmpty());
    const int64_t id = dm->QueryInsM.Params()[0]->AsLargeInt();
    EXPECT_EQ(ExpertiseOf(id),
              (QList<QPair<int64_t, QString>>{{DayOf(2024, 3, 1), QStringLiteral("77/24")}}));
}

// List actions of the main window move the list while a project is edited; the editor's fields
// stay as the edited project allows, and what is then typed is saved.
TEST_F(EditorWidgets, TheFieldsFollowTheEditedProjectWhereverTheListIsMoved) {
    const QString archive = ProgramDir() + QStringLiteral("/archive");
    const struct {
        const char* name;
        int64_t editedStatus;
        bool editedFirst;             // the edited project is the list's first row, else its last
        std::function<void()> action; // moves the list to the other conclusion, an issued one
    } cases[] = {
        {"Загрузить товары", 6, true,
         [&] {
             prompter.AnswerMessageBox(platform::IDYES);
             main->aLoadGoods->trigger();
         }},
        {"Загрузить контрагентов", 12, true,
         [&] {
             prompter.AnswerMessageBox(platform::IDYES);
             main->aLoadContragents->trigger();
         }},
        {"Создать архив", 6, false,
         [&] {
             prompter.AnswerSelectFolder(archive);
             main->aExport->trigger();
         }},
    };
    CurrentUserId = 1;
    dm->OnSetEnableActions = [this] { main->SetEnableActions(); };
    ShowMain();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"mcod", "dcod", "expertise"})
            platform::sqlite::Statement(Db(), QStringLiteral("delete from ") + QString::fromLatin1(table))
                .Execute();
        ASSERT_TRUE(QDir(archive).removeRecursively() && QDir().mkpath(archive));
        // The list shows the latest change first.
        ConclusionRow edited = RowWithSerial(1, 1, c.editedStatus);
        ConclusionRow issued = RowWithSerial(2, 2, 7);
        edited.Expert = issued.Expert = kFixtureUser;
        (c.editedFirst ? edited : issued).LastDate = TestToday();
        (c.editedFirst ? issued : edited).LastDate = TestToday() - 1;
        Add(edited);
        Add(issued);
        InsertGoods(Db(), 1, Text("Шкаф"));
        InsertGoods(Db(), 2, Text("Стол"));
        Show(1);
        prompter.Clear();
        main->aEditExecute();
        Settle();
        TFormEdit* e = FormEdit;
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(ActivePage, static_cast<QWidget*>(e));
        ASSERT_EQ(EditMode, emEdit);

        c.action();
        Settle();
        EXPECT_TRUE(prompter.Unexpected().isEmpty()) << prompter.Unexpected().first().text.toStdString();
        ASSERT_EQ(dm->ASQM.FieldByName(QStringLiteral("id"))->AsLargeInt(), 2) << "the list moved";
        ASSERT_EQ(ActivePage, static_cast<QWidget*>(e));
        EXPECT_TRUE(EditAllowed);
        for (QWidget* w : std::initializer_list<QWidget*>{e->p1, e->p5, e->p3, e->p6, e->dbeName1, e->dbeAddress1,
                                                          e->dbm3, e->ButtonAdd, e->pDel, e->dbe4, e->dbm5,
                                                          e->dbe7, e->dbe6p, e->dbe6c})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();

        // Typed over the applicant and the goods, and saved.
        e->dbeName1->setFocus();
        QTest::keyClick(e->dbeName1, Qt::Key_A, Qt::ControlModifier);
        Type(e->dbeName1, Text("ООО Ромашка"));
        e->dbm5->setFocus();
        QTest::keyClick(e->dbm5, Qt::Key_End, Qt::ControlModifier);
        Type(e->dbm5, Text(" дубовый"));
        prompter.Clear();
        Save();
        EXPECT_TRUE(prompter.Unexpected().isEmpty()) << prompter.Unexpected().first().text.toStdString();
        EXPECT_EQ(McodValue(1, QStringLiteral("declarant")).toByteArray(), Utf16Le(Text("ООО Ромашка")));
        EXPECT_EQ(McodValue(1, QStringLiteral("status")).toLongLong(), c.editedStatus);
        const QList<StoredGoods> goods = GoodsOf(1);
        ASSERT_EQ(goods.size(), 1);
        EXPECT_EQ(goods[0].bytes[1], Utf16Le(Text("Шкаф дубовый")));
        EXPECT_EQ(McodValue(2, QStringLiteral("declarant")).toByteArray(), Utf16Le(issued.declarant));

        // Back to the list for the next case.
        Click(e->MenuEdit->widgetForAction(e->aCancel));
        ASSERT_NE(ActivePage, static_cast<QWidget*>(e));
    }
}

// In the act grid of a new project, Down after typing an act's number posts the act and opens
// a new row below it, and so does Enter then Down; the acts are saved as typed.
TEST_F(EditorWidgets, DownAfterTypingAnActPostsItAndOpensANewRow) {
    TFormEdit* e = OpenNewProjectAtTheActs();
    ASSERT_NE(e, nullptr);
    TmhDBGrid* grid = e->mhDBGrid1;
    TClientDataSet& acts = e->cdsExpertise;
    const int nume = acts.FieldByName(QStringLiteral("nume"))->Index();
    ASSERT_EQ(acts.RecordCount(), 1);
    ASSERT_EQ(acts.State(), dsInsert);

    // The first act: its number typed into the first row, then Down.
    Click(grid->viewport(), grid->visualRect(grid->GridModel()->index(0, 1)).center());
    QTest::keyClicks(grid, QStringLiteral("7"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("7/24"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    Settle();
    ASSERT_EQ(acts.RecordCount(), 2);
    EXPECT_EQ(acts.ValueAt(0, nume).ToVariant().toString(), QStringLiteral("77/24"));
    EXPECT_EQ(acts.State(), dsInsert);
    EXPECT_EQ(acts.CurrentIndex(), 1);
    EXPECT_EQ(grid->currentIndex().row(), 1);
    EXPECT_EQ(grid->IndicatorOf(1), TmhDBGrid::inInsert);

    // The second in the new row, taken over with Enter, then Down.
    QTest::keyClicks(grid, QStringLiteral("8"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("8/24"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    Settle();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    Settle();
    ASSERT_EQ(acts.RecordCount(), 3);
    EXPECT_EQ(acts.ValueAt(1, nume).ToVariant().toString(), QStringLiteral("88/24"));
    EXPECT_EQ(acts.State(), dsInsert);
    EXPECT_EQ(acts.CurrentIndex(), 2);

    // Their dates in the date editor over the date cells, then the save: the new row, left
    // untouched, is not an act.
    const QDate dates[] = {QDate(2024, 3, 1), QDate(2024, 3, 4)};
    for (int row = 0; row < 2; ++row) {
        Click(grid->viewport(), grid->visualRect(grid->GridModel()->index(row, 0)).center());
        ASSERT_TRUE(e->DateTimePickerDB->isVisible());
        e->DateTimePickerDB->setDate(dates[row]);
        Settle();
    }
    EXPECT_EQ(acts.RecordCount(), 2);
    prompter.Clear();
    Save();
    EXPECT_TRUE(prompter.TextsOf(platform::PromptKind::MessageBox).isEmpty());
    const int64_t id = dm->QueryInsM.Params()[0]->AsLargeInt();
    EXPECT_EQ(ExpertiseOf(id), (QList<QPair<int64_t, QString>>{{DayOf(2024, 3, 1), QStringLiteral("77/24")},
                                                               {DayOf(2024, 3, 4), QStringLiteral("88/24")}}));
}

} // namespace
