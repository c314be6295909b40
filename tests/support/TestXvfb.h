#pragma once
// An X server of a test's own (Xvfb), on a display number it picks itself, ended with the object.

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace qvtest {

class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer();

    // Starts a server with one screen of the size ("1024x768", 24 bits) and waits until it
    // listens; false when Xvfb is not installed or named no display.
    bool Start(const QString& size = QStringLiteral("1024x768"));
    // ":<number>" once started.
    const QByteArray& Display() const { return display_; }

private:
    QProcess process_;
    QByteArray display_;
};

} // namespace qvtest
