// The workstation program itself, run as a child process on an X server of its own, closed by its
// window's close button while a synchronisation run waits for the loopback central server's
// delayed answers. The user starts the run from the overdue-synchronisation warning, closes the
// window and answers "Нет" (the run goes on and uploads), then closes it again and answers "Да":
// the run stops before its update check, the interruption is written to the event log, and the
// program shuts down as a whole.
//
// The test drives the program as a window manager and a keyboard would: a WM_DELETE_WINDOW
// message to the main window, and key presses sent to the dialog windows it shows.

#include "StartupFixture.h"
#include "SyncFixture.h"

#include "ConclusionRows.h"

#include "ArdmoorChild.h"

#include "DateTimeTypes.h"
#include "TestFiles.h"
#include "TestXvfb.h"
#include "pvDCPcrypt.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace shelltest;

namespace {

// What a window manager and a keyboard do to the program's windows, over a connection of its own.
class Desktop {
public:
    explicit Desktop(const QByteArray& display) {
        conn_ = xcb_connect(display.constData(), nullptr);
        if (!Ok())
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        protocols_ = Atom("WM_PROTOCOLS");
        deleteWindow_ = Atom("WM_DELETE_WINDOW");
        netName_ = Atom("_NET_WM_NAME");
        utf8_ = Atom("UTF8_STRING");
    }
    ~Desktop() {
        if (conn_)
            xcb_disconnect(conn_);
    }
    bool Ok() const { return conn_ && !xcb_connection_has_error(conn_); }

    // The top-level windows now shown, with their titles.
    QList<QPair<xcb_window_t, QString>> Shown() {
        QList<QPair<xcb_window_t, QString>> out;
        auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
        if (!tree)
            return out;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attr = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, children[i]),
                                                         nullptr);
            const bool shown = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE && !attr->override_redirect;
            std::free(attr);
            if (shown)
                out.append({children[i], Title(children[i])});
        }
        std::free(tree);
        return out;
    }
    // The first shown window not in known whose title starts with title; 0 when none comes
    // within the time.
    xcb_window_t WaitForWindow(const QString& title, const QSet<xcb_window_t>& known, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            for (const auto& [w, name] : Shown())
                if (!known.contains(w) && name.startsWith(title))
                    return w;
            QThread::msleep(50);
        }
        return 0;
    }
    // The close button of the window's frame.
    void Close(xcb_window_t w) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = protocols_;
        e.data.data32[0] = deleteWindow_;
        e.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(conn_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        xcb_flush(conn_);
    }
    // A key pressed and released on the window (keysym: 0xff0d Return, 0xff1b Escape).
    void Key(xcb_window_t w, uint32_t keysym) {
        const xcb_keycode_t code = KeycodeOf(keysym);
        for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
            xcb_key_press_event_t e{};
            e.response_type = type;
            e.detail = code;
            e.time = XCB_CURRENT_TIME;
            e.root = root_;
            e.event = w;
            e.child = XCB_NONE;
            e.same_screen = 1;
            xcb_send_event(conn_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        }
        xcb_flush(conn_);
    }

private:
    xcb_atom_t Atom(const char* name) {
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(std::strlen(name)), name),
                                        nullptr);
        const xcb_atom_t atom = r ? r->atom : XCB_NONE;
        std::free(r);
        return atom;
    }
    QString Title(xcb_window_t w) {
        auto* r =
            xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, netName_, utf8_, 0, 256), nullptr);
        QString title;
        if (r)
            title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r)),
                                      xcb_get_property_value_length(r));
        std::free(r);
        return title;
    }
    xcb_keycode_t KeycodeOf(uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        const uint8_t first = setup->min_keycode;
        const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
        auto* r =
            xcb_get_keyboard_mapping_reply(conn_, xcb_get_keyboard_mapping(conn_, first, count), nullptr);
        xcb_keycode_t code = 0;
        if (r) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
            for (int k = 0; k < count && code == 0; ++k)
                for (int j = 0; j < r->keysyms_per_keycode; ++j)
                    if (syms[k * r->keysyms_per_keycode + j] == keysym)
                        code = xcb_keycode_t(first + k);
            std::free(r);
        }
        return code;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t protocols_ = 0, deleteWindow_ = 0, netName_ = 0, utf8_ = 0;
};

constexpr uint32_t kReturn = 0xff0d;
constexpr uint32_t kEscape = 0xff1b;

class SyncCloseProgram : public StartupFixture {};

TEST_F(SyncCloseProgram, TheCloseAsksNoKeepsTheRunYesStopsItAndTheProgramEnds) {
    qvtest::XvfbServer x;
    if (!x.Start())
        GTEST_SKIP() << "no X server (Xvfb) to run the program on";
    Desktop desktop(x.Display());
    ASSERT_TRUE(desktop.Ok());

    QTemporaryDir serverDir(qvtest::TestRoot() + QStringLiteral("/syncclose-XXXXXX"));
    ASSERT_TRUE(serverDir.isValid());
    LoopbackServer server(serverDir.path() + "/server", serverDir.path() + "/ca");
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    qvtest::Identity identity;
    identity.url = QStringLiteral("https://127.0.0.1:%1/srv/").arg(server.Port());
    // Every "/version" comes after 2.5 s.
    QJsonObject delayed = qvtest::XmlAnswer("<answer><certificate><lastdate></lastdate></certificate>"
                                            "<versions/></answer>");
    delayed["delay_ms"] = 2500;
    server.WriteScript(
        {{"/sync/hello", qvtest::XmlAnswer(qvtest::HelloXml(server.Port()))},
         {"/icod", qvtest::BytesAnswer(EncryptBytes(qvtest::IdentityXml(identity), QByteArray()))},
         {"/version", delayed},
         {"/changes", qvtest::XmlAnswer("<answer><changes/></answer>")},
         {"/save", qvtest::XmlAnswer("<answer><status>0</status></answer>")}});

    WriteIdentity(identity);
    PrepareDatabase();
    WriteUsers({{QStringLiteral("Админ"), QStringLiteral("1")}});
    AnswerLogon(QStringLiteral("Админ"), QStringLiteral("1"));
    {
        // A conclusion issued ten days ago and never sent: the warning offers the synchronisation.
        const int64_t today = platform::DaysFromDayZero(QDate::currentDate());
        qvtest::ConclusionRow row = qvtest::RowWithSerial(1, 1, 7);
        row.LastDate = row.DateIssued = today - 10;
        qvtest::InsertConclusion(Db(), row);
        SetOption("COMMON_USER", "LastSync", "1");
    }
    // The workstation trusts the server's test CA.
    ASSERT_NO_FATAL_FAILURE(TrustCa(server.CaFile()));
    ASSERT_TRUE(qvtest::InstallArdmoor(ProgramDir(), QStringLiteral(ARDMOOR_PROGRAM), QStringLiteral(PVDIALOGS_LIBRARY)));
    const QString program = ProgramDir() + "/Ardmoor";

    QProcess ardmoor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", QString::fromLatin1(x.Display()));
    ardmoor.setProcessEnvironment(env);
    ardmoor.setProcessChannelMode(QProcess::ForwardedChannels);
    ardmoor.start(program, {});
    ASSERT_TRUE(ardmoor.waitForStarted(10000));
    auto end = qScopeGuard([&] {
        if (ardmoor.state() != QProcess::NotRunning) {
            ardmoor.kill();
            ardmoor.waitForFinished(5000);
        }
    });
    // True once "/sync/version" was asked after the request on path.
    auto versionAskedAfter = [&](const QString& path) {
        bool after = false;
        for (const QJsonObject& r : server.Requests()) {
            if (r["path"].toString() == path)
                after = true;
            else if (after && r["path"].toString() == "/sync/version")
                return true;
        }
        return false;
    };
    auto waitFor = [&](const std::function<bool()>& done, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < ms && ardmoor.state() == QProcess::Running)
            QThread::msleep(50);
        return done();
    };

    // The warning at start: Return presses its default button, "Старт синхронизации".
    const xcb_window_t warning = desktop.WaitForWindow("Corvane", {}, 60000);
    auto shownText = [&] {
        QStringList out;
        for (const auto& [w, name] : desktop.Shown())
            out << QString::number(w) + ":" + name;
        return out.join(" | ").toStdString();
    };
    ASSERT_NE(warning, 0u) << "no synchronisation warning; shown: " << shownText()
                           << "; running: " << (ardmoor.state() == QProcess::Running);
    desktop.Key(warning, kReturn);
    const xcb_window_t main = desktop.WaitForWindow("Заключения ЮЭ", {warning}, 30000);
    ASSERT_NE(main, 0u) << "no main window";

    // Closed while the upload start waits for its answer: "Нет" keeps the run.
    ASSERT_TRUE(waitFor([&] { return versionAskedAfter("/sync/changes"); }, 60000))
        << "the run did not start";
    desktop.Close(main);
    const xcb_window_t first = desktop.WaitForWindow("", {warning, main}, 10000);
    ASSERT_NE(first, 0u) << "the close asked nothing";
    desktop.Key(first, kEscape);
    // The run goes on: the day is uploaded, then the update check asks again.
    ASSERT_TRUE(waitFor([&] { return versionAskedAfter("/sync/save"); }, 60000)) << "the run did not go on";
    QStringList paths;
    for (const QJsonObject& r : server.Requests())
        paths << r["path"].toString();
    EXPECT_EQ(paths.count("/sync/save"), 1) << paths.join(" ").toStdString();
    EXPECT_EQ(ardmoor.state(), QProcess::Running);

    // Closed while the update check waits: "Да" stops the run, and the program ends.
    desktop.Close(main);
    const xcb_window_t second = desktop.WaitForWindow("", {warning, main, first}, 10000);
    ASSERT_NE(second, 0u) << "the second close asked nothing";
    desktop.Key(second, kReturn);
    ASSERT_TRUE(ardmoor.waitForFinished(30000)) << "the program did not end";
    EXPECT_EQ(ardmoor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ardmoor.exitCode(), 0);

    paths.clear();
    for (const QJsonObject& r : server.Requests())
        paths << r["path"].toString();
    EXPECT_EQ(paths.last(), "/sync/version") << paths.join(" ").toStdString();
    EXPECT_EQ(paths.count("/sync/save"), 1);
    // The whole shut-down ran; the interruption is written once, and no failure.
    EXPECT_EQ(NetGuid(), QString());
    EXPECT_EQ(Option("COMMON_USER", "LastSync"), "1") << "the stopped run recorded its end";
    const QList<uint32_t> ids = EventIds();
    ASSERT_FALSE(ids.isEmpty());
    EXPECT_EQ(ids.count(0x40007501u), 1);
    EXPECT_EQ(ids.last(), 0x40000207u);
}

} // namespace
