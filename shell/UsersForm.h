#pragma once
// The users page, embedded in the main window's page box: the accounts of the users dataset
// (DM->cdsK through DM->dsUsers) in a grid, and the actions that add, delete, rename an account
// and set its password. Every change is saved to the users file at once and written to the
// event log (names and ids only, never a password or its stored form).

#include <QWidget>
#include <memory>

class QAction;
class QShowEvent;
class QToolBar;
class TMainServices;
class TmhDBGrid;

class TfUsers : public QWidget {
    Q_OBJECT
public:
    explicit TfUsers(QWidget* parent = nullptr);
    ~TfUsers() override;

    QToolBar* TntToolBar1 = nullptr;
    TmhDBGrid* ntDBGrid = nullptr; // the one column UserName, no editing

    // Enabled for the administrator (CurrentUserId 1) while the users dataset is open; delete
    // also needs a current row that is neither id 1 nor the logged-on user's own.
    QAction* aAddUser = nullptr;
    QAction* aDeleteUser = nullptr;
    QAction* aPropUser = nullptr;
    QAction* aRenameUser = nullptr;

public slots:
    // Applies the enabling rules of the four actions.
    void ntActionListUpdate();
    // The add dialog; an accepted account is appended with the next id.
    void aAddUserExecute();
    // Asks, then deletes the current account.
    void aDeleteUserExecute();
    // The password dialog for the current account (the main window runs it for the logged-on
    // user's row to change his own password, whoever he is).
    void aPropUserExecute();
    // The rename dialog for the current account (the main window runs it at the first show of
    // the first administrator). Renaming one's own account renames the session's user.
    void aRenameUserExecute();
    // A double click runs aPropUser when it is enabled.
    void ntDBGridDblClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    class Link;
    std::unique_ptr<Link> link_;
};

// The users page once made (nullptr before).
extern TfUsers* fUsers;

// The page as the main window makes it on first use.
QWidget* MakeUsersPage(TMainServices& main);
