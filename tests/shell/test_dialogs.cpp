// The start-up dialogs and the main window's shell on their own: the mail link of the
// synchronisation warning, the closing of the database-in-use dialog without a button, and the
// main window's page box and termination request, and the first administrator's dialog.

#include "StartupFixture.h"

#include "CommonQV.h"
#include "FormDlfWarningSinc.h"
#include "uDataQV.h"
#include "uDataQVUsers.h"
#include "uDlgFirstAdmin.h"
#include "uDlgNetExit.h"
#include "uFormList.h"
#include "uFormMain.h"

#include "Cp1251.h"
#include "InstallSettings.h"
#include "DialogDriver.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace shelltest;
using platform::PromptKind;

namespace {

// Each test below builds its dialog or window in the test process itself, on the folder, settings
// and prompter that StartupFixture prepares.
class Dialogs : public StartupFixture {};

TEST_F(Dialogs, MailLinkShowsTheHandWhileThePointerIsOverItAndOpensAMailtoAddress) {
    TfDlgWarningSync dialog;
    dialog.show();
    EXPECT_EQ(dialog.LabelMail->text(), QStringLiteral("sync@example.org"));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The Enter and Leave events are sent straight to the label, so the override cursor is checked
    // without moving a real pointer; the click's address is then read back from the prompter's
    // OpenUrl texts.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(dialog.LabelMail, &enter);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    QTest::mouseClick(dialog.LabelMail, Qt::LeftButton);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(dialog.LabelMail, &leave);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(prompter.TextsOf(PromptKind::OpenUrl), QStringList{QStringLiteral("mailto:sync@example.org")});

    // A dialog closed while the hand is shown gives the cursor back.
    {
        // This dialog is destroyed at the closing brace without ever getting a Leave, so the check
        // after the brace shows that its destructor gives the override cursor back.
        TfDlgWarningSync other;
        QCoreApplication::sendEvent(other.LabelMail, &enter);
        EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(Dialogs, WithoutAMailAddressTheLinkOpensNothing) {
    QFile ini(ProgramDir() + QStringLiteral("/Corvane.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QByteArray text = ini.readAll();
    ini.close();
    // The leading semicolon turns the WarningMail line into a comment; Reload makes
    // InstallSettings read the rewritten file before the dialog is built, so the label starts
    // empty.
    text.replace("WarningMail=", "; WarningMail=");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text);
    ini.close();
    platform::InstallSettings::Reload();

    TfDlgWarningSync dialog;
    EXPECT_EQ(dialog.LabelMail->text(), QString());
    QTest::mouseClick(dialog.LabelMail, Qt::LeftButton);
    EXPECT_TRUE(prompter.TextsOf(PromptKind::OpenUrl).isEmpty());
}

TEST_F(Dialogs, DatabaseInUseDialogClosedWithEscapeGivesNoReleaseAnswer) {
    TFormDlgNetExit dialog;
    // The Escape press is queued with a zero delay so it arrives once exec's event loop runs; exec
    // blocks until the dialog closes.
    QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    const int result = dialog.exec();
    EXPECT_NE(result, mrYes);
    EXPECT_TRUE(dialog.windowFlags() & Qt::Tool);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(Dialogs, MainWindowAsksToTerminateOnlyWhenCreatedInBlockedMode) {
    // BlockedMode is read when the form is built; fMainForm points at the form while it lives and
    // is null again after each destructor.
    for (bool blocked : {false, true}) {
        BlockedMode = blocked;
        TfMainForm form;
        EXPECT_EQ(form.TerminateRequested(), blocked);
        EXPECT_EQ(fMainForm, &form);
    }
    EXPECT_EQ(fMainForm, nullptr);
}

TEST_F(Dialogs, PagesAreShownOneAtATimeInThePageBox) {
    TfMainForm form;
    form.show();
    // The first aListExecute makes FormList inside sbForms; the second only switches back to it,
    // so the box holds two pages: the list and the added widget.
    form.aListExecute();
    ASSERT_NE(FormList, nullptr);
    EXPECT_EQ(ActivePage, FormList);
    auto* other = new QWidget(form.sbForms);
    EXPECT_TRUE(form.SetActiveForm_(other));
    EXPECT_EQ(ActivePage, other);
    EXPECT_EQ(form.sbForms->currentWidget(), other);
    EXPECT_FALSE(FormList->isVisible());
    form.aListExecute();
    EXPECT_EQ(form.sbForms->currentWidget(), FormList);
    EXPECT_EQ(form.sbForms->count(), 2) << "the list page is made once";
}

TEST_F(Dialogs, TheFirstAdministratorDialogStaysOpenOnUnequalEntriesAndGivesTheAcceptedOnes) {
    WriteIdentity();
    std::unique_ptr<TDM> dm = MakeDM();
    ASSERT_FALSE(BlockedMode);
    dm->cdsK.CreateDataSet();
    QString shownProblem;
    bool stayedOpen = false;
    // The handler runs while the dialog is shown: unequal entries and OK must leave it open with
    // the problem text, then equal entries and OK close it.
    auto shown = dialogdriver::WhenShown<TfDlgFirstAdmin>([&](TfDlgFirstAdmin* dlg) {
        EXPECT_EQ(dlg->EditPassword->echoMode(), QLineEdit::Password);
        dialogdriver::TypeText(dlg->EditPassword, "Пароль");
        dialogdriver::TypeText(dlg->EditRepeat, "Пароль2");
        QTest::mouseClick(dlg->ButtonOk, Qt::LeftButton);
        stayedOpen = dlg->isVisible();
        shownProblem = dlg->LabelProblem->text();
        dlg->EditPassword->clear();
        dialogdriver::TypeText(dlg->EditPassword, "Пароль");
        dialogdriver::TypeText(dlg->EditRepeat, "Пароль");
        QTest::mouseClick(dlg->ButtonOk, Qt::LeftButton);
    });
    // The prompt the workstation registers is the dialog.
    TfDlgFirstAdmin::Register();
    // CreateFirstAdmin reaches the dialog through the registered prompt; the logon after it checks
    // that the accepted password was stored, passed in the cp1251 encoding.
    ASSERT_TRUE(CreateFirstAdmin());
    EXPECT_TRUE(*shown);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(shownProblem, "Пароли не совпадают!");
    EXPECT_TRUE(TestUserLogon(FirstAdminName, platform::cp1251::FromUnicode("Пароль")));

    auto cancelled = dialogdriver::WhenShown<TfDlgFirstAdmin>(
        [](TfDlgFirstAdmin* dlg) { QTest::mouseClick(dlg->ButtonCancel, Qt::LeftButton); });
    QString p, r;
    EXPECT_FALSE(TfDlgFirstAdmin::Ask(p, r));
    EXPECT_TRUE(*cancelled);
}

} // namespace
