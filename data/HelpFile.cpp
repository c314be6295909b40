#include "HelpFile.h"

#include "CommonQV.h"

#include "Paths.h"
#include "Prompter.h"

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
        if (!QFileInfo(path).isFile()) {
            LogError(place, QStringLiteral("Не найден файл справки ") + path);
            return;
        }
        QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        if (!topic.isEmpty()) {
            url.setFragment(topic);
        }
        if (!platform::CurrentPrompter().OpenUrl(url.toString(QUrl::FullyEncoded))) {
            LogError(place, QStringLiteral("Справка не открыта: ") + path);
        }
    } catch (const std::exception& e) {
        LogError(place, e);
    }
}
