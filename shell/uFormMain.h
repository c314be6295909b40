#pragma once
// The one top-level window of the workstation: the left button panel, the page box sbForms in
// which every page is embedded (one page shown at a time), the help line, the status bar, and
// the enabling of the actions.

#include <QMainWindow>

class TMoneyPanel;
class QLabel;
class QSplitter;
class QStackedWidget;
class QStatusBar;

class TfMainForm : public QMainWindow {
    Q_OBJECT
public:
    // Creation: when BlockedMode is already set (the identity file could not be read), the
    // window asks the application to terminate; the rest of the creation still runs.
    explicit TfMainForm(QWidget* parent = nullptr);
    ~TfMainForm() override;

    TMoneyPanel* PanelLeft = nullptr; // the left button panel
    // The page box: parent of every page; shows one page at a time.
    QStackedWidget* sbForms = nullptr;
    QSplitter* ntSplitter1 = nullptr;
    // The help line: pages write their help texts and the results of operations into it.
    QLabel* StaticTextHelp = nullptr;
    QStatusBar* MainStatusBar = nullptr;

    // True once the window asked the application to terminate: the message loop is then not
    // entered.
    bool TerminateRequested() const { return terminateRequested_; }
    void RequestTerminate();

    // Applies the enabling rules of the actions and sets the window caption; the list page's
    // rules run too when the page exists. A failure is logged, never thrown.
    void SetEnableActions();
    // Shows form as the page of sbForms. False when the focused control does not give up the
    // focus; a failure is logged and gives false.
    bool SetActiveForm_(QWidget* form);
    // The list page becomes the page (it is created when missing).
    void aListExecute();

    // The first show, once the message loop runs: the enabling, the list page, then the two
    // hooks below as the start-up left them to do.
    void TntFormShow();

signals:
    // The logged-on administrator still bears the first account's name: the users page is
    // to be shown and the account renamed.
    void RenameFirstAdministratorRequested();
    // The synchronisation warning at start chose a synchronisation: lParam 1 runs one over the
    // internet, 2 writes a synchronisation file.
    void SynchronisationChosenAtStart(int lParam);
    // The window was closed: the message loop ends.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool terminateRequested_ = false;
    bool shown_ = false;
};

// The main window of the running program (nullptr before start-up creates it).
extern TfMainForm* fMainForm;
// The page now shown in sbForms (nullptr at start).
extern QWidget* ActivePage;
// The pages to return to when the preview or the printing page close.
extern QWidget* PreviewReturnPage;
extern QWidget* PrintReturnPage;

// The application title ("Заключения ЮЭ" once start-up set it): the window caption and the
// caption of the boxes that are given none.
QString ApplicationTitle();
