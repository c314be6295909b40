#pragma once
// The prompter of the running programs: Qt's message boxes and file dialogs over the active
// window, and the desktop's handlers for links and documents.

#include "Prompter.h"

#include <QStringList>
#include <QUrl>

namespace platform {

class QtPrompter : public Prompter {
public:
    int MessageBox(const QString& text, const QString& caption, int flags) override;
    void ShowMessage(const QString& text) override;
    QString GetOpenFileName(const QString& caption, const QString& folder, const QString& filter,
                            const QString& defaultExt = QString()) override;
    QString GetSaveFileName(const QString& caption, const QString& folder, const QString& proposedName,
                            const QString& filter, const QString& defaultExt = QString()) override;
    QString SelectFolder(const QString& caption, const QString& start) override;
    bool OpenUrl(const QString& url) override;
};

// The pages' filter ("default backup|KX_*_*_x.cod|all|*.*", or a bare "*.cod") as the name
// filters of a Qt file dialog ("default backup (KX_*_*_x.cod)", "all (*)"). "*.*" becomes "*",
// which on this system also matches names without a dot.
QStringList QtNameFilters(const QString& filter);
// The suffix a file dialog adds: "cod" from "cod", ".cod" or "*.cod"; empty for "*" or "*.*".
QString DefaultSuffix(const QString& defaultExt);
// The address the desktop is asked to open: a local path becomes a file address, blanks after
// "mailto:" are dropped, anything else is taken as an address.
QUrl DesktopUrl(const QString& url);

// Makes Qt's dialogs the program's default prompter (SetDefaultPrompter), for the programs with
// windows, at start-up once their QApplication exists.
void RegisterQtPrompter();

} // namespace platform
