#pragma once
// What the pages and the exchange use of the main window, without knowing its class: the page
// box, the status bar and the help line, its actions, showing a page, opening the editor, and
// closing. The main window registers itself as the program's services when it is made (the first
// one made, while it lives); the pages register their factories in MainFormParts(), which the
// main window calls on a page's first use.

#include <QEvent>
#include <QString>
#include <cstdint>
#include <functional>

class QAction;
class QDialog;
class QLabel;
class QStackedWidget;
class QStatusBar;
class QWidget;

// A window message inside the program (WM_USER+1 and the like), posted as a queued event whose
// type is the message number.
class TWindowMessageEvent : public QEvent {
public:
    // WM_USER+1: the main window's order to the synchronisation page, and the restore
    // importer's reply to the main window.
    static constexpr int WM_USER_1 = 1025;

    TWindowMessageEvent(int message, qintptr wParam, qintptr lParam)
        : QEvent(static_cast<QEvent::Type>(message)), Message(message), WParam(wParam), LParam(lParam) {}

    const int Message;
    const qintptr WParam;
    const qintptr LParam;
};

// The pages the main window makes on first use through their units' factories.
enum class TMainPage { FormEdit, fView, fFormPrint, fFormStatistic, FormSync, fFormOptions, fUsers };

// The main window's actions that pages use (enable, trigger, put on their tool bars).
enum class TMainAction { aSearch, aView, aEdit, aPrint, aList };

class TMainServices {
public:
    // The main window itself: owner of the pages and of the dialogs the pages open.
    virtual QWidget* Window() = 0;
    // The page box (parent of every page), the status bar and the help line.
    virtual QStackedWidget* PageArea() = 0;
    virtual QStatusBar* StatusBar() = 0;
    virtual QLabel* HelpLine() = 0;
    virtual QAction* Action(TMainAction action) = 0;
    // Shows form as the page of the page box; false when it could not be shown (the focused
    // control or the page now shown refuses to be left).
    virtual bool ShowForm(QWidget* form) = 0;
    // The page made by its factory, or nullptr while it has not been made.
    virtual QWidget* Page(TMainPage page) const = 0;
    // Applies the enabling rules of the actions and the caption.
    virtual void SetEnableActions() = 0;
    // The editor opened in the given edit mode on the current conclusion.
    virtual void OpenEditor(uint8_t mode) = 0;
    // The list page becomes the page (through the list action, so its rules run).
    virtual void ShowList() = 0;
    // The search's counts at the right end of the menu bar, shown.
    virtual void ShowSearchCounts(const QString& total, const QString& found) = 0;
    // The window is closed (the program's message loop ends).
    virtual void CloseWindow() = 0;

protected:
    ~TMainServices() = default;
};

// The main window's services; nullptr while there is no main window.
TMainServices* MainServices();
// Registers services as the program's (nullptr: none). The main window calls it.
void SetMainServices(TMainServices* services);

// True once the program is being closed by the termination signal: a close of the main window
// then asks the user nothing (an operation under way is stopped without a question).
bool ClosingWithoutQuestions();
void SetClosingWithoutQuestions(bool value);

// The main window: owner for a page's dialogs; nullptr while there is none.
QWidget* MainWindowWidget();
// The help line's text; nothing without a main window.
void ShowHelpLine(const QString& text);
void ShowHelpLine(TMainServices& main, const QString& text);
// The status bar's text (an empty one clears it); nothing without a main window.
void ShowStatusLine(const QString& text);
void ShowStatusLine(TMainServices& main, const QString& text);
// The text of a status bar (an empty one clears it); nothing when bar is nullptr.
void ShowStatusText(QStatusBar* bar, const QString& text);
// An action of the main window; nullptr without one.
QAction* MainAction(TMainAction action);

// Makes a page with the main window as owner and main.PageArea() as its parent; nullptr makes
// none.
using TPageFactory = std::function<QWidget*(TMainServices& main)>;

// What other units plug into the main window. Empty members do nothing.
struct TMainFormParts {
    // The pages: editor, preview, printing page, statistics, synchronisation, options, users.
    TPageFactory FormEdit;
    TPageFactory fView;
    TPageFactory fFormPrint;
    TPageFactory fFormStatistic;
    TPageFactory FormSync;
    TPageFactory fFormOptions;
    TPageFactory fUsers;
    // The search dialog, made for one use (owner the main window) and freed after it closed.
    std::function<QDialog*(TMainServices& main)> fSearch;
    // The handlers of the offline update package and of the import of central-database data.
    std::function<void(TMainServices& main)> aModifyExecute;
    std::function<void(TMainServices& main)> aRollbackExecute;
    // A TWindowMessageEvent 1025 sent to the main window (the restore importer's reply).
    std::function<void(TMainServices& main, const TWindowMessageEvent& message)> WmUser1;
    // Asked before the main window closes: an import of central-database data that runs is
    // stopped on the user's word (true), or the window stays open (false).
    std::function<bool(TMainServices& main)> RollbackCloseQuery;

    TPageFactory& Factory(TMainPage page);
};

// The one registry of the program (tests put it back with MainFormParts() = {}).
TMainFormParts& MainFormParts();

// The pages to return to when the preview or the printing page close.
extern QWidget* PreviewReturnPage;
extern QWidget* PrintReturnPage;
