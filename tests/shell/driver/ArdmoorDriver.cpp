// Preloaded into the workstation program by the tests that run it as a child process: it does
// what a user would do in the running program. It knows the program only by its components'
// names and by the texts of its message boxes.
//
// Actions: once the main window is shown, the actions named in CORVANE_DRIVER_ACTION (one name,
// or several separated by ",") are triggered in turn, each once it is there and enabled; when the
// last has returned, the file CORVANE_DRIVER_DONE is written, and with CORVANE_DRIVER_THEN=close
// the main window is closed as the user closes it. With CORVANE_DRIVER_CLICK the button of that
// name is clicked with the mouse, once, as soon as the file CORVANE_DRIVER_CLICK_WHEN exists (or,
// with CORVANE_DRIVER_CLICK_AT, as soon as a plain-text editor of the main window holds that text)
// and the button is enabled (also while an action runs); then the file CORVANE_DRIVER_CLICKED is
// written. With CORVANE_DRIVER_TEXTS, before
// CORVANE_DRIVER_DONE, that file gets the texts of the main window's plain-text editors and status
// bars as a JSON object by their names.
//
// A script: CORVANE_DRIVER_SCRIPT names a file of steps, one a line, fields separated by a tab;
// the steps run in order, each once what it needs is there (checked every 100 ms, also while a
// modal window of the program runs its own loop; a step that may open one runs from the event
// loop). What the program showed and what the steps
// saw is appended to CORVANE_DRIVER_RECORD, one line each, fields separated by a tab.
//   trigger <action>        an action of the main window or of one of its pages, once enabled
//   type <widget> <text>    the text typed over the whole text of an edit or memo (empty: erased)
//   click <button>          a button pressed
//   key <widget> <key>      a key pressed on a widget: Up, Down, Home, End
//   cell <view> <row> <col> the cell of a grid or table clicked with the mouse, the view first
//                           scrolled into sight where it lies in a scroll area
//   keys <text>             the text typed key by key, each key into the widget that holds the
//                           focus at that moment (a grid's first key opens its cell editor)
//   page <page>             waits until the page is the one the main window shows
//   answer <button>         the message box now shown is answered with the button of that text;
//                           recorded as "box", its text and the answer
//   hold                    the message box now shown is recorded as "box", its text and
//                           "held", and left open: no step answers it, nor is it closed
//   wait <file>             waits until the file exists
//   folder <path>           the folder dialog now shown is answered with the folder
//   file <path>             the file dialog now shown is answered with the file
//   wait <widget> <text>    waits until the widget's text (an edit, a memo, a label) holds the text
//   show <widget>           recorded as "show", the widget and its text (of an edit, a memo,
//                           a label or a status bar); the main window's widget when the modal
//                           window now shown has none of that name
//   shown                   recorded as "page" and the page the main window shows
//   close                   the main window closed as the user closes it
//   done                    the file CORVANE_DRIVER_DONE is written
// Widgets and buttons are looked for in the modal window now shown, else in the main window
// (the steps before the main window shows work on the start-up's dialogs).
// A message box that no step answers (also after the last step) is recorded as "unexpected"
// with its text and closed without a choice.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <functional>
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

void WriteDone() {
    WriteFile(qEnvironmentVariable("CORVANE_DRIVER_DONE"), "done\n");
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

bool EditorsHold(QWidget* main, const QString& text) {
    for (const QPlainTextEdit* edit : main->findChildren<QPlainTextEdit*>())
        if (edit->toPlainText().contains(text))
            return true;
    return false;
}

void Click() {
    const QString button = qEnvironmentVariable("CORVANE_DRIVER_CLICK");
    const QString when = qEnvironmentVariable("CORVANE_DRIVER_CLICK_WHEN");
    const QString at = qEnvironmentVariable("CORVANE_DRIVER_CLICK_AT");
    if (button.isEmpty() || (when.isEmpty() && at.isEmpty()))
        return;
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, when, at] {
        QWidget* main = ShownMainWindow();
        if (main == nullptr || (!when.isEmpty() && !QFile::exists(when)) ||
            (!at.isEmpty() && !EditorsHold(main, at)))
            return;
        auto* b = main->findChild<QAbstractButton*>(button);
        if (b == nullptr || !b->isEnabled() || !b->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        QTest::mouseClick(b, Qt::LeftButton);
        const QString clicked = qEnvironmentVariable("CORVANE_DRIVER_CLICKED");
        if (!clicked.isEmpty())
            WriteFile(clicked, "clicked\n");
    });
    timer->start(50);
}

void DriveActions() {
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
        WriteDone();
        if (qEnvironmentVariable("CORVANE_DRIVER_THEN") == QLatin1String("close"))
            main->close();
    });
    timer->start(100);
}

class Script {
public:
    explicit Script(QList<QStringList> steps) : steps_(std::move(steps)) {}

    // One look at the program: the next step runs when it can. A step that opens a modal window
    // returns only when that window closes; the steps after it run meanwhile from the window's
    // own loop.
    void Tick() {
        QWidget* main = ShownMainWindow();
        QWidget* modal = QApplication::activeModalWidget();
        if ((main == nullptr && modal == nullptr) || pending_)
            return;
        const QStringList step = next_ < steps_.size() ? steps_[next_] : QStringList();
        const QString verb = step.value(0);
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box != nullptr && box == held_)
            box = nullptr;
        // A step that only looks leaves a box open for the step after it.
        if (box != nullptr && verb != QLatin1String("answer") && verb != QLatin1String("hold") &&
            verb != QLatin1String("show")) {
            Record({QStringLiteral("unexpected"), box->text()});
            box->reject();
            return;
        }
        if (step.isEmpty())
            return;
        QWidget* scope = modal != nullptr ? modal : main;
        // The steps on the main window wait for it (the start-up shows its dialogs before it).
        const bool onMain = verb == QLatin1String("page") || verb == QLatin1String("shown") ||
                            verb == QLatin1String("close");
        if (onMain && main == nullptr)
            return;
        if (verb == QLatin1String("trigger")) {
            QAction* a = scope->findChild<QAction*>(step.value(1));
            if (a == nullptr || !a->isEnabled())
                return;
            ++next_;
            Later(a, [a] { a->trigger(); });
        } else if (verb == QLatin1String("type")) {
            QWidget* w = Ready(scope, step.value(1));
            if (w == nullptr)
                return;
            ++next_;
            Type(w, step.value(2));
        } else if (verb == QLatin1String("click")) {
            auto* b = qobject_cast<QAbstractButton*>(Ready(scope, step.value(1)));
            if (b == nullptr)
                return;
            ++next_;
            Later(b, [b] { b->click(); });
        } else if (verb == QLatin1String("key")) {
            QWidget* w = Ready(scope, step.value(1));
            if (w == nullptr)
                return;
            ++next_;
            Key(w, KeyOf(step.value(2)), Qt::NoModifier);
        } else if (verb == QLatin1String("cell")) {
            auto* view = qobject_cast<QAbstractItemView*>(Ready(scope, step.value(1)));
            if (view == nullptr || view->model() == nullptr)
                return;
            ++next_;
            ClickCell(view, step.value(2).toInt(), step.value(3).toInt());
        } else if (verb == QLatin1String("keys")) {
            if (QApplication::focusWidget() == nullptr)
                return;
            ++next_;
            for (const QChar c : step.value(1))
                if (QWidget* w = QApplication::focusWidget())
                    QTest::keyClick(w, c.toLatin1());
        } else if (verb == QLatin1String("hold")) {
            auto* shown = qobject_cast<QMessageBox*>(modal);
            if (shown == nullptr || shown == held_)
                return;
            ++next_;
            held_ = shown;
            Record({QStringLiteral("box"), shown->text(), QStringLiteral("held")});
        } else if (verb == QLatin1String("wait")) {
            if (step.size() > 2) {
                QWidget* w = scope->findChild<QWidget*>(step.value(1));
                if (w == nullptr || !TextOf(w).contains(step.value(2)))
                    return;
            } else if (!QFile::exists(step.value(1))) {
                return;
            }
            ++next_;
        } else if (verb == QLatin1String("page")) {
            if (ShownPage(main) != step.value(1))
                return;
            ++next_;
        } else if (verb == QLatin1String("answer")) {
            if (box == nullptr)
                return;
            for (QAbstractButton* b : box->buttons()) {
                if (b->text().remove(QLatin1Char('&')) == step.value(1)) {
                    ++next_;
                    Record({QStringLiteral("box"), box->text(), step.value(1)});
                    Later(b, [b] { b->click(); });
                    return;
                }
            }
        } else if (verb == QLatin1String("folder")) {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            ++next_;
            // Opened in the folder, nothing selected inside it: the folder itself is chosen.
            dialog->setDirectory(step.value(1));
            dialog->selectFile(QString());
            Record({QStringLiteral("folder"), dialog->windowTitle(), dialog->selectedFiles().value(0)});
            Later(dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        } else if (verb == QLatin1String("file")) {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            ++next_;
            // The dialog puts a chosen file into its name field only while the field has no focus.
            if (QWidget* focus = dialog->focusWidget())
                focus->clearFocus();
            dialog->selectFile(step.value(1));
            Record({QStringLiteral("file"), dialog->windowTitle(), dialog->selectedFiles().value(0)});
            Later(dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        } else if (verb == QLatin1String("show")) {
            QWidget* w = scope->findChild<QWidget*>(step.value(1));
            if (w == nullptr && main != nullptr)
                w = main->findChild<QWidget*>(step.value(1));
            ++next_;
            Record({QStringLiteral("show"), step.value(1), TextOf(w)});
        } else if (verb == QLatin1String("shown")) {
            ++next_;
            Record({QStringLiteral("page"), ShownPage(main)});
        } else if (verb == QLatin1String("close")) {
            if (QApplication::activeModalWidget() != nullptr)
                return;
            ++next_;
            Later(main, [main] { main->close(); });
        } else if (verb == QLatin1String("done")) {
            ++next_;
            WriteDone();
        } else {
            ++next_;
            Record({QStringLiteral("bad step"), step.join(QLatin1Char(' '))});
        }
    }

private:
    // What may open a modal window runs from the event loop, not from the look: the look's timer
    // must go on while that window waits.
    // The step after it waits until it has begun.
    void Later(QObject* target, const std::function<void()>& what) {
        pending_ = true;
        QMetaObject::invokeMethod(
            target,
            [this, what] {
                pending_ = false;
                what();
            },
            Qt::QueuedConnection);
    }
    static QWidget* Ready(QWidget* scope, const QString& name) {
        QWidget* w = scope->findChild<QWidget*>(name);
        return w != nullptr && w->isVisible() && w->isEnabled() ? w : nullptr;
    }
    static QString ShownPage(QWidget* main) {
        auto* pages = main->findChild<QStackedWidget*>(QStringLiteral("sbForms"));
        return pages != nullptr && pages->currentWidget() != nullptr ? pages->currentWidget()->objectName()
                                                                     : QString();
    }
    static QString TextOf(QWidget* w) {
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            return edit->text();
        if (auto* memo = qobject_cast<QPlainTextEdit*>(w))
            return memo->toPlainText();
        if (auto* label = qobject_cast<QLabel*>(w))
            return label->text();
        if (auto* bar = qobject_cast<QStatusBar*>(w))
            return bar->currentMessage();
        return w == nullptr ? QStringLiteral("<none>") : QString();
    }
    static Qt::Key KeyOf(const QString& name) {
        if (name == QLatin1String("Up"))
            return Qt::Key_Up;
        if (name == QLatin1String("Home"))
            return Qt::Key_Home;
        if (name == QLatin1String("End"))
            return Qt::Key_End;
        return Qt::Key_Down;
    }
    // As a user clicks a cell: the view brought into sight, then the mouse on the cell's middle.
    static void ClickCell(QAbstractItemView* view, int row, int column) {
        for (QWidget* p = view->parentWidget(); p != nullptr; p = p->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(p)) {
                area->ensureWidgetVisible(view);
                break;
            }
        }
        const QModelIndex index = view->model()->index(row, column);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
    }
    static void Key(QWidget* w, int key, Qt::KeyboardModifiers modifiers, const QString& text = QString()) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(w, &release);
    }
    // As a user types over a field: all of it selected, then the new text (or the erase key).
    static void Type(QWidget* w, const QString& text) {
        w->setFocus(Qt::OtherFocusReason);
        Key(w, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            Key(w, Qt::Key_Backspace, Qt::NoModifier);
        else
            Key(w, Qt::Key_unknown, Qt::NoModifier, text);
    }
    static void Record(const QStringList& fields) {
        QFile file(qEnvironmentVariable("CORVANE_DRIVER_RECORD"));
        if (!file.open(QIODevice::Append))
            return;
        QStringList flat;
        for (QString f : fields)
            flat << f.replace(QLatin1Char('\n'), QLatin1Char('|')).replace(QLatin1Char('\t'), QLatin1Char(' '));
        file.write((flat.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
    }

    QList<QStringList> steps_;
    qsizetype next_ = 0;
    bool pending_ = false;
    // The message box a step holds open.
    QPointer<QMessageBox> held_;
};

void DriveScript(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QList<QStringList> steps;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        steps << line.split(QLatin1Char('\t'));
    auto script = std::make_shared<Script>(std::move(steps));
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [script] { script->Tick(); });
    timer->start(100);
}

void Drive() {
    const QString script = qEnvironmentVariable("CORVANE_DRIVER_SCRIPT");
    if (!script.isEmpty()) {
        DriveScript(script);
        return;
    }
    DriveActions();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Drive)
