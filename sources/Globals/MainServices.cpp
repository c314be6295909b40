/*
 * Holds the program-wide state shared by the main window and the units: the registered services
 * pointer, the closing flag, the two return pages and the factory registry. Each free helper
 * reaches the main window through the registered pointer, and does nothing or returns nullptr
 * while none is registered.
 */
#include "MainServices.h"

#include <QAction>
#include <QLabel>
#include <QStatusBar>
#include <QWidget>

QWidget* PreviewReturnPage = nullptr;
QWidget* PrintReturnPage = nullptr;

namespace {

// Set and cleared only through SetMainServices; nothing here frees what it points to.
TMainServices* services = nullptr;
bool closingWithoutQuestions = false;

} // namespace

bool ClosingWithoutQuestions() {
    return closingWithoutQuestions;
}

void SetClosingWithoutQuestions(bool value) {
    closingWithoutQuestions = value;
}

TMainServices* MainServices() {
    return services;
}

void SetMainServices(TMainServices* value) {
    services = value;
}

QWidget* MainWindowWidget() {
    return services != nullptr ? services->Window() : nullptr;
}

void ShowHelpLine(TMainServices& main, const QString& text) {
    if (QLabel* line = main.HelpLine())
        line->setText(text);
}

void ShowHelpLine(const QString& text) {
    if (services != nullptr)
        ShowHelpLine(*services, text);
}

void ShowStatusText(QStatusBar* bar, const QString& text) {
    if (bar == nullptr)
        return;
    if (text.isEmpty())
        bar->clearMessage();
    else
        bar->showMessage(text);
}

void ShowStatusLine(TMainServices& main, const QString& text) {
    ShowStatusText(main.StatusBar(), text);
}

void ShowStatusLine(const QString& text) {
    if (services != nullptr)
        ShowStatusLine(*services, text);
}

QAction* MainAction(TMainAction action) {
    return services != nullptr ? services->Action(action) : nullptr;
}

TPageFactory& TMainFormParts::Factory(TMainPage page) {
    switch (page) {
    case TMainPage::FormEdit:
        return FormEdit;
    case TMainPage::fView:
        return fView;
    case TMainPage::fFormPrint:
        return fFormPrint;
    case TMainPage::fFormStatistic:
        return fFormStatistic;
    case TMainPage::FormSync:
        return FormSync;
    case TMainPage::fFormOptions:
        return fFormOptions;
    case TMainPage::fUsers:
        // fUsers breaks out of the switch, so the return after it also serves any value outside
        // the enumeration's named cases.
        break;
    }
    return fUsers;
}

TMainFormParts& MainFormParts() {
    // A function-local static, built on the first call by whichever caller comes first, and kept
    // for the rest of the program.
    static TMainFormParts parts;
    return parts;
}
