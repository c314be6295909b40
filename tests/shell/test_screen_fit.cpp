// Windows on a small screen: the main window at its design size and as the layout store
// restores it, the report window and the add-user dialog with a stored layout open inside the
// available area of a 1024x768 screen, title bar included. The offscreen platform of this
// program is given that one screen. The workstation program itself is also started on an X
// server of that size under a real window manager (Xvfb and openbox), where the frame is the
// one the window manager draws, on its first start and on the starts after it.

#include "StartupFixture.h"

#include "AddUserForm.h"
#include "CommonQV.h"
#include "ScreenFit.h"
#include "TestXvfb.h"
#include "uDataQV.h"
#include "uFormList.h"
#include "uFormMain.h"
#include "zqFiles.h"

#include "Report.h"
#include "ReportPreview.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// ---------------------------------------------------------------------------------------------
// The workstation on an X server under a window manager

// What an X client sees of the workstation's main window.
struct Seen {
    QRect frame;  // the window manager's frame around the window, in screen coordinates
    QRect client; // the window itself
    QRect area;   // the work area the window manager gives windows
    QString name;
};

// A connection to the X server of the test, with the few look-ups the test needs.
class XClient {
public:
    explicit XClient(const QByteArray& display) : c_(xcb_connect(display.constData(), nullptr)) {}
    ~XClient() { xcb_disconnect(c_); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool Ok() const { return xcb_connection_has_error(c_) == 0; }
    xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
    QSize ScreenSize() const {
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        return QSize(s->width_in_pixels, s->height_in_pixels);
    }
    xcb_atom_t Atom(const char* name) const {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(r);
        return atom;
    }
    QByteArray Property(xcb_window_t w, const char* name, xcb_atom_t type) const {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, Atom(name), type, 0, 4096), nullptr);
        QByteArray out;
        if (r) {
            out = QByteArray(static_cast<const char*>(xcb_get_property_value(r)),
                             xcb_get_property_value_length(r)); // in bytes
            free(r);
        }
        return out;
    }
    QList<uint32_t> Cardinals(xcb_window_t w, const char* name, xcb_atom_t type) const {
        const QByteArray bytes = Property(w, name, type);
        QList<uint32_t> out;
        for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4) {
            uint32_t v = 0;
            memcpy(&v, bytes.constData() + i, 4);
            out << v;
        }
        return out;
    }
    // A window manager runs: it names its check window on the root.
    bool WindowManagerRuns() const {
        return !Cardinals(Root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).isEmpty();
    }
    // The managed window whose name begins with title, as it stands now.
    std::optional<Seen> Find(const QString& title) const {
        for (const uint32_t w : Cardinals(Root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
            const QString name = QString::fromUtf8(Property(w, "_NET_WM_NAME", Atom("UTF8_STRING")));
            if (!name.startsWith(title))
                continue;
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            free(a);
            if (!viewable)
                return std::nullopt;
            Seen seen;
            seen.name = name;
            const QRect own = Geometry(w);
            xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
                c_, xcb_translate_coordinates(c_, w, Root(), 0, 0), nullptr);
            if (!t)
                return std::nullopt;
            seen.client = QRect(t->dst_x, t->dst_y, own.width(), own.height());
            free(t);
            // The frame: the window's ancestor that is a child of the root, border included.
            xcb_window_t top = w;
            for (;;) {
                xcb_query_tree_reply_t* q = xcb_query_tree_reply(c_, xcb_query_tree(c_, top), nullptr);
                if (!q)
                    return std::nullopt;
                const xcb_window_t parent = q->parent;
                free(q);
                if (parent == Root() || parent == XCB_WINDOW_NONE)
                    break;
                top = parent;
            }
            if (top == w)
                return std::nullopt; // not framed yet
            seen.frame = Geometry(top);
            const QList<uint32_t> area = Cardinals(Root(), "_NET_WORKAREA", XCB_ATOM_CARDINAL);
            seen.area = area.size() >= 4 ? QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]))
                                         : QRect(QPoint(0, 0), ScreenSize());
            return seen;
        }
        return std::nullopt;
    }

private:
    // The window's rectangle in its parent, its border included.
    QRect Geometry(xcb_window_t w) const {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        if (!g)
            return QRect();
        const QRect r(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
        free(g);
        return r;
    }

    xcb_connection_t* c_;
};

// An X server of 1024x768 with openbox on it, both ended with the test.
class UnderAWindowManager : public shelltest::StartupFixture {
protected:
    void SetUp() override {
        StartupFixture::SetUp();
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (xvfb.isEmpty() || openbox.isEmpty())
            GTEST_SKIP() << "Xvfb and openbox are needed (packages xvfb, openbox)";
        ASSERT_TRUE(server_.Start()) << "Xvfb named no display";
        display_ = server_.Display();
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display_));
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        x_ = std::make_unique<XClient>(display_);
        ASSERT_TRUE(x_->Ok());
        ASSERT_EQ(x_->ScreenSize(), QSize(1024, 768));
        wm_.setProgram(openbox);
        wm_.setArguments({QStringLiteral("--sm-disable")});
        wm_.setProcessEnvironment(env_);
        wm_.setStandardOutputFile(QProcess::nullDevice());
        wm_.setStandardErrorFile(QProcess::nullDevice());
        wm_.start();
        ASSERT_TRUE(wm_.waitForStarted(10000));
        QElapsedTimer waited;
        waited.start();
        while (!x_->WindowManagerRuns() && waited.elapsed() < 15000)
            QThread::msleep(50);
        ASSERT_TRUE(x_->WindowManagerRuns()) << "openbox did not start";

        // The program folder as the demo has it: the program, its makers' library, a users file,
        // a database and the delivered default layout.
        WriteIdentity();
        PrepareDatabase();
        WriteUsers({{QStringLiteral("Админ"), QStringLiteral("1")}});
        program_ = ProgramDir() + QStringLiteral("/Ardmoor");
        QFile::remove(program_);
        ASSERT_TRUE(QFile::copy(QStringLiteral(ARDMOOR_PROGRAM), program_));
        ASSERT_TRUE(QFile::setPermissions(program_, QFile::permissions(program_) | QFileDevice::ExeOwner));
        ASSERT_TRUE(QDir().mkpath(ProgramDir() + QStringLiteral("/Palvaro")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(PVDIALOGS_LIBRARY),
                                ProgramDir() + QStringLiteral("/Palvaro/libpvDialogs.so")));
        ASSERT_TRUE(QDir().mkpath(ProgramDir() + QStringLiteral("/ProgramData")));
        QFile::remove(ProgramDir() + QStringLiteral("/ProgramData/StorageCorvane.xml"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/delivery/ProgramData/StorageCorvane.xml"),
                                ProgramDir() + QStringLiteral("/ProgramData/StorageCorvane.xml")));
    }
    void TearDown() override {
        if (wm_.state() != QProcess::NotRunning) {
            wm_.terminate();
            if (!wm_.waitForFinished(5000)) {
                wm_.kill();
                wm_.waitForFinished(5000);
            }
        }
        x_.reset();
        StartupFixture::TearDown();
    }

    // Starts the workstation, waits until its main window has stood still for half a second
    // under the window manager, ends it with the termination signal (its layout is stored
    // then) and gives what was seen.
    std::optional<Seen> StartAndLook() {
        AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
        QProcess ardmoor;
        ardmoor.setProcessEnvironment(env_);
        ardmoor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ardmoor.start(program_, {});
        if (!ardmoor.waitForStarted(10000))
            return std::nullopt;
        std::optional<Seen> last;
        int still = 0;
        QElapsedTimer waited;
        waited.start();
        while (still < 5 && waited.elapsed() < 20000 && ardmoor.state() == QProcess::Running) {
            QThread::msleep(100);
            const std::optional<Seen> now = x_->Find(QStringLiteral("Заключения ЮЭ"));
            if (now && last && now->frame == last->frame && now->client == last->client)
                ++still;
            else
                still = 0;
            last = now;
        }
        // The termination signal is answered once the message loop runs, after the lock is taken.
        QString held;
        while (held.isEmpty() && waited.elapsed() < 30000 && ardmoor.state() == QProcess::Running) {
            try {
                held = NetGuid();
            } catch (const std::exception&) {
                // the program is writing just now
            }
            if (held.isEmpty())
                QThread::msleep(50);
        }
        QThread::msleep(1000);
        if (ardmoor.state() == QProcess::Running) {
            ::kill(static_cast<pid_t>(ardmoor.processId()), SIGTERM);
            if (!ardmoor.waitForFinished(20000)) {
                ardmoor.kill();
                ardmoor.waitForFinished(5000);
            }
        }
        ended_ = ardmoor.exitStatus() == QProcess::NormalExit && ardmoor.exitCode() == 0;
        endedHow_ = (ardmoor.exitStatus() == QProcess::NormalExit ? "exit code " : "crash, signal ") +
                    std::to_string(ardmoor.exitCode());
        return still >= 5 ? last : std::nullopt;
    }

    static std::string Described(const Seen& s) {
        const auto r = [](const QRect& q) {
            return QStringLiteral("%1,%2 %3x%4").arg(q.x()).arg(q.y()).arg(q.width()).arg(q.height());
        };
        return QStringLiteral("frame %1, window %2, work area %3")
            .arg(r(s.frame), r(s.client), r(s.area))
            .toStdString();
    }

    QByteArray display_;
    QProcessEnvironment env_;
    qvtest::XvfbServer server_;
    QProcess wm_;
    std::unique_ptr<XClient> x_;
    QString program_;
    bool ended_ = false; // the last start ended normally with exit code 0
    std::string endedHow_;
};

TEST_F(UnderAWindowManager, TheMainWindowsFrameFitsTheScreenOnTheFirstStartAndAfterIt) {
    // The first start: no layout of the user's own, the delivered default one.
    ASSERT_FALSE(QFile::exists(UserLayoutFileName()));
    const std::optional<Seen> first = StartAndLook();
    ASSERT_TRUE(first.has_value()) << "the main window was not seen standing still";
    EXPECT_TRUE(first->area.contains(first->frame)) << Described(*first);
    EXPECT_TRUE(first->frame.contains(first->client)) << Described(*first);
    EXPECT_GT(first->frame.height(), first->client.height()) << "a title bar of the window manager";
    EXPECT_TRUE(ended_) << "the workstation ended normally: " << endedHow_;
    ASSERT_TRUE(QFile::exists(UserLayoutFileName())) << "the layout is stored at the end";

    // The start after it, with the layout the first one stored.
    const std::optional<Seen> second = StartAndLook();
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->area.contains(second->frame)) << Described(*second);

    // A layout stored on a larger screen, the title bar above the top.
    QWidget probe;
    probe.setObjectName(QStringLiteral("fMainForm"));
    probe.setGeometry(-200, -30, 1600, 1000);
    SaveFormParams(&probe, UserLayoutFileName());
    const std::optional<Seen> third = StartAndLook();
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->area.contains(third->frame)) << Described(*third);
    // About as large as the screen lets it be (less at most what a guessed frame costs).
    EXPECT_GE(third->frame.width(), third->area.width() - 20) << Described(*third);
    EXPECT_GE(third->frame.height(), third->area.height() - 40) << Described(*third);
}

} // namespace
