/*
 * The users page is a read-only grid over the users dataset, with add, delete, properties and
 * rename actions. A data link calls ntActionListUpdate on every move or change of the dataset, so
 * the actions are enabled only for user id 1 and, for delete, only on an account that is neither
 * id 1 nor the current user. Each action checks the dataset and blocked mode again, runs its
 * dialog, writes through Append or CheckEdit, then Post and DM->Save, logs an event, and sends any
 * exception to the error log. The add and properties dialogs pass their results through the
 * globals DialogUserName and NewPasswordHash, which those two actions clear afterwards.
 */
#include "UsersForm.h"

#include "AddUserForm.h"
#include "CommonQV.h"
#include "ModalResult.h"
#include "UserRenameForm.h"
#include "mhExtraDBGrids.h"
#include "uDataQV.h"
#include "uFormMain.h"

#include "Exception.h"
#include "DataSource.h"
#include "Prompter.h"

#include <QAction>
#include <QApplication>
#include <QPalette>
#include <QLineEdit>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// Points to the first page made and is reset when that page is destroyed; a second page made while
// the first lives does not replace it.
TfUsers* fUsers = nullptr;

namespace {

const QString kPlace = QStringLiteral("UsersForm.TfUsers.");

TClientDataSet* Users() {
    // Null when the data module is missing or the dataset is closed; every action stops on null.
    return DM != nullptr && DM->cdsK.Active() ? &DM->cdsK : nullptr;
}

int CurrentId(const TClientDataSet& users) {
    // An empty dataset gives id 0, which the delete rule rejects.
    return users.IsEmpty() ? 0 : users.FieldByName(QStringLiteral("id"))->AsInteger();
}

QString CurrentName(const TClientDataSet& users) {
    return users.FieldByName(QStringLiteral("UserName"))->AsString();
}

void InformBox(const QString& text) {
    platform::CurrentPrompter().MessageBox(text, AppName, platform::MB_OK | platform::MB_ICONINFORMATION);
}

// Back on the account the dialog was opened for.
void BackTo(TClientDataSet& users, int id) {
    // The current row may have moved while the modal dialog was open; if it is not the saved id,
    // Locate looks for it, and if that fails the exception stops the change before it lands on
    // another account.
    if (CurrentId(users) != id && !users.Locate(QStringLiteral("id"), QVariant(id)))
        throw Exception(QStringLiteral("the account ") + QString::number(id) + QStringLiteral(" is gone"));
}

} // namespace

// The enabling follows every move and change of the users dataset.
class TfUsers::Link : public TDataLink {
public:
    explicit Link(TfUsers* page) : page_(page) {}

protected:
    void ActiveChanged() override { page_->ntActionListUpdate(); }
    void DataSetChanged() override { page_->ntActionListUpdate(); }
    void DataSetScrolled(int) override { page_->ntActionListUpdate(); }
    void RecordChanged(TField*) override { page_->ntActionListUpdate(); }

private:
    TfUsers* page_;
};

QWidget* MakeUsersPage(TMainServices& main) {
    // The page is parented to the main window's page area, which then owns it.
    return new TfUsers(main.PageArea());
}

TfUsers::TfUsers(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fUsers"));
    // The page covers the page box's own colour with the usual window colours.
    {
        QPalette own = palette();
        own.setColor(QPalette::Window, QApplication::palette(this).color(QPalette::Window));
        setPalette(own);
        setAutoFillBackground(true);
    }

    auto action = [this](const char* name, const QString& caption, const QString& hint,
                         void (TfUsers::*handler)()) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(hint);
        a->setStatusTip(hint);
        // Each action calls its member handler through a pointer to member, bound here to this
        // page.
        connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        return a;
    };
    aAddUser = action("aAddUser", QStringLiteral("Добавить"), QStringLiteral("Добавить пользователя"),
                      &TfUsers::aAddUserExecute);
    aDeleteUser = action("aDeleteUser", QStringLiteral("Удалить"), QStringLiteral("Удаление пользователя"),
                         &TfUsers::aDeleteUserExecute);
    aPropUser = action("aPropUser", QStringLiteral("Свойства"), QStringLiteral("Свойства пользователя"),
                       &TfUsers::aPropUserExecute);
    aRenameUser = action("aRenameUser", QStringLiteral("Переименовать"),
                         QStringLiteral("Переименование пользователя"), &TfUsers::aRenameUserExecute);

    TntToolBar1 = new QToolBar(this);
    TntToolBar1->setObjectName(QStringLiteral("TntToolBar1"));
    TntToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QFont barFont(QStringLiteral("Arial"));
    barFont.setPixelSize(16);
    for (QAction* a : {aAddUser, aDeleteUser, aPropUser, aRenameUser}) {
        TntToolBar1->addAction(a);
        if (QWidget* button = TntToolBar1->widgetForAction(a)) {
            // At least the design size, and as wide as the caption needs.
            button->setFont(barFont);
            button->setMinimumSize(124, 41);
            QPalette palette = button->palette();
            palette.setColor(QPalette::ButtonText, Qt::darkGreen);
            button->setPalette(palette);
        }
    }

    ntDBGrid = new TmhDBGrid(this);
    ntDBGrid->setObjectName(QStringLiteral("ntDBGrid"));
    ntDBGrid->SetOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines);
    ntDBGrid->SetReadOnly(true);
    ntDBGrid->Columns().Add(QStringLiteral("UserName"), QStringLiteral("Имя пользователя"), 489);
    ntDBGrid->OnDblClick = [this](TmhDBGrid&) { ntDBGridDblClick(); };
    // Selected and focused rows in bold, the window colour as the text colour.
    ntDBGrid->OnDrawColumnCell = [](TmhDBGrid& grid, TmhCellCanvas& canvas, const QRect& rect, int dataCol,
                                    T__Column* column, TGridDrawState state) {
        // Unselected cells keep the grid's own drawing; selected or focused cells are drawn bold,
        // and on the highlight colour their text takes the base colour before the cell is filled
        // and drawn.
        if ((state & (gdSelected | gdFocused)) == 0)
            return;
        canvas.Font.setBold(true);
        if (canvas.BrushColor == grid.palette().color(QPalette::Highlight))
            canvas.FontColor = grid.palette().color(QPalette::Base);
        canvas.FillRect(rect);
        grid.DefaultDrawColumnCell(canvas, rect, dataCol, column, state);
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(TntToolBar1);
    layout->addWidget(ntDBGrid, 1);

    // The link is made after the actions exist, because any dataset event calls
    // ntActionListUpdate, which touches them.
    link_ = std::make_unique<Link>(this);
    if (DM != nullptr) {
        ntDBGrid->SetDataSource(&DM->dsUsers);
        link_->SetDataSource(&DM->dsUsers);
    }
    ntActionListUpdate();

    if (fUsers == nullptr)
        fUsers = this;
}

TfUsers::~TfUsers() {
    // The link goes first, so no dataset event reaches this page while it is being destroyed.
    link_.reset();
    if (fUsers == this)
        fUsers = nullptr;
}

void TfUsers::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Recomputed on show, because the data link does not watch CurrentUserId.
    ntActionListUpdate();
}

void TfUsers::ntActionListUpdate() {
    try {
        const TClientDataSet* users = Users();
        // Only user id 1 gets the actions; user 5, on any row, sees all four disabled.
        const bool admin = users != nullptr && CurrentUserId == 1;
        aAddUser->setEnabled(admin);
        aPropUser->setEnabled(admin);
        aRenameUser->setEnabled(admin);
        const int id = admin ? CurrentId(*users) : 0;
        // Delete needs a real row that is neither the administrator's nor one's own: as user 1 it
        // is enabled on row 7 and disabled on row 1.
        aDeleteUser->setEnabled(admin && id != 0 && id != 1 && id != CurrentUserId);
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("ntActionListUpdate"), e);
    }
}

void TfUsers::ntDBGridDblClick() {
    ntActionListUpdate();
    // A double click opens the properties only when that action is allowed.
    if (aPropUser->isEnabled())
        aPropUser->trigger();
}

void TfUsers::aAddUserExecute() {
    TClientDataSet* users = Users();
    // Nothing can be saved in blocked mode.
    if (users == nullptr || BlockedMode)
        return;
    try {
        TfAddUser dialog(this);
        DialogUserName.clear();
        // Both must come back from the dialog: accepting without a password hash adds nothing.
        if (dialog.ShowAdd() && !NewPasswordHash.isEmpty()) {
            const QString name = DialogUserName;
            users->Append();
            try {
                users->FieldByName(QStringLiteral("UserName"))->SetAsString(name);
                users->FieldByName(QStringLiteral("Password"))->SetAsBytes(NewPasswordHash.toLatin1());
                users->Post();
            } catch (...) {
                users->Cancel();
                DialogUserName.clear();
                NewPasswordHash.clear();
                throw;
            }
            DialogUserName.clear();
            NewPasswordHash.clear();
            DM->Save(users);
            LogEvent(EventType::Information, EventCategory::Program, EventId::UserCreated,
                     {CurrentUserName, name, QString::number(CurrentId(*users))});
        }
        DialogUserName.clear();
        NewPasswordHash.clear();
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aAddUserExecute"), e);
    }
    ntActionListUpdate();
}

void TfUsers::aDeleteUserExecute() {
    TClientDataSet* users = Users();
    if (users == nullptr || BlockedMode)
        return;
    try {
        // The administrator's and one's own account stay, however the action was reached.
        ntActionListUpdate();
        if (!aDeleteUser->isEnabled())
            return;
        const QString name = CurrentName(*users);
        const int id = CurrentId(*users);
        const int answer = platform::CurrentPrompter().MessageBox(
            QStringLiteral("Вы действительно хотите удалить пользователя ") + QLatin1Char('"') + name +
                QLatin1Char('"') + QLatin1Char('?'),
            AppName, platform::MB_YESNO | platform::MB_ICONWARNING);
        if (answer == platform::IDYES) {
            // The event is logged before Delete, so the entry is written even if Delete or Save
            // then fails.
            BackTo(*users, id);
            LogEvent(EventType::Information, EventCategory::Program, EventId::UserDeleted,
                     {CurrentUserName, name, QString::number(id)});
            users->Delete();
            DM->Save(users);
        }
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aDeleteUserExecute"), e);
    }
    ntActionListUpdate();
}

void TfUsers::aPropUserExecute() {
    TClientDataSet* users = Users();
    // Properties and rename need a current row, so an empty dataset stops them here.
    if (users == nullptr || BlockedMode || users->IsEmpty())
        return;
    try {
        const int id = CurrentId(*users);
        const QString name = CurrentName(*users);
        TfAddUser dialog(this);
        DialogUserName = QString::fromLatin1(users->FieldByName(QStringLiteral("Password"))->AsBytes());
        const bool accepted = dialog.ShowProperties(name) && !NewPasswordHash.isEmpty();
        DialogUserName.clear();
        if (accepted) {
            // The hash is copied out and the global wiped before any write, so a later failure
            // leaves no hash behind.
            const QByteArray stored = NewPasswordHash.toLatin1();
            NewPasswordHash.clear();
            BackTo(*users, id);
            DM->CheckEdit(users);
            try {
                users->FieldByName(QStringLiteral("Password"))->SetAsBytes(stored);
                users->Post();
            } catch (...) {
                users->Cancel();
                throw;
            }
            DM->Save(users);
            LogEvent(EventType::Information, EventCategory::Program, EventId::PasswordSet,
                     {CurrentUserName, name, QString::number(id)});
            InformBox(QStringLiteral("Пароль изменен.\rПостарайтесь его нигде не записывать."));
        }
        NewPasswordHash.clear();
    } catch (const std::exception& e) {
        DialogUserName.clear();
        NewPasswordHash.clear();
        LogError(kPlace + QStringLiteral("aPropUserExecute"), e);
    }
    ntActionListUpdate();
}

void TfUsers::aRenameUserExecute() {
    TClientDataSet* users = Users();
    if (users == nullptr || BlockedMode || users->IsEmpty())
        return;
    try {
        const int id = CurrentId(*users);
        TfUserRename dialog(this);
        dialog.RenamedId = id;
        dialog.EditNewLogin->setText(CurrentName(*users));
        if (dialog.exec() == mrOk) {
            // Stored as typed.
            const QString name = dialog.EditNewLogin->text();
            BackTo(*users, id);
            DM->CheckEdit(users);
            try {
                users->FieldByName(QStringLiteral("UserName"))->SetAsString(name);
                users->Post();
            } catch (...) {
                users->Cancel();
                throw;
            }
            DM->Save(users);
            LogEvent(EventType::Information, EventCategory::Program, EventId::UserRenamed,
                     {CurrentUserName, name, QString::number(id)});
            InformBox(QStringLiteral("Имя пользователя изменено"));
            // Renaming one's own account also updates CurrentUserName and hands the old name to
            // the data module.
            if (id == CurrentUserId) {
                const QString oldName = CurrentUserName;
                CurrentUserName = name;
                DM->CurrentUserRenamed(oldName);
            }
        }
    } catch (const std::exception& e) {
        LogError(kPlace + QStringLiteral("aRenameExecute"), e);
    }
    // Enabling is recomputed after every action, whatever its outcome.
    ntActionListUpdate();
}
