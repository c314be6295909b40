// Preloaded into the workstation program by the tests that run it as a child process: it does
// what a user would do in the running program. Once the main window is shown, the actions
// named in CORVANE_DRIVER_ACTION (one name, or several separated by ",") are triggered in turn,
// each once it is there and enabled; when the last has returned, the file CORVANE_DRIVER_DONE is
// written, and with CORVANE_DRIVER_THEN=close the main window is closed as the user closes it.
// With CORVANE_DRIVER_CLICK the button of that name is clicked with the mouse, once, as soon
// as the file CORVANE_DRIVER_CLICK_WHEN exists and the button is enabled (also while an action
// runs). With CORVANE_DRIVER_TEXTS, before CORVANE_DRIVER_DONE, that file gets the texts of the
// main window's plain-text editors and status bars as a JSON object by their names. It knows the
// program only by its components' names.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

QWidget* ShownMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("fMainForm") && w->isVisible())
            return w;
    return nullptr;
}

void WriteFile(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

void WriteTexts(QWidget* main) {
    const QString name = qEnvironmentVariable("CORVANE_DRIVER_TEXTS");
    if (name.isEmpty())
        return;
    QJsonObject texts;
    for (const QPlainTextEdit* edit : main->findChildren<QPlainTextEdit*>())
        if (!edit->objectName().isEmpty())
            texts.insert(edit->objectName(), edit->toPlainText());
    for (const QStatusBar* bar : main->findChildren<QStatusBar*>())
        if (!bar->objectName().isEmpty())
            texts.insert(bar->objectName(), bar->currentMessage());
    WriteFile(name, QJsonDocument(texts).toJson());
}

void Click() {
    const QString button = qEnvironmentVariable("CORVANE_DRIVER_CLICK");
    const QString when = qEnvironmentVariable("CORVANE_DRIVER_CLICK_WHEN");
    if (button.isEmpty() || when.isEmpty())
        return;
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, when] {
        QWidget* main = ShownMainWindow();
        if (main == nullptr || !QFile::exists(when))
            return;
        auto* b = main->findChild<QAbstractButton*>(button);
        if (b == nullptr || !b->isEnabled() || !b->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        QTest::mouseClick(b, Qt::LeftButton);
    });
    timer->start(50);
}

void Drive() {
    const QStringList actions =
        qEnvironmentVariable("CORVANE_DRIVER_ACTION").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (actions.isEmpty())
        return;
    Click();
    auto* timer = new QTimer(QCoreApplication::instance());
    auto next = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, actions, next] {
        QWidget* main = ShownMainWindow();
        if (main == nullptr)
            return;
        QAction* a = main->findChild<QAction*>(actions.at(*next));
        if (a == nullptr || !a->isEnabled())
            return;
        if (++*next < actions.size()) {
            a->trigger();
            return;
        }
        timer->stop();
        timer->deleteLater();
        a->trigger();
        WriteTexts(main);
        WriteFile(qEnvironmentVariable("CORVANE_DRIVER_DONE"), "done\n");
        if (qEnvironmentVariable("CORVANE_DRIVER_THEN") == QLatin1String("close"))
            main->close();
    });
    timer->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Drive)
