#pragma once
// The one application object of a test program that shows windows or paints. Header only: a
// program that uses it links the Qt module of its application class already.

#include <QCoreApplication>
#include <QtGlobal>

namespace qvtest {

// The running application when it is an Application; else a new one named name (a literal),
// on the offscreen platform unless the environment names another. It lives for the whole test
// program.
template <class Application> Application& TestApplication(const char* name) {
    if (auto* app = qobject_cast<Application*>(QCoreApplication::instance()))
        return *app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    return *new Application(argc, argv);
}

} // namespace qvtest
