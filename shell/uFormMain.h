#pragma once
// The one top-level window of the workstation: the action list and the main menu, the left
// button panel, the page box sbForms in which every page is embedded (one page shown at a time),
// the help line and the status bar, and the enabling of the actions.
//
// Pages other than the list page are built by their own units. Each page unit registers a
// factory in MainFormParts(); the main window calls it once, on the page's first use, and shows
// what it returns. While a page's factory is empty, its action does its work up to the point
// where the page would be made and nothing more.
//
// Operations the main window calls on a page by name (slots or Q_INVOKABLE methods of the
// page; a page without one of them is simply not asked):
//   editor page (FormEdit)   SetEnableActions()     after the main window's own rules
//   users page (fUsers)      aRenameUserExecute()   at the first show of the first administrator
//                            aPropUserExecute()     the password change of the current user
// The synchronisation page (FormSync) is sent a TWindowMessageEvent 1025 with lParam 1 (a run)
// or 2 (a synchronisation file) when the warning at start chose one.

#include "HelpFile.h"
#include "MainServices.h"

#include <QEvent>
#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>

class QAction;
class QDialog;
class QLabel;
class QMenu;
class QMenuBar;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QToolButton;
class TMoneyPanel;
class TSelectDirDialog;
class TfMainForm;

class TfMainForm : public QMainWindow, public TMainServices {
    Q_OBJECT
public:
    // Creation: when BlockedMode is already set (the identity file could not be read), the
    // window asks the application to terminate; the rest of the creation still runs. The
    // 16-pixel images of the actions are put into DM->iAll16 when DM exists and has none yet.
    explicit TfMainForm(QWidget* parent = nullptr);
    // The pages go with the window; the unit globals are cleared.
    ~TfMainForm() override;

    // ---- components ----
    TMoneyPanel* PanelLeft = nullptr; // the left button panel
    QToolButton* ButtonSearch = nullptr;
    QToolButton* ButtonEdit = nullptr;
    QToolButton* ButtonView = nullptr;
    QToolButton* ButtonPrint = nullptr;
    QToolButton* ButtonList = nullptr;
    // The page box: parent of every page; shows one page at a time.
    QStackedWidget* sbForms = nullptr;
    QSplitter* ntSplitter1 = nullptr;
    // The help line: pages write their help texts and the results of operations into it.
    QLabel* StaticTextHelp = nullptr;
    // Shows the long part of the current hint.
    QStatusBar* MainStatusBar = nullptr;
    QMenuBar* TntMainMenu1 = nullptr;
    QMenu* mbmFile = nullptr;  // "Файл"
    QMenu* mbmCert = nullptr;  // "Заключение"
    QMenu* mbmAdmin = nullptr; // "Администратор": enabled for the administrator only
    QMenu* mbmHelp = nullptr;  // "Помощь"
    // Hidden at the right end of the menu bar; the search writes its counts into msAll and msS
    // and shows all three, the list action hides them.
    QAction* msSpace = nullptr;
    QAction* msAll = nullptr;
    QAction* msS = nullptr;
    TSelectDirDialog* SelectDirDialog1 = nullptr;

    // ---- actions (each also belongs to the window, so its key works in any state of the menus) ----
    QAction* aSearch = nullptr;    // F2
    QAction* aView = nullptr;      // F3
    QAction* aEdit = nullptr;      // F4
    QAction* aPrint = nullptr;     // F5
    QAction* aList = nullptr;      // F6
    QAction* aUsers = nullptr;     // F7
    QAction* aSettings = nullptr;  // F8
    QAction* aSync = nullptr;      // F9
    QAction* aStatistic = nullptr; // Ctrl+F2
    QAction* aChangePassword = nullptr;
    QAction* aExport = nullptr;
    QAction* aImport = nullptr;
    QAction* aModify = nullptr;
    QAction* aRollback = nullptr;
    QAction* aLoadContragents = nullptr;
    QAction* aLoadGoods = nullptr;
    QAction* aAbout = nullptr;
    QAction* aManual = nullptr;
    QAction* aHelpContext = nullptr; // F1
    // Every action above, in this order.
    const QList<QAction*>& TntActionList1() const { return actions_; }

    // True once the window asked the application to terminate: the message loop is then not
    // entered, or it ends.
    bool TerminateRequested() const { return terminateRequested_; }
    void RequestTerminate();

    // Applies the enabling rules of the actions, sets OriginalPrintable and the window caption,
    // and runs the list page's and the editor page's own rules when they exist. A failure is
    // logged, never thrown.
    void SetEnableActions() override;
    // Shows form as the page of sbForms. False when the focused control does not give up the
    // focus or the shown page refuses to be left (FormCanHide() false); a failure is logged and
    // gives false.
    bool SetActiveForm_(QWidget* form);
    // The page made by its factory, or nullptr while it has not been made.
    QWidget* Page(TMainPage page) const override;

    // ---- the services the pages use ----
    QWidget* Window() override { return this; }
    QStackedWidget* PageArea() override { return sbForms; }
    QStatusBar* StatusBar() override { return MainStatusBar; }
    QLabel* HelpLine() override { return StaticTextHelp; }
    QAction* Action(TMainAction action) override;
    bool ShowForm(QWidget* form) override { return SetActiveForm_(form); }
    void ShowList() override;
    void ShowSearchCounts(const QString& total, const QString& found) override;
    void CloseWindow() override { close(); }

    // ---- action handlers (each catches and logs what reaches it) ----
    // The list page becomes the page; a search's statement and marks are undone and the list's
    // filter put back (every user but the administrator sees only his own conclusions).
    void aListExecute();
    void aSearchExecute();
    // F4, its button and its menu entry: a project (status 6 or 12) is opened in edit mode 2,
    // whatever mode an earlier operation left.
    void aEditExecute();
    // The list workflow: the editor opened in the given mode (1 new, 2 edit, 3 template,
    // 4 duplicate, 6 issue instead, 7 project instead).
    void OpenEditor(uint8_t mode) override;
    void aViewExecute();
    void aPrintExecute();
    void aStatisticExecute();
    void aSyncExecute();
    void aSettingsExecute();
    void aUsersExecute();
    void aChangePasswordExecute();
    // The archive copy into a chosen folder, and the restore from one (only into a database
    // without conclusions; the program then ends).
    void aExportExecute();
    void aImportExecute();
    void aModifyExecute();
    void aRollbackExecute();
    // The counterparty and goods directories filled from the conclusions the list shows.
    void aLoadContragentsExecute();
    void aLoadGoodsExecute();
    void aAboutExecute();
    // Help as HTML opened in the browser: the manual, and the help of the page now shown.
    void aManualExecute();
    void aHelpContextExecute();

    // The first show, once the message loop runs: the enabling, the list page, the renaming of
    // the first administrator, and the synchronisation chosen at start.
    void TntFormShow();

    // The application's exception handler: an exception that escaped a handler is written with
    // LogError under "uFormMain.TfMainForm._Exception" as the sender's class name (or "none"),
    // " == " and its message. No box is shown.
    void _Exception(QObject* sender, const std::exception& e);
    void _Exception(QObject* sender, const QString& message);
    // The application's hint handler: the text after the first "|" of hint (or all of it)
    // becomes the status bar's text.
    void ApplicationHint(const QString& hint);

signals:
    // The logged-on administrator still bears the first account's name: the users page is
    // shown and the account is to be renamed.
    void RenameFirstAdministratorRequested();
    // The synchronisation warning at start chose a synchronisation: lParam 1 runs one over the
    // internet, 2 writes a synchronisation file.
    void SynchronisationChosenAtStart(int lParam);
    // The window was closed: the message loop ends.
    void Closed();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* MakeAction(const char* name, const char* category, const char* caption, const char* hint,
                        int image, const QKeySequence& key, void (TfMainForm::*handler)());
    QToolButton* MakeButton(const char* name, QAction* action, int top);
    void BuildMenus();
    // The page of its factory, made on first use; nullptr while the factory is empty.
    QWidget* EnsurePage(TMainPage page, bool showAtOnce = false);
    // Shows the page of its factory; false when there is none or it could not be shown.
    bool ShowPage(TMainPage page);
    // ShowPage for an action's handler: a failure is logged under the handler's name.
    void ShowPageLogged(TMainPage page, const char* handler);
    // The editor on the current conclusion in EditMode (the question for another expert's
    // conclusion, the insert record prepared unless the mode made it already).
    void EditCurrent();
    void RestoreListFilter();
    // The caption: the title, and while aPrint is on, the number of the current conclusion
    // unless a new project is being made in the editor.
    void UpdateCaption();
    void OpenHelp(const QString& fragment, const QString& place);
    // Runs f; an exception that escapes it goes to _Exception.
    void Guarded(QObject* sender, const std::function<void()>& f);
    void MarkPagesAsForms();
    // The focused control gives up the focus, handing what it holds to its field; false when it
    // refuses to.
    bool TakeFocusOffControl();
    // Before the window closes: the focus is taken off the control and the shown page is asked,
    // as a page switch does both (the editor offers to save, and a refused save keeps the window
    // open); a close without questions (the termination signal) and a close in blocked mode ask
    // nothing.
    bool ShownPageLetsClose();
    // Before the window closes: an import of central-database data that runs is stopped (and
    // undone) on the user's word, or the window stays open (false).
    bool RestoreImportLetsClose();

    QList<QAction*> actions_;
    QPointer<QWidget> pages_[7];
    bool terminateRequested_ = false;
    bool shown_ = false;
    // The actions were switched off for a database handed over to a restore.
    bool databaseHandedOver_ = false;
};

// Hands an exception that escaped a slot to the main window's exception handler (logged only,
// also when there is no main window).
void ApplicationException(QObject* sender, const std::exception& e);

// The main window of the running program (nullptr before start-up creates it).
extern TfMainForm* fMainForm;
// The page now shown in sbForms (nullptr at start).
extern QWidget* ActivePage;

// The help line's text for a page that writes none of its own on show; empty for the others.
QString PageHelpText(const QString& pageName);
// Gives a page of the page box the window colour as its face, for itself and its controls.
void GivePageItsFace(QWidget* page);
// The application title ("Заключения ЮЭ" once start-up set it): the window caption and the
// caption of the boxes that are given none.
QString ApplicationTitle();
// The support-contact text of the about box, from the section [About] of Corvane.ini.
QString SupportContactText();
