#pragma once
// What every program of the folder shows the same way: the application's title (the caption of
// its windows and message boxes) and the Russian language of Qt's own texts and of the locale.

#include <QString>

class QCoreApplication;

namespace platform {

// The application's title. Kept apart from Qt's display name, which Qt would add to every
// window's title.
void SetApplicationTitle(const QString& title);
// The title set; the application's name while none is set.
QString ApplicationTitle();

// Makes Russian the default locale and loads Qt's Russian translations (qtbase_ru from Qt's
// translations folder) into app, so that standard buttons and dialogs speak Russian. Returns
// false when the translations could not be loaded; the locale is set all the same.
bool InstallRussianLocale(QCoreApplication& app);

} // namespace platform
