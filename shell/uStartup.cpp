#include "uStartup.h"

#include "CommonQV.h"
#include "FormDlfWarningSinc.h"
#include "uDataQV.h"
#include "uDataQVUsers.h"
#include "uDlgNetExit.h"
#include "uFormList.h"
#include "uFormMain.h"
#include "zqDebug.h"

#include "AppLocale.h"
#include "MainServices.h"
#include "Clock.h"
#include "Office.h"
#include "Paths.h"
#include "Prompter.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QTimer>

#include <csignal>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

const QString ArdmoorMutexName = QStringLiteral("Global\\{6AA1B261-B120-49D6-A66B-E8D8AD9BA1F1}");

namespace {

const char* const kHelpFileProperty = "corvaneHelpFile";

// ---- the termination signal as a close of the main window ----

int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

// While it lives, SIGTERM closes the main window from the message loop.
class TTerminationSignal {
public:
    explicit TTerminationSignal(TfMainForm* mainForm) {
        if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            signalPipe[0] = signalPipe[1] = -1;
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        closing_.setInterval(50);
        QObject::connect(&closing_, &QTimer::timeout, mainForm, [this, mainForm] { CloseStep(mainForm); });
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, mainForm, [this, mainForm] {
            char buf[16];
            while (::read(signalPipe[0], buf, sizeof buf) > 0) {
            }
            // The signal asks nobody: an operation under way is stopped, the window closed.
            SetClosingWithoutQuestions(true);
            closing_.start();
            CloseStep(mainForm);
        });
        struct sigaction sa {};
        sa.sa_handler = OnTerminationSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        installed_ = ::sigaction(SIGTERM, &sa, &previous_) == 0;
    }
    ~TTerminationSignal() {
        if (installed_) {
            ::sigaction(SIGTERM, &previous_, nullptr);
        }
    }
    TTerminationSignal(const TTerminationSignal&) = delete;
    TTerminationSignal& operator=(const TTerminationSignal&) = delete;

private:
    // One step of the close, repeated until the window has closed: the question or dialog now
    // open is left without an answer (its asker waits in the question's own loop, a close among
    // them), and when none is open the window is closed, again if a close was refused meanwhile.
    void CloseStep(TfMainForm* mainForm) {
        if (!mainForm->isVisible()) {
            closing_.stop();
        } else if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        } else {
            mainForm->close();
        }
    }

    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer closing_;
    struct sigaction previous_ {};
    bool installed_ = false;
};

// ---- helpers of the steps ----

int ExecModal(const TStartupHooks& hooks, QDialog& dialog) {
    return hooks.ExecDialog ? hooks.ExecDialog(dialog) : dialog.exec();
}

// The database-in-use dialog; with mrYes the other instance's lock is released.
void ShowNetExit(const TStartupHooks& hooks, TDM& dm, TfMainForm* mainForm) {
    TFormDlgNetExit dialog(mainForm);
    if (ExecModal(hooks, dialog) == mrYes) {
        try {
            ClearNetLock(dm);
        } catch (const std::exception& e) {
            LogError(QStringLiteral("Ardmoor"), e);
        }
    }
}

// An unreadable users file that a new first administrator is going to replace is kept first
// beside it, under a name with the date and time; the copy's event names it. False when it
// could not be kept (the program then ends and the file stays as it is).
bool KeepUnreadableUsersFile() {
    const QString data = platform::paths::DataFolder();
    const QString name = QStringLiteral("k.cod");
    if (!QFile::exists(data + QLatin1Char('/') + name)) {
        return true;
    }
    const QString copy = name + QString::fromUtf8(".повреждён-") +
                         platform::CurrentClock().Now().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    if (CopyFileLogged(data, name, data, copy) == 0) {
        return true;
    }
    platform::CurrentPrompter().ShowMessage(QString::fromUtf8("Файл пользователей ") + data +
                                            QLatin1Char('/') + name +
                                            QString::fromUtf8(" не читается, а сохранить его копию не "
                                                              "удалось. Программа будет закрыта."));
    return false;
}

// The users dataset from the users file, or a new empty one when the file cannot be read.
void LoadUsers(TDM& dm) {
    try {
        dm.LoadCdsFromDisc();
        return;
    } catch (...) {
    }
    if (!UsersOld && !KeepUnreadableUsersFile()) {
        BlockedMode = true;
        return;
    }
    platform::CurrentPrompter().ShowMessage(
        QString::fromUtf8("Пользователи утрачены. Будет создан новый файл."));
    dm.cdsK.Close();
    dm.cdsK.CreateDataSet();
    dm.cdsK.Open();
    dm.cdsK.First();
}

// The database may be read at shut-down: it is open, or its file is there (a missing file must
// not be created by the shut-down).
bool DatabaseAvailable(TDM& dm) {
    return dm.ASQLite3DBd.IsOpen() || QFile::exists(TDM::DatabasePath());
}

void OpenStartList(TDM& dm) {
    TListFilter filter;
    if (FormList != nullptr && FormList->aMyOnly->isChecked()) {
        filter = OwnConclusionsFilter(CurrentUserName);
    }
    TSQLiteQuery& m = dm.ASQM;
    m.SetFilter(filter);
    m.SetFiltered(true);
    m.Open();
    m.First();
    MainListFilter = m.FilterKey().toUtf8();
    m.Refresh();
    TParam* id = dm.ASQD.ParamByName(QStringLiteral("id"));
    if (m.IsEmpty()) {
        id->Clear();
    } else {
        id->SetAsInteger(m.FieldByName(QStringLiteral("id"))->AsLargeInt());
    }
    dm.ASQD.Open();
    dm.ASQD.Refresh();
    m.First();
}

void ArchiveCopyIfSet(TDM& dm, const QString& switchName) {
    if (dm.ReadOption(kCommonUser, switchName) == QLatin1String("True")) {
        SaveBaseToArj(dm.ReadOption(kCommonUser, QStringLiteral("ArjPath")));
    }
}

void ShutDown(TDM* dm) {
    const QString place = QStringLiteral("Ardmoor");
    // 1. The network lock, when it is still ours.
    if (dm != nullptr) {
        try {
            if (DatabaseAvailable(*dm)) {
                dm->Connect();
                ReleaseNetLock(dm->ASQLite3DBd, InstanceGuidText());
            }
        } catch (const std::exception& e) {
            LogError(place, e);
        }
    }
    // 2. The archive copy at the end.
    if (dm != nullptr) {
        try {
            if (DatabaseAvailable(*dm)) {
                ArchiveCopyIfSet(*dm, QStringLiteral("ArjEnd"));
            }
        } catch (const std::exception& e) {
            LogError(place, e);
        }
    }
    // 3. The users file.
    if (dm != nullptr && !BlockedMode) {
        try {
            dm->SaveCdsToDisc();
        } catch (const std::exception& e) {
            LogError(place, e);
        }
    }
    // 4. The data module's destroy handler must not write the users file again.
    BlockedMode = true;
    // 5.
    LogEvent(EventType::Information, EventCategory::Program, EventId::ProgramStop);
}

} // namespace

QString ApplicationHelpFile() {
    return qApp ? qApp->property(kHelpFileProperty).toString() : QString();
}


int RunArdmoor(QApplication& app, const TStartupHooks& hooks, TStartupReport* report) {
    TStartupReport local;
    TStartupReport& rep = report != nullptr ? *report : local;
    rep = TStartupReport();
    SetClosingWithoutQuestions(false);

    std::unique_ptr<TDM> dm;
    std::unique_ptr<TfMainForm> mainForm;
    // Ends the run without any shut-down step: the main window and the data module are freed
    // (the data module saves nothing, BlockedMode being set). Then the office the run worked
    // with is let go, its bridge's threads ended, before the process ends; the office and the
    // documents the user got from it stay open.
    auto freeAll = [&] {
        if (dm) {
            dm->OnSetEnableActions = nullptr;
        }
        mainForm.reset();
        dm.reset();
        platform::office::ReleaseCurrentSession();
    };
    auto endAtOnce = [&](int step) {
        rep.EndedAtOnce = true;
        rep.Step = step;
        freeAll();
        return 0;
    };

    // Qt's own buttons and dialogs in Russian, and Russian dates and numbers.
    platform::InstallRussianLocale(app);
    try {
        // 1. The start event.
        LogEvent(EventType::Information, EventCategory::Program, EventId::ProgramStart);

        // 2. One instance per machine.
        const QString mutexName = hooks.MutexName.isEmpty() ? ArdmoorMutexName : hooks.MutexName;
        if (CreateGlobalMutex(mutexName) == 183) {
            platform::CurrentPrompter().MessageBox(QString::fromUtf8("Программа уже работает"),
                                                   QString::fromUtf8("Заключения ЮЭ"),
                                                   platform::MB_OK | platform::MB_ICONERROR);
            LogEvent(EventType::Information, EventCategory::Program, EventId::ProgramStop);
            return endAtOnce(2);
        }

        // 3. The application's title and help file.
        platform::SetApplicationTitle(QString::fromUtf8("Заключения ЮЭ"));
        if (platform::ApplicationTitle().isEmpty()) {
            platform::SetApplicationTitle(QString::fromUtf8("Заключения ЮЭ"));
        }
        app.setProperty(kHelpFileProperty, QStringLiteral("Corvane.chm"));

        // 4. The data module reads the identity file.
        dm = std::make_unique<TDM>();
        // 5. The main window.
        mainForm = std::make_unique<TfMainForm>();
        dm->OnSetEnableActions = [form = mainForm.get()] { form->SetEnableActions(); };
        if (hooks.MainFormCreated) {
            hooks.MainFormCreated(*mainForm);
        }

        // 6. The users.
        if (!BlockedMode) {
            LoadUsers(*dm);
        }
        // 7. The first administrator of a fresh workstation.
        if (!BlockedMode && dm->cdsK.Active() && !UsersOld) {
            if (dm->cdsK.IsEmpty()) {
                // Leaving the password prompt ends the program as a refused logon does.
                if (!CreateFirstAdmin()) {
                    BlockedMode = true;
                }
            }
            UsersOld = true;
        }
        // 8. The logon.
        if (!BlockedMode) {
            if (LoginRequired) {
                BlockedMode = !PaperLogOn();
            } else {
                CurrentUserName = dm->cdsK.FieldByName(QStringLiteral("UserName"))->AsString();
                CurrentUserId = dm->cdsK.FieldByName(QStringLiteral("id"))->AsInteger();
                mainForm->StaticTextHelp->setText(CurrentUserName);
            }
        }
        // 9.
        if (BlockedMode) {
            return endAtOnce(9);
        }

        // 10. The database. A user other than the administrator sees only the own conclusions
        // (step 14): the list opens on them at once, not on the whole table first.
        if (CurrentUserId != 1) {
            dm->ASQM.SetFilter(OwnConclusionsFilter(CurrentUserName));
            dm->ASQM.SetFiltered(true);
        }
        dm->LoadAll();
        // 11. The network lock of the database.
        if (!BlockedMode) {
            QString holder;
            try {
                holder = NetLockHolder(*dm);
            } catch (...) {
                holder.clear();
            }
            if (!holder.isEmpty()) {
                BlockedMode = true;
                ShowNetExit(hooks, *dm, mainForm.get());
            }
        }
        // 12.
        if (BlockedMode) {
            return endAtOnce(12);
        }

        // 13. The list page.
        if (FormList == nullptr) {
            FormList = new TFormList(mainForm->sbForms);
            mainForm->sbForms->addWidget(FormList);
        }
        mainForm->SetEnableActions();
        // 14. The list, on the user's own conclusions when "Только мои" is on.
        OpenStartList(*dm);
        // 15. The archive copy at start.
        ArchiveCopyIfSet(*dm, QStringLiteral("ArjBegin"));
        // 16. The synchronisation warning.
        if (!BlockedMode) {
            const int32_t days = dm->GetDaysWithoutSync();
            if (days > 5) {
                TfDlgWarningSync dialog;
                dialog.DaysWithoutSync = static_cast<uint32_t>(days);
                dialog.setWindowTitle(AppName);
                dialog.UserId = CurrentUserId;
                ExecModal(hooks, dialog);
                WarningChoice = dialog.Choice;
            }
        }
        // 17. The database is ours from now on, unless another instance took it meanwhile.
        if (!BlockedMode) {
            dm->Connect();
            if (!TakeNetLock(dm->ASQLite3DBd, InstanceGuidText())) {
                BlockedMode = true;
                ShowNetExit(hooks, *dm, mainForm.get());
                return endAtOnce(17);
            }
        }

        // 18. The message loop, until the main window closes.
        if (!mainForm->TerminateRequested()) {
            std::unique_ptr<TTerminationSignal> termination;
            if (hooks.CloseOnTerminationSignal) {
                termination = std::make_unique<TTerminationSignal>(mainForm.get());
            }
            std::exception_ptr loopFailure;
            TfMainForm* form = mainForm.get();
            QObject::connect(form, &TfMainForm::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
            QTimer::singleShot(0, form, [form, &hooks, &loopFailure, &app] {
                form->show();
                if (hooks.InLoop) {
                    QTimer::singleShot(0, form, [form, &hooks, &loopFailure, &app] {
                        try {
                            hooks.InLoop(*form);
                        } catch (...) {
                            loopFailure = std::current_exception();
                            app.quit();
                        }
                    });
                }
            });
            app.exec();
            if (loopFailure) {
                std::rethrow_exception(loopFailure);
            }
        }
    } catch (const std::exception& e) {
        rep.Failed = true;
        LogError(QStringLiteral("Ardmoor"), e);
    } catch (...) {
        rep.Failed = true;
        LogError(QStringLiteral("Ardmoor"), QStringLiteral("unknown exception"));
    }

    ShutDown(dm.get());
    freeAll();
    return rep.Failed ? 1 : 0;
}
