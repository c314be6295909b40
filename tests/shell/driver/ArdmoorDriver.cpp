// Preloaded into the workstation program by the tests that run it as a child process: it does
// what a user would do in the running program. Once the main window is shown and its list page's
// action CORVANE_DRIVER_ACTION is enabled, the action is triggered; when it has returned, the
// file CORVANE_DRIVER_DONE is written, and with CORVANE_DRIVER_THEN=close the main window is
// closed as the user closes it. It knows the program only by its components' names.

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

namespace {

QWidget* ShownMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("fMainForm") && w->isVisible())
            return w;
    return nullptr;
}

void Drive() {
    const QString action = qEnvironmentVariable("CORVANE_DRIVER_ACTION");
    if (action.isEmpty())
        return;
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        QWidget* main = ShownMainWindow();
        if (main == nullptr)
            return;
        QAction* a = main->findChild<QAction*>(action);
        if (a == nullptr || !a->isEnabled())
            return;
        timer->stop();
        timer->deleteLater();
        a->trigger();
        QFile done(qEnvironmentVariable("CORVANE_DRIVER_DONE"));
        if (done.open(QIODevice::WriteOnly))
            done.write("done\n");
        done.close();
        if (qEnvironmentVariable("CORVANE_DRIVER_THEN") == QLatin1String("close"))
            main->close();
    });
    timer->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Drive)
