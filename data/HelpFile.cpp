/*
 * Builds the path of help/index.html under the program folder and opens it through the current
 * prompter as a file URL, with the topic as its fragment. A missing file or a refused opening is
 * logged and shown to the user.
 */
#include "HelpFile.h"

#include "CommonQV.h"

#include "Paths.h"
#include "Prompter.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

QString HelpIndexPath() {
    using platform::paths::FindCaseInsensitive;
    return FindCaseInsensitive(FindCaseInsensitive(platform::paths::ProgramFolder(), QStringLiteral("help")),
                               QStringLiteral("index.html"));
}

void OpenHelpTopic(const QString& topic, const QString& place) {
    try {
        const QString path = HelpIndexPath();
        // The user asked for help: a help that does not open says so, and why.
        const auto refuse = [&](const QString& reason) {
            const QString message = QStringLiteral("Справка не открыта: ") + reason + QLatin1Char('\n') +
                                    QDir::toNativeSeparators(path);
            LogError(place, message);
            platform::CurrentPrompter().MessageBox(message, AppName,
                                                   platform::MB_OK | platform::MB_ICONWARNING);
        };
        if (!QFileInfo(path).isFile()) {
            refuse(QStringLiteral("нет файла справки"));
            return;
        }
        // The absolute path is taken first because fromLocalFile of a relative path gives a
        // relative URL.
        QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        if (!topic.isEmpty()) {
            // For the topic "export" the URL ends in #export, so the browser scrolls to that
            // anchor.
            url.setFragment(topic);
        }
        if (!platform::CurrentPrompter().OpenUrl(url.toString(QUrl::FullyEncoded))) {
            refuse(QStringLiteral("нет программы для просмотра файла справки (браузера)"));
        }
    } catch (const std::exception& e) {
        // A raise from the path lookup or the prompter is only logged; in that case the user is
        // shown nothing.
        LogError(place, e);
    }
}
