/*
 * Keeps the application's title in one function-local static, and sets Russian as Qt's default
 * locale and translation language, installing at most one qtbase translator per application.
 */
#include "AppLocale.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace platform {

namespace {

QString& Title() {
    static QString title;
    return title;
}

} // namespace

void SetApplicationTitle(const QString& title) {
    Title() = title;
}

QString ApplicationTitle() {
    return Title().isEmpty() ? QCoreApplication::applicationName() : Title();
}

// The default locale is set first, so it holds even when loading fails; a second call finds the
// translator by its object name and installs nothing more.
bool InstallRussianLocale(QCoreApplication& app) {
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    // One translator per application, owned by it.
    if (app.findChild<QTranslator*>(QStringLiteral("qtbase_ru")) != nullptr)
        return true;
    auto* translator = new QTranslator(&app);
    translator->setObjectName(QStringLiteral("qtbase_ru"));
    if (!translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return app.installTranslator(translator);
}

} // namespace platform
