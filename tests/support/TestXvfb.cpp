/*
 * Starts Xvfb as a child process and learns the display number it chose from its standard output.
 * The destructor stops the server with SIGTERM and, if it has not ended within five seconds, kills
 * it.
 */
#include "TestXvfb.h"

#include <QElapsedTimer>
#include <QStandardPaths>

namespace qvtest {

bool XvfbServer::Start(const QString& size) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return false;
    // -displayfd: the server picks a free display number and writes it once it listens.
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), size + QStringLiteral("x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp")});
    if (!process_.waitForStarted(5000))
        return false;
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    // Output can arrive in pieces, so reading goes on until a full line arrives, the server ends,
    // or 20 seconds pass.
    while (!out.contains('\n') && waited.elapsed() < 20000 && process_.state() == QProcess::Running) {
        process_.waitForReadyRead(200);
        out += process_.readAllStandardOutput();
    }
    bool ok = false;
    // Output without a number, for example after a timeout, leaves Display() empty and gives
    // false. An output of "99\n" gives ":99".
    const int number = out.trimmed().toInt(&ok);
    if (!ok)
        return false;
    display_ = ':' + QByteArray::number(number);
    return true;
}

XvfbServer::~XvfbServer() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
    }
}

} // namespace qvtest
