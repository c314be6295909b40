// Windows on a small screen: the main window at its design size and as the layout store
// restores it, the report window and the add-user dialog with a stored layout open inside the
// available area of a 1024x768 screen, title bar included. The offscreen platform of this
// program is given that one screen.

#include "StartupFixture.h"

#include "AddUserForm.h"
#include "CommonQV.h"
#include "ScreenFit.h"
#include "uDataQV.h"
#include "uFormList.h"
#include "uFormMain.h"
#include "zqFiles.h"

#include "Report.h"
#include "ReportPreview.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>

#include <cstdlib>
#include <unistd.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

const QRect kScreen(0, 0, 1024, 768);

// Before the application is made: one offscreen screen of 1024x768 with window frames.
const bool kSmallScreen = [] {
    const QString file = QDir::temp().filePath(QStringLiteral("corvane-screen-%1.json").arg(::getpid()));
    QFile config(file);
    if (config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        config.write(R"({"windowFrameMargins": true, "screens": [{"name": "small", "x": 0, "y": 0,
            "width": 1024, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        config.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file).toLocal8Bit());
    }
    return true;
}();

// "" when the window's frame lies inside the available area, else what sticks out.
QString OffScreen(QWidget& window) {
    const QRect area = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    if (area.contains(frame))
        return QString();
    return QStringLiteral("frame %1,%2 %3x%4 outside %5x%6")
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        .arg(area.width())
        .arg(area.height());
}

TEST(FitIntoScreen, MovesAndShrinksOnlyWhatDoesNotFit) {
    const QMargins frame(4, 24, 4, 4);
    const struct {
        const char* what;
        QRect client;
        bool fits;
    } cases[] = {
        {"inside", QRect(100, 100, 600, 400), true},
        {"title bar above the screen", QRect(50, 0, 600, 400), false},
        {"left of the screen", QRect(-300, 100, 600, 400), false},
        {"below and right of the screen", QRect(900, 700, 600, 400), false},
        {"the design size, too high", QRect(253, 135, 814, 719), false},
        {"larger than the screen", QRect(-20, -20, 1600, 1000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect fitted = FitIntoScreen(c.client, frame, kScreen);
        EXPECT_TRUE(kScreen.contains(fitted.marginsAdded(frame)));
        EXPECT_LE(fitted.width(), c.client.width());
        EXPECT_LE(fitted.height(), c.client.height());
        if (c.fits) {
            EXPECT_EQ(fitted, c.client);
        }
        // What fits in one direction keeps its size there.
        if (c.client.width() + 8 <= kScreen.width()) {
            EXPECT_EQ(fitted.width(), c.client.width());
        }
        if (c.client.height() + 28 <= kScreen.height()) {
            EXPECT_EQ(fitted.height(), c.client.height());
        }
    }
    // The title bar is kept on the screen, the window moved no further than needed.
    EXPECT_EQ(FitIntoScreen(QRect(50, 0, 600, 400), frame, kScreen), QRect(50, 24, 600, 400));
    EXPECT_EQ(FitIntoScreen(QRect(253, 135, 814, 719), frame, kScreen), QRect(206, 45, 814, 719));
}

class SmallScreen : public shelltest::StartupFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(kSmallScreen);
        StartupFixture::SetUp();
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), kScreen);
        WriteIdentity();
        PrepareDatabase();
        dm = OpenDM();
        ASSERT_FALSE(BlockedMode);
        CurrentUserId = 1;
        CurrentUserName = QStringLiteral("Админ");
    }
    void TearDown() override {
        form.reset();
        dm.reset();
        StartupFixture::TearDown();
    }
    void MakeForm() {
        form = std::make_unique<TfMainForm>();
        FormList = new TFormList(form->sbForms);
        form->sbForms->addWidget(FormList);
    }
    void Show(QWidget& window) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
    }

    std::unique_ptr<TDM> dm;
    std::unique_ptr<TfMainForm> form;
};

TEST_F(SmallScreen, MainWindowOpensInsideTheScreenAtItsDesignSizeAndAsRestored) {
    // No layout stored: the design size, too high for this screen.
    ASSERT_FALSE(QFile::exists(UserLayoutFileName()));
    MakeForm();
    Show(*form);
    EXPECT_EQ(OffScreen(*form), QString());
    EXPECT_EQ(form->width(), 814);

    // A layout stored on a larger screen, the title bar above the top.
    form->setGeometry(-200, -30, 1500, 1100);
    SaveFormParams(form.get(), UserLayoutFileName());
    form.reset();
    MakeForm();
    Show(*form);
    EXPECT_EQ(OffScreen(*form), QString());
    EXPECT_GE(form->frameGeometry().top(), 0);
}

TEST_F(SmallScreen, ReportWindowAndTheAddUserDialogWithAStoredLayoutOpenInsideTheScreen) {
    TfrxReport report;
    TfrxPreviewWindow window(report);
    Show(window);
    EXPECT_EQ(OffScreen(window), QString());
    EXPECT_EQ(window.width(), 900) << "the width fits and is kept";

    // The add-user dialog with a stored layout below and right of this screen.
    QWidget probe(nullptr, Qt::Dialog);
    probe.setObjectName(QStringLiteral("fAddUser"));
    probe.setGeometry(900, 700, 400, 300);
    SaveFormParams(&probe, UserLayoutFileName());
    TfAddUser dialog(nullptr);
    EXPECT_EQ(dialog.size(), QSize(400, 300)) << "the stored size fits and is kept";
    Show(dialog);
    EXPECT_EQ(OffScreen(dialog), QString());
}

} // namespace
