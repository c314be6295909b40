#pragma once
// Drives a modal dialog from inside its own event loop: creates the QApplication the dialogs need
// (offscreen unless a platform is set) and runs an action on the first visible top-level widget of
// a kind once it is shown. A dialog that never appears, or stays open, is closed after a time so
// that a failing test ends instead of hanging.

#include "QtPrinters.h"
#include "TestApplication.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <ostream>

namespace dialogdriver {

inline QApplication& App() {
    return qvtest::TestApplication<QApplication>("corvane-test");
}

// Calls act with the dialog once a visible top-level W appears; returns a flag that tells
// afterwards whether act ran. The watch ends with owner at the latest (the application when
// none is given).
template <typename W>
std::shared_ptr<bool> WhenShown(std::function<void(W*)> act, int timeoutMs = 5000, QObject* owner = nullptr) {
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer(owner != nullptr ? owner : &App());
    auto waited = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, done, waited, timeoutMs] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<W*>(w); dialog && dialog->isVisible()) {
                timer->stop();
                timer->deleteLater();
                *done = true;
                QPointer<W> guard(dialog);
                act(dialog);
                // An action that left the dialog open (a failed check) must not hang the test.
                QTimer::singleShot(timeoutMs, guard, [guard] {
                    if (guard && guard->isVisible()) {
                        guard->close();
                    }
                });
                return;
            }
        }
        *waited += timer->interval();
        if (*waited >= timeoutMs) {
            timer->stop();
            timer->deleteLater();
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        }
    });
    timer->start();
    return done;
}

// Types text into widget key by key, letters outside ASCII included.
inline void TypeText(QWidget* widget, const QString& text) {
    for (QChar ch : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

} // namespace dialogdriver
