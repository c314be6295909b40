#pragma once
// The application's help: an HTML file in the program folder, opened in the browser.

#include <QString>

// The HTML form of the application's help file: help/index.html in the program folder.
QString HelpIndexPath();
// Opens the help file in the browser at topic (an anchor of the file; empty: its beginning); a
// missing file or a refused opening is told to the user, with the reason, and logged under place.
void OpenHelpTopic(const QString& topic, const QString& place);
