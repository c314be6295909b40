#pragma once
// The pictures of the workstation: the images of the actions of all pages (the image list
// DM->iAll16, indexed as the pages' actions name them) and the main window's icon.

#include <QIcon>
#include <QList>

// Indexes of the image list used by the main window's actions.
namespace ActionImage {
constexpr int Copy = 0, Edit = 5, View = 6, Print = 7, Manual = 18, Password = 20, Settings = 21, Users = 22,
              Sync = 23, List = 24, Search = 25, Statistic = 33;
}

// The images of the actions: 34 drawn glyphs, the same on every call.
QList<QIcon> ActionImages16();
// The icon of the main window.
QIcon MainWindowIcon();
