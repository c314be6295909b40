// The folder picker over a scripted prompter.

#include "SelectDirDialog.h"
#include "TestFiles.h"

#include "ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using qvtest::TestRoot;

TEST(SelectDirDialog, BrowseFlagsOfTheOptions) {
    // With no options the result is 0; the mix is 0x1 | 0x4 | 0x8 | 0x1000 = 0x100D, so each
    // option has its own bit and options combine by OR.
    EXPECT_EQ(BrowseFlagsOf({}), 0u);
    EXPECT_EQ(BrowseFlagsOf(sRETURNONLYFSDIRS | sSTATUSTEXT | sRETURNFSANCESTORS | sBROWSEFORCOMPUTER),
              0x100Du);
    // Each option paired with the one bit BrowseFlagsOf must give for it alone.
    const struct {
        TulFlag flag;
        unsigned bits;
    } each[] = {{sRETURNONLYFSDIRS, 0x1},     {sDONTGOBELOWDOMAIN, 0x2},    {sSTATUSTEXT, 0x4},
                {sRETURNFSANCESTORS, 0x8},    {sBROWSEFORCOMPUTER, 0x1000}, {sBROWSEFORPRINTER, 0x2000},
                {sBROWSEINCLUDEFILES, 0x4000}};
    // all collects every option, so the last check sees 0xF from the four low bits and 0x7000 from
    // the three high ones, 0x700F in all.
    TulFlags all;
    for (const auto& e : each) {
        EXPECT_EQ(BrowseFlagsOf(e.flag), e.bits) << e.bits;
        all |= e.flag;
    }
    EXPECT_EQ(BrowseFlagsOf(all), 0x700Fu);
}

TEST(SelectDirDialog, ExecuteAsksWithTheCaptionAndKeepsTheChosenFolder) {
    QTemporaryDir tmp(TestRoot() + QStringLiteral("/selectdir-XXXXXX"));
    ASSERT_TRUE(tmp.isValid());
    // The folder name has non-Latin letters and a space, so the path must come back from the
    // prompter unchanged.
    const QString folder = tmp.path() + QStringLiteral("/Архив 2024");
    ASSERT_TRUE(QDir().mkpath(folder));

    platform::ScriptedPrompter prompter;
    // The scope sends the dialog's prompts to the scripted prompter while it lives, so it must
    // exist before Execute.
    platform::ScopedPrompter scope(prompter);
    TSelectDirDialog dialog;
    dialog.Caption = QStringLiteral("Выберите папку для сохранения архива");
    dialog.ulFlags = sRETURNONLYFSDIRS | sSTATUSTEXT | sRETURNFSANCESTORS | sBROWSEFORCOMPUTER;

    // The answer is queued before Execute asks; Execute then returns true and Directory holds
    // exactly that path.
    prompter.AnswerSelectFolder(folder);
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.Directory(), folder);
    // The prompter records each SelectFolder call with the caption and preselected folder it was
    // given.
    const auto calls = prompter.CallsOf(platform::PromptKind::SelectFolder);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].caption, dialog.Caption);
    EXPECT_TRUE(calls[0].folder.isEmpty()) << "no folder preselected";

    // Cancelled: no folder, and the one chosen before is gone.
    prompter.AnswerSelectFolder(QString());
    // An empty answer counts as a cancel: Execute returns false and Directory is cleared rather
    // than keeping the earlier folder.
    EXPECT_FALSE(dialog.Execute());
    EXPECT_TRUE(dialog.Directory().isEmpty());
    EXPECT_TRUE(prompter.Unexpected().isEmpty());
}

TEST(SelectDirDialog, FileSystemOptionsAcceptOnlyWhatExists) {
    QTemporaryDir tmp(TestRoot() + QStringLiteral("/selectdir-XXXXXX"));
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.path();
    // An empty file, written and closed at the end of the block, so answers that name a file and
    // not a folder can be tried.
    const QString file = tmp.path() + QStringLiteral("/k.cod");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A path that is never created.
    const QString missing = tmp.path() + QStringLiteral("/нет");

    struct Case {
        const char* what;
        TulFlags flags;
        QString answer;
        bool chosen;
    };
    // Each case pairs options with the answer and whether Execute accepts it: with
    // sRETURNONLYFSDIRS or sRETURNFSANCESTORS the answer must exist, a file passes only when
    // sBROWSEINCLUDEFILES is set as well, and with neither file-system option even a missing path
    // is taken.
    const Case cases[] = {
        {"folder, file-system folders only", sRETURNONLYFSDIRS, folder, true},
        {"missing, file-system folders only", sRETURNONLYFSDIRS, missing, false},
        {"missing, file-system ancestors", sRETURNFSANCESTORS, missing, false},
        {"file, folders only", sRETURNONLYFSDIRS, file, false},
        {"file, files included", sRETURNONLYFSDIRS | sBROWSEINCLUDEFILES, file, true},
        {"missing, no file-system option", sSTATUSTEXT | sBROWSEFORCOMPUTER, missing, true},
    };
    for (const Case& c : cases) {
        // A new prompter, scope and dialog for each case, so no answer or chosen folder carries
        // over.
        platform::ScriptedPrompter prompter;
        platform::ScopedPrompter scope(prompter);
        TSelectDirDialog dialog;
        dialog.ulFlags = c.flags;
        prompter.AnswerSelectFolder(c.answer);
        EXPECT_EQ(dialog.Execute(), c.chosen) << c.what;
        // A refused answer leaves Directory empty.
        EXPECT_EQ(dialog.Directory(), c.chosen ? c.answer : QString()) << c.what;
    }
}
