#pragma once
// A Secret Service for tests: a session bus of the test's own (a private address, no service
// activation) and gnome-keyring's Secret Service on it with an unlocked keyring in a folder of
// the test. Both end with their objects. Programs started with DBUS_SESSION_BUS_ADDRESS set to
// Address() talk to it; secret-tool reads what they stored.
//
//   secretservice::PrivateBus bus(dir + "/bus");           // the folder exists
//   secretservice::PrivateKeyring keyring(dir + "/keyring", bus.Address());
//   ASSERT_TRUE(keyring.Ready());

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include <string>
#include <sys/stat.h>

namespace secretservice {

// A session bus of the test's own, without service activation: nothing on it but what the
// test starts. Ended with the object.
class PrivateBus {
public:
    explicit PrivateBus(const QString& dir) {
        const QString config = dir + "/bus.conf";
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(
            QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                .arg(dir)
                .toUtf8());
        f.close();
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        if (daemon_.waitForStarted(10000) && daemon_.waitForReadyRead(10000))
            address_ = daemon_.readLine().trimmed().toStdString();
    }
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }
    const std::string& Address() const { return address_; }

private:
    QProcess daemon_;
    std::string address_;
};

// gnome-keyring's Secret Service on a private bus, with its keyrings in dir, unlocked.
class PrivateKeyring {
public:
    PrivateKeyring(const QString& dir, const std::string& bus) : bus_(bus) {
        QDir().mkpath(dir + "/run");
        ::chmod(QFile::encodeName(dir + "/run").constData(), 0700);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus));
        env.insert("XDG_DATA_HOME", dir + "/data");
        env.insert("XDG_RUNTIME_DIR", dir + "/run");
        env.insert("HOME", dir);
        daemon_.setProcessEnvironment(env);
        daemon_.setStandardOutputFile(QProcess::nullDevice());
        daemon_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        if (!daemon_.waitForStarted(10000))
            return;
        daemon_.write("keyring-password");
        daemon_.waitForBytesWritten(10000);
        daemon_.closeWriteChannel();
        for (int i = 0; i < 100 && !ready_; ++i) {
            QProcess ask;
            ask.start("dbus-send", {"--bus=" + QString::fromStdString(bus), "--print-reply",
                                    "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
            ask.waitForFinished(10000);
            ready_ = ask.readAllStandardOutput().contains("boolean true");
            if (!ready_)
                QThread::msleep(100);
        }
    }
    ~PrivateKeyring() {
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }
    bool Ready() const { return ready_; }

    // What the Secret Service keeps under the attributes (name, value, ...), as secret-tool
    // shows it.
    QByteArray Lookup(const QStringList& attributes) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus_));
        p.setProcessEnvironment(env);
        p.start("secret-tool", QStringList{"lookup"} + attributes);
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    }

private:
    std::string bus_;
    QProcess daemon_;
    bool ready_ = false;
};

} // namespace secretservice
