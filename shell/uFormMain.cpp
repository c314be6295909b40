/*
 * Builds and drives the workstation's main window: a left panel of big buttons, a stacked box of
 * pages over a help pane, a menu bar and a status bar. Each action made by MakeAction runs its
 * handler inside Guarded, so its exceptions end in the log. Pages are made on first use by the
 * factories of MainFormParts and kept in pages_ (the list page in FormList); SetActiveForm_
 * switches them after taking focus off the current control and letting the shown page refuse.
 * SetEnableActions derives every action's state from BlockedMode, CurrentUserId and the list
 * (DM->ASQM) and goods (DM->ASQD) queries. The globals fMainForm and ActivePage are claimed by the
 * first window only and cleared by its destructor.
 */
#include "uFormMain.h"

#include "CommonQV.h"
#include "ConclusionQueries.h"
#include "DBPalvaro.h"
#include "DirectoryRows.h"
#include "MainImages.h"
#include "ProgramVersion.h"
#include "Moneybar.h"
#include "ScreenFit.h"
#include "SelectDirDialog.h"
#include "uDataQV.h"
#include "uFormList.h"
#include "NetLock.h"
#include "uStartup.h"
#include "zqFiles.h"

#include "AppLocale.h"
#include "ApplicationException.h"
#include "Exception.h"
#include "Paths.h"
#include "Prompter.h"
#include "PvDialogs.h"
#include "InstallSettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolButton>
#include <QUrl>

#include <memory>

TfMainForm* fMainForm = nullptr;
QWidget* ActivePage = nullptr;

namespace {

// Prefix of the log places: Place("aSyncExecute") gives "uFormMain.TfMainForm.aSyncExecute".
const QString kPlace = QStringLiteral("uFormMain.TfMainForm.");
const QString kVersion = QString::fromLatin1(kCorvaneVersion);
const QString kFillQuestion =
    QStringLiteral("Список будет дополнен недостающими данными из выданных заключений. Продолжить?");
const QString kDone = QStringLiteral("Операция завершена");
const QString kErrorPrefix = QStringLiteral("произошла ошибка: ");

QString Place(const char* handler) {
    return kPlace + QLatin1String(handler);
}

platform::Prompter& Ask() {
    return platform::CurrentPrompter();
}

// The status of the current record of the list; 0 when it has none.
int64_t CurrentStatus(const TDataSet& list) {
    // A missing field and a null value both read as 0.
    const TField* status = list.FindField(QStringLiteral("status"));
    return status == nullptr || status->IsNull() ? 0 : status->AsLargeInt();
}

// Runs the page's operation of that name (a slot or Q_INVOKABLE method without arguments) when
// the page has one.
bool InvokePageOperation(QWidget* page, const char* name) {
    if (page == nullptr) {
        return false;
    }
    // The meta-object lookup wants the full signature, so "SetEnableActions" is looked up as
    // "SetEnableActions()"; a page without that exact argumentless method is skipped with false.
    const QByteArray signature = QByteArray(name) + "()";
    if (page->metaObject()->indexOfMethod(signature.constData()) < 0) {
        return false;
    }
    // Direct connection: the method has run when this returns; the result says only whether the
    // call was made.
    return QMetaObject::invokeMethod(page, name, Qt::DirectConnection);
}

// Asks the page whether it may be left (FormCanHide, where the page has it): the editor offers
// to save unsaved changes and refuses when their save was refused.
bool PageMayBeLeft(QWidget* page) {
    bool mayLeave = true;
    // A page without FormCanHide(), or a call that fails, counts as leavable; only a successful
    // call answering false blocks the switch.
    if (page->metaObject()->indexOfMethod("FormCanHide()") >= 0 &&
        QMetaObject::invokeMethod(page, "FormCanHide", Qt::DirectConnection, Q_RETURN_ARG(bool, mayLeave))) {
        return mayLeave;
    }
    return true;
}

// Adds to a directory of the data module what the conclusions of the list hold (fill, a
// routine of the data module that logs its failures under place), after the user agreed; help
// then says the operation is over.
void FillDirectoryFromList(QLabel* help, const QString& place, void (*fill)(TDM& dm, const QString& place)) {
    // In blocked mode the fill is not even offered.
    if (BlockedMode) {
        return;
    }
    if (Ask().MessageBox(kFillQuestion, AppName, platform::MB_YESNO | platform::MB_ICONWARNING) !=
        platform::IDYES) {
        return;
    }
    if (DM == nullptr) {
        return;
    }
    // The data module routine logs its own failures under place.
    fill(*DM, place);
    help->setText(kDone);
}

} // namespace

// Maps a page's objectName to the help pane text; an unknown name gives an empty string, which
// SetActiveForm_ takes as "keep the current text".
QString PageHelpText(const QString& pageName) {
    static const struct {
        const char* page;
        const char* text;
    } texts[] = {
        {"FormEdit", "Здесь можно заполнить графы заключения и сохранить проект"},
        {"fView", "Здесь можно просмотреть заключение на бланке и выбрать размер шрифта его граф"},
        {"fFormPrint", "Здесь можно напечатать заключение, выбрать принтер и настроить отступы бланка"},
        {"fUsers", "Здесь можно добавить и удалить пользователя, сменить его имя и пароль"},
        {"FormSync", "Здесь можно выполнить синхронизацию с ЦБД или записать её в файл"},
        {"fFormStatistic", "Здесь можно получить статистические сведения о заключениях"},
    };
    for (const auto& entry : texts) {
        if (pageName == QLatin1String(entry.page)) {
            return QString::fromUtf8(entry.text);
        }
    }
    return QString();
}

// The page takes the application palette's window colour and paints its own background over the
// box's green.
void GivePageItsFace(QWidget* page) {
    if (page == nullptr) {
        return;
    }
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, QApplication::palette(page).color(QPalette::Window));
    page->setPalette(pal);
    page->setAutoFillBackground(true);
}

QString ApplicationTitle() {
    return platform::ApplicationTitle();
}

QString SupportContactText() {
    // Reads the About group of the install settings; each of the three keys adds a line only when
    // its trimmed value is not empty, so with none set the text is the heading alone.
    const platform::InstallSettings& settings = platform::InstallSettings::Instance();
    QStringList lines{QStringLiteral("  Служба тех поддержки:")};
    const struct {
        const char* key;
        QString label;
    } entries[] = {
        {"SupportPhone", QStringLiteral("  Телефон: ")},
        {"SupportMail", QStringLiteral("  E-mail: ")},
        {"SupportMessenger", QStringLiteral("  Мессенджер: ")},
    };
    for (const auto& entry : entries) {
        const QString value = settings.Value(QStringLiteral("About"), QLatin1String(entry.key)).trimmed();
        if (!value.isEmpty()) {
            lines << entry.label + value;
        }
    }
    // CRLF between lines: the heading plus a phone number gives two lines.
    return lines.join(QStringLiteral("\r\n"));
}

// The platform's application exception handler: with no main window yet, or none any more, a
// failure goes straight to the log.
void ApplicationException(QObject* sender, const std::exception& e) {
    if (fMainForm != nullptr) {
        fMainForm->_Exception(sender, e);
    } else {
        LogApplicationException(sender, ExceptionMessage(e));
    }
}

// ---- creation ----

TfMainForm::TfMainForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("fMainForm"));
    // Failures that escape the shared controls' handlers reach _Exception.
    platform::SetApplicationExceptionHandler(&ApplicationException);
    // The window is still built in blocked mode, but the terminate flag is set at once.
    if (BlockedMode) {
        RequestTerminate();
    }
    setGeometry(253, 135, 814, 719);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(11);
    setFont(f);
    setWindowIcon(MainWindowIcon());
    // The shared 16-pixel action images are filled only once, when the data module has none yet.
    if (DM != nullptr && DM->iAll16.isEmpty()) {
        DM->iAll16 = ActionImages16();
    }

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("MainClient"));
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    PanelLeft = new TMoneyPanel(central);
    PanelLeft->setObjectName(QStringLiteral("PanelLeft"));
    // Fixed at 97 pixels: wide enough for the 89-pixel buttons MakeButton places at x 4.
    PanelLeft->setFixedWidth(97);
    PanelLeft->SetBorder(false);
    PanelLeft->SetPattern(MoneyPanelPattern());
    row->addWidget(PanelLeft);

    ntSplitter1 = new QSplitter(Qt::Vertical, central);
    ntSplitter1->setObjectName(QStringLiteral("ntSplitter1"));
    ntSplitter1->setHandleWidth(3);
    ntSplitter1->setChildrenCollapsible(false);
    row->addWidget(ntSplitter1, 1);

    sbForms = new QStackedWidget(ntSplitter1);
    sbForms->setObjectName(QStringLiteral("sbForms"));
    sbForms->setAutoFillBackground(true);
    {
        QPalette pal = sbForms->palette();
        pal.setColor(QPalette::Window, QColor(0, 255, 0));
        sbForms->setPalette(pal);
    }
    ntSplitter1->addWidget(sbForms);

    StaticTextHelp = new QLabel(ntSplitter1);
    StaticTextHelp->setObjectName(QStringLiteral("StaticTextHelp"));
    StaticTextHelp->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StaticTextHelp->setTextFormat(Qt::PlainText);
    StaticTextHelp->setWordWrap(true);
    StaticTextHelp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StaticTextHelp->setAutoFillBackground(true);
    {
        QPalette pal = StaticTextHelp->palette();
        pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
        pal.setColor(QPalette::WindowText, pal.color(QPalette::ToolTipText));
        StaticTextHelp->setPalette(pal);
    }
    StaticTextHelp->setMinimumHeight(20);
    ntSplitter1->addWidget(StaticTextHelp);
    // Only the page box grows with the window; the help pane keeps its height. The pane starts at
    // 66 pixels and the box at 719 - 66 = 653, the window's starting height.
    ntSplitter1->setStretchFactor(0, 1);
    ntSplitter1->setStretchFactor(1, 0);
    ntSplitter1->setSizes({719 - 66, 66});

    setCentralWidget(central);
    MainStatusBar = new QStatusBar(this);
    MainStatusBar->setObjectName(QStringLiteral("MainStatusBar"));
    MainStatusBar->setSizeGripEnabled(false);
    setStatusBar(MainStatusBar);

    // The actions, in the order of the action list.
    using F = TfMainForm;
    // An empty key sequence for actions without a shortcut; MakeAction sets none for it.
    const QKeySequence none;
    aSearch = MakeAction("aSearch", "Документ", "Поиск", "поиск заключений", ActionImage::Search,
                         QKeySequence(Qt::Key_F2), &F::aSearchExecute);
    aView = MakeAction("aView", "Документ", "&Просмотр", "Просмотр текущего редактируемого заключения",
                       ActionImage::View, QKeySequence(Qt::Key_F3), &F::aViewExecute);
    aEdit = MakeAction("aEdit", "Документ", "Редактировать", "Редактирование заключения", ActionImage::Edit,
                       QKeySequence(Qt::Key_F4), &F::aEditExecute);
    aPrint = MakeAction("aPrint", "Документ", "П&ечать", "Печать заключения", ActionImage::Print,
                        QKeySequence(Qt::Key_F5), &F::aPrintExecute);
    aList = MakeAction("aList", "Документ", "&Список", "Операции с выданными заключениями", ActionImage::List,
                       QKeySequence(Qt::Key_F6), &F::aListExecute);
    aUsers = MakeAction("aUsers", "Администратор", "&Пользователи", "Работа с учётными записями",
                        ActionImage::Users, QKeySequence(Qt::Key_F7), &F::aUsersExecute);
    aSettings = MakeAction("aSettings", "Администратор", "&Настройки", "Параметры программы",
                           ActionImage::Settings, QKeySequence(Qt::Key_F8), &F::aSettingsExecute);
    aSync = MakeAction("aSync", "Администратор", "&Синхронизация", "Пересылка данных", ActionImage::Sync,
                       QKeySequence(Qt::Key_F9), &F::aSyncExecute);
    aStatistic =
        MakeAction("aStatistic", "Администратор", "Статистика", "Получение статистических сведений",
                   ActionImage::Statistic, QKeySequence(Qt::CTRL | Qt::Key_F2), &F::aStatisticExecute);
    aChangePassword =
        MakeAction("aChangePassword", "Файл", "Сменить пароль", "Смена пароля текущего пользователя",
                   ActionImage::Password, none, &F::aChangePasswordExecute);
    // Image index -1: MakeAction gives an icon only for an index inside ActionImages16, so this
    // action has none.
    aExport = MakeAction("aExport", "Администратор", "&Создать архив", "Создаёт папку архива на текущую дату",
                         -1, none, &F::aExportExecute);
    aImport = MakeAction("aImport", "Администратор", "&Восстановить из архива",
                         "Восстанавливает базу данных из предварительно созданной папки архива. Доступно "
                         "только при отсутствии данных в ЛБД.",
                         -1, none, &F::aImportExecute);
    aModify = MakeAction("aModify", "Администратор", "Модифицировать АРМ",
                         "Удаление устаревших заключений, загрузка обновлений и т.п.", -1, none,
                         &F::aModifyExecute);
    aRollback =
        MakeAction("aRollback", "Администратор", "Импорт данных ЦБД",
                   "Загрузить данные из файла, ранее полуенного из ЦБД. Доступно только при отсутствии "
                   "данных в ЛБД.",
                   -1, none, &F::aRollbackExecute);
    aLoadContragents =
        MakeAction("aLoadContragents", "Администратор", "Загрузить контрагентов",
                   "Пополнить список контрагентов данными базы", -1, none, &F::aLoadContragentsExecute);
    aLoadGoods = MakeAction("aLoadGoods", "Администратор", "Загрузить товары",
                            "Пополнить список товаров данными базы", -1, none, &F::aLoadGoodsExecute);
    aAbout = MakeAction("aAbout", "Help", "О программе", "Сведения о программе", -1, none, &F::aAboutExecute);
    aManual = MakeAction("aManual", "Help", "Руководство пользователя АРМ", "", ActionImage::Manual, none,
                         &F::aManualExecute);
    aHelpContext = MakeAction("aHelpContext", "Help", "Контекстная помощ", "", -1, QKeySequence(Qt::Key_F1),
                              &F::aHelpContextExecute);

    // The tops step by 72, a 60-pixel button plus 12 pixels of gap, from 16 down to 304.
    ButtonSearch = MakeButton("ButtonSearch", aSearch, 16);
    ButtonEdit = MakeButton("ButtonEdit", aEdit, 88);
    ButtonView = MakeButton("ButtonView", aView, 160);
    ButtonPrint = MakeButton("ButtonPrint", aPrint, 232);
    ButtonList = MakeButton("ButtonList", aList, 304);

    BuildMenus();

    SelectDirDialog1 = new TSelectDirDialog(this);
    SelectDirDialog1->setObjectName(QStringLiteral("SelectDirDialog1"));
    SelectDirDialog1->ulFlags = sRETURNONLYFSDIRS | sSTATUSTEXT | sRETURNFSANCESTORS | sBROWSEFORCOMPUTER;

    setWindowTitle(ApplicationTitle());
    // Only the first window becomes fMainForm and the main services; a later one leaves both on
    // the first.
    if (fMainForm == nullptr) {
        fMainForm = this;
        SetMainServices(this);
    }
}

TfMainForm::~TfMainForm() {
    // The pages go while the window is still whole; the unit globals must not outlive them.
    for (QPointer<QWidget>& page : pages_) {
        delete page.data();
    }
    // FormList is not in pages_; it is deleted here only while it still hangs under this window.
    if (FormList != nullptr && isAncestorOf(FormList)) {
        delete FormList;
    }
    // Cleared so that nothing reaches the deleted pages through these globals.
    ActivePage = nullptr;
    PreviewReturnPage = nullptr;
    PrintReturnPage = nullptr;
    if (fMainForm == this) {
        fMainForm = nullptr;
        SetMainServices(nullptr);
    }
}

QAction* TfMainForm::MakeAction(const char* name, const char* category, const char* caption, const char* hint,
                                int image, const QKeySequence& key, void (TfMainForm::*handler)()) {
    auto* action = new QAction(QString::fromUtf8(caption), this);
    action->setObjectName(QLatin1String(name));
    action->setProperty("Category", QString::fromUtf8(category));
    const QString hintText = QString::fromUtf8(hint);
    // An empty hint leaves tooltip and status tip unset, so hovering clears the status bar instead
    // of showing a hint.
    if (!hintText.isEmpty()) {
        action->setToolTip(hintText);
        action->setStatusTip(hintText);
    }
    const QList<QIcon> images = ActionImages16();
    if (image >= 0 && image < images.size()) {
        action->setIcon(images[image]);
    }
    if (!key.isEmpty()) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    // The window owns the shortcut, so it works whatever state the action's menu is in.
    addAction(action);
    // actions_ keeps every action made here, in creation order; SetEnableActions walks it to
    // switch all but help off while the database is handed over.
    actions_ << action;
    // The action itself is the sender _Exception logs when its handler throws.
    connect(action, &QAction::triggered, this,
            [this, action, handler] { Guarded(action, [this, handler] { (this->*handler)(); }); });
    return action;
}

QToolButton* TfMainForm::MakeButton(const char* name, QAction* action, int top) {
    auto* button = new QToolButton(PanelLeft);
    button->setObjectName(QLatin1String(name));
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(24, 24));
    button->setGeometry(4, top, 89, 60);
    return button;
}

void TfMainForm::BuildMenus() {
    TntMainMenu1 = menuBar();
    TntMainMenu1->setObjectName(QStringLiteral("TntMainMenu1"));
    // Builds one top-level menu; a nullptr in the item list becomes a separator, and the menu and
    // its menu-bar action share one object name.
    auto menu = [this](const char* name, const char* caption, const QList<QAction*>& items) {
        QMenu* m = TntMainMenu1->addMenu(QString::fromUtf8(caption));
        m->setObjectName(QLatin1String(name));
        m->menuAction()->setObjectName(QLatin1String(name));
        for (QAction* item : items) {
            if (item == nullptr) {
                m->addSeparator();
            } else {
                m->addAction(item);
            }
        }
        return m;
    };
    mbmFile =
        menu("mbmFile", "Файл",
             {aChangePassword, nullptr, aExport, aImport, aModify, aRollback, aLoadContragents, aLoadGoods});
    mbmCert = menu("mbmCert", "Заключение", {aSearch, aEdit, aView, aPrint, aList});
    mbmAdmin = menu("mbmAdmin", "Администратор", {aUsers, aSettings, aSync, aStatistic});
    mbmHelp = menu("mbmHelp", "Помощь", {aAbout, aManual, aHelpContext});

    // Hidden menu-bar items that serve as text fields for the search counts: ShowSearchCounts
    // shows them, aListExecute hides them again.
    auto item = [this](const char* name, const QString& caption) {
        QAction* a = TntMainMenu1->addAction(caption);
        a->setObjectName(QLatin1String(name));
        a->setVisible(false);
        return a;
    };
    // A blank item of 51 spaces sits before the two counts.
    msSpace = item("msSpace", QString(51, QLatin1Char(' ')));
    msAll = item("msAll", QStringLiteral("Всего заключений"));
    msS = item("msS", QStringLiteral("Найдено"));
}

void TfMainForm::RequestTerminate() {
    // Only raises the flag; nothing here closes the window.
    terminateRequested_ = true;
}

// ---- exceptions and hints ----

void TfMainForm::Guarded(QObject* sender, const std::function<void()>& f) {
    // Any throw, standard or not, is caught here and logged, so it does not travel on into the
    // event loop; a non-standard one is logged as "unknown exception".
    try {
        f();
    } catch (const std::exception& e) {
        _Exception(sender, e);
    } catch (...) {
        _Exception(sender, QStringLiteral("unknown exception"));
    }
}

void TfMainForm::_Exception(QObject* sender, const std::exception& e) {
    _Exception(sender, ExceptionMessage(e));
}

// Both overloads end in LogApplicationException with the sender.
void TfMainForm::_Exception(QObject* sender, const QString& message) {
    LogApplicationException(sender, message);
}

void TfMainForm::ApplicationHint(const QString& hint) {
    // Only the text after the first '|' is shown: "Print|Print the conclusion" shows "Print the
    // conclusion", a hint without '|' is shown whole, and an empty result clears the bar.
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    const QString text = bar < 0 ? hint : hint.mid(bar + 1);
    if (text.isEmpty()) {
        MainStatusBar->clearMessage();
    } else {
        MainStatusBar->showMessage(text);
    }
}

bool TfMainForm::event(QEvent* event) {
    // Status tips are consumed here and shown through ApplicationHint instead of QMainWindow's own
    // handling.
    if (event->type() == QEvent::StatusTip) {
        ApplicationHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    // The program's own message type: one that is not a TWindowMessageEvent falls through to
    // QMainWindow, and without a WmUser1 hook a real one is consumed unhandled.
    if (event->type() == static_cast<QEvent::Type>(TWindowMessageEvent::WM_USER_1)) {
        if (auto* message = dynamic_cast<TWindowMessageEvent*>(event)) {
            Guarded(this, [this, message] {
                if (MainFormParts().WmUser1) {
                    MainFormParts().WmUser1(*this, *message);
                }
            });
            return true;
        }
    }
    return QMainWindow::event(event);
}

// ---- show and close ----

void TfMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show marks the pages, loads the layout and runs the start-up actions; later
    // shows do nothing more.
    if (!shown_) {
        shown_ = true;
        MarkPagesAsForms();
        LoadFormParams(this, LayoutFileNameToLoad());
        KeepOnScreen(this);
        TntFormShow();
    }
}

void TfMainForm::closeEvent(QCloseEvent* event) {
    // The shown page is asked before the restore hook; either refusal keeps the window open and
    // saves nothing.
    if (!ShownPageLetsClose() || !RestoreImportLetsClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    if (!event->isAccepted()) {
        return;
    }
    // The layout is saved only if it was loaded, so a window closed before its first show writes
    // nothing; a failure is logged and the close goes on.
    if (shown_) {
        try {
            MarkPagesAsForms();
            SaveFormParams(this, UserLayoutFileName());
        } catch (const std::exception& e) {
            LogError(Place("FormClose"), e);
        }
    }
    // Emitted only for an accepted close.
    emit Closed();
}

bool TfMainForm::ShownPageLetsClose() {
    // A close without questions asks no page; in blocked mode nothing could be saved anyway.
    if (ClosingWithoutQuestions() || BlockedMode || ActivePage == nullptr) {
        return true;
    }
    try {
        // As a page switch: the focused control hands its pending text to its field first (the
        // act number still in its cell), so that it counts as a change the page asks about.
        return TakeFocusOffControl() && PageMayBeLeft(ActivePage);
    } catch (const std::exception& e) {
        // A failure while asking is logged and the close goes on.
        LogError(Place("FormClose"), e);
        return true;
    }
}

bool TfMainForm::RestoreImportLetsClose() {
    try {
        // Without a RollbackCloseQuery hook the close is allowed; with one, its answer decides.
        return !MainFormParts().RollbackCloseQuery || MainFormParts().RollbackCloseQuery(*this);
    } catch (const std::exception& e) {
        LogError(Place("FormClose"), e);
        return true;
    }
}

// The pages are forms of their own inside the main window: each owns the controls on it.
void TfMainForm::MarkPagesAsForms() {
    // Run before loading and before saving, so pages made after the first show are marked too.
    for (int i = 0; i < sbForms->count(); ++i) {
        sbForms->widget(i)->setProperty(kLayoutFormProperty, true);
    }
}

void TfMainForm::TntFormShow() {
    try {
        SetEnableActions();
        aListExecute();
        // An administrator still under the first administrator's name, compared without regard to
        // case, is taken to the users page and its rename dialog at once.
        if (CurrentUserId == 1 && CurrentUserName.toUpper() == FirstAdminName.toUpper()) {
            aUsersExecute();
            InvokePageOperation(Page(TMainPage::fUsers), "aRenameUserExecute");
            emit RenameFirstAdministratorRequested();
        }
        if (WarningChoice == 2 || WarningChoice == 3) {
            // WarningChoice 2 sends lParam 1 and 3 sends lParam 2 to the sync page; any other
            // value skips the synchronisation.
            const int lParam = WarningChoice == 2 ? 1 : 2;
            aSyncExecute();
            if (QWidget* sync = Page(TMainPage::FormSync)) {
                // Posted, not sent: the sync page handles it from the event loop, after this
                // start-up work has finished.
                QCoreApplication::postEvent(
                    sync, new TWindowMessageEvent(TWindowMessageEvent::WM_USER_1, 0, lParam));
            }
            emit SynchronisationChosenAtStart(lParam);
        }
    } catch (const std::exception& e) {
        LogError(Place("TntFormShow"), e);
    }
}

// ---- enabling ----

void TfMainForm::SetEnableActions() {
    try {
        const bool blocked = BlockedMode;
        // The administrator is user id 1, and counts as such only outside blocked mode.
        const bool admin = CurrentUserId == 1 && !blocked;
        const TSQLiteQuery* list = DM != nullptr ? &DM->ASQM : nullptr;
        const bool listOpen = list != nullptr && list->Active();
        const bool goodsOpen = DM != nullptr && DM->ASQD.Active();
        const bool inserting = listOpen && list->State() == dsInsert;
        // The records the list holds: a record being inserted is not one of them yet.
        const int records = listOpen ? list->RecordCount() - (inserting ? 1 : 0) : 0;

        // 1. Rule E.
        bool editable = false;
        // Example: 5 rows, one of them being inserted, give 4 records. An empty list still allows
        // editing while a row is being inserted.
        if (!blocked && goodsOpen && listOpen && (records > 0 || inserting)) {
            const int64_t status = CurrentStatus(*list);
            // A project of either kind, or a duplicate in progress; a missing status reads as 0.
            editable = status == csProject || status == csProjectInstead || DuplicateInProgress;
        }
        aEdit->setEnabled(editable);
        // 2. Only a conclusion that can no longer be edited is printed onto its blank.
        OriginalPrintable = !(blocked || editable);
        // 3. Rule P.
        aView->setEnabled(!blocked);
        // Printing needs the goods query open and at least one stored record.
        const bool printable = !blocked && goodsOpen && records > 0;
        aPrint->setEnabled(printable);
        // 4. The caption.
        UpdateCaption();
        // 6. The administrator's actions.
        mbmAdmin->setEnabled(admin);
        mbmAdmin->menuAction()->setEnabled(admin);
        for (QAction* a : {aUsers, aExport, aImport, aSync, aStatistic, aLoadContragents, aRollback}) {
            a->setEnabled(admin);
        }
        // Settings need only user id 1, so the administrator opens them even in blocked mode.
        aSettings->setEnabled(CurrentUserId == 1);
        // Nothing is saved in blocked mode: the actions that write are off.
        for (QAction* a : {aChangePassword, aModify, aLoadGoods}) {
            a->setEnabled(!blocked);
        }
        // 5. The pages' own rules.
        if (FormList != nullptr) {
            // The list's and the editor's own rules run after the main ones and before the
            // hand-over block, so the block overrides them.
            FormList->SetEnableActions();
        }
        // Reaches the editor only once it is made and has an argumentless SetEnableActions.
        InvokePageOperation(Page(TMainPage::FormEdit), "SetEnableActions");
        // While the database is handed over to a restore nothing may reach it: every action but
        // the help is off, and so is the page shown.
        const bool handedOver = DM != nullptr && DM->DatabaseHandedOver();
        if (handedOver) {
            for (QAction* a : actions_) {
                if (a != aAbout && a != aManual && a != aHelpContext) {
                    a->setEnabled(false);
                }
            }
            mbmAdmin->setEnabled(false);
            mbmAdmin->menuAction()->setEnabled(false);
        } else if (databaseHandedOver_) {
            // Back from a restore: the actions no rule above switches come on again.
            aSearch->setEnabled(true);
            aList->setEnabled(true);
        }
        // Remembered so that the next call knows it is the first after a restore.
        databaseHandedOver_ = handedOver;
        // The whole page box is disabled during the hand-over, not just the actions.
        sbForms->setEnabled(!handedOver);
    } catch (const std::exception& e) {
        LogError(Place("SetEnableActions"), e);
    }
}

void TfMainForm::UpdateCaption() {
    QString caption = ApplicationTitle();
    // A project being made in the editor has no number yet: the current row of the list is
    // another conclusion.
    QWidget* editor = Page(TMainPage::FormEdit);
    // The editor's new, template, duplicate and project-instead modes count as a new project only
    // while the editor is the shown page.
    const bool newProject = editor != nullptr && ActivePage == editor &&
                            (EditMode == emNew || EditMode == emTemplate || EditMode == emDuplicate ||
                             EditMode == emProjectInstead);
    const TSQLiteQuery* list = DM != nullptr ? &DM->ASQM : nullptr;
    // Reads aPrint's state, so SetEnableActions calls this only after setting it. A printable
    // current row adds " - " and its ReferenceNo to the title.
    if (aPrint->isEnabled() && !newProject && list != nullptr && list->Active() && !list->IsEmpty()) {
        caption += QStringLiteral(" - ") + list->FieldByName(QStringLiteral("ReferenceNo"))->AsString();
    }
    setWindowTitle(caption);
}

// ---- pages ----

bool TfMainForm::TakeFocusOffControl() {
    // If any widget still has focus after clearFocus, the switch is refused.
    if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
        if (focusWidget() != nullptr && focusWidget()->hasFocus()) {
            return false;
        }
    }
    return true;
}

// Order: focus off the control, ask the current page, add the new page to the box if needed, hide
// the old one, set the help text, then show and focus the new one. A null form, or the page
// already shown, returns true with nothing changed.
bool TfMainForm::SetActiveForm_(QWidget* form) {
    try {
        if (!TakeFocusOffControl()) {
            return false;
        }
        if (form != nullptr && form != ActivePage && ActivePage != nullptr) {
            // A page may refuse to be left (the editor whose save of unsaved changes failed).
            if (!PageMayBeLeft(ActivePage)) {
                return false;
            }
        }
        if (form != nullptr && form != ActivePage) {
            if (sbForms->indexOf(form) < 0) {
                sbForms->addWidget(form);
            }
            // The box's colour shows only where no page covers it.
            GivePageItsFace(form);
            if (ActivePage != nullptr) {
                // The old page is hidden only after it agreed to be left.
                ActivePage->hide();
            }
            // A page that writes no help text of its own on show gets the main window's.
            const QString help = PageHelpText(form->objectName());
            if (!help.isEmpty()) {
                StaticTextHelp->setText(help);
            }
            ActivePage = form;
            sbForms->setCurrentWidget(form);
            form->show();
            // Focus is given only when show made the page visible.
            if (form->isVisible()) {
                form->setFocus();
            }
            UpdateCaption();
        }
        return true;
    } catch (const std::exception& e) {
        // Any exception counts as a refused switch.
        LogError(Place("SetActiveForm_"), e);
        return false;
    }
}

QWidget* TfMainForm::Page(TMainPage page) const {
    // Null for a page never made or deleted since, as pages_ holds QPointers.
    return pages_[static_cast<int>(page)].data();
}

QAction* TfMainForm::Action(TMainAction action) {
    // Any value not listed, aList among them, gives aList.
    switch (action) {
    case TMainAction::aSearch:
        return aSearch;
    case TMainAction::aView:
        return aView;
    case TMainAction::aEdit:
        return aEdit;
    case TMainAction::aPrint:
        return aPrint;
    case TMainAction::aList:
        break;
    }
    return aList;
}

void TfMainForm::ShowList() {
    // trigger runs the handler through MakeAction's connection and so inside Guarded; the direct
    // call serves only before the action exists.
    if (aList != nullptr)
        aList->trigger();
    else
        aListExecute();
}

void TfMainForm::ShowSearchCounts(const QString& total, const QString& found) {
    msAll->setText(total);
    msS->setText(found);
    msSpace->setVisible(true);
    msAll->setVisible(true);
    msS->setVisible(true);
}

QWidget* TfMainForm::EnsurePage(TMainPage page, bool showAtOnce) {
    QPointer<QWidget>& slot = pages_[static_cast<int>(page)];
    // Made once: later calls return the page while it lives.
    if (slot) {
        return slot.data();
    }
    const TPageFactory& factory = MainFormParts().Factory(page);
    // No factory, or one that makes nothing, leaves the slot empty, so the next call tries again.
    if (!factory) {
        return nullptr;
    }
    QWidget* made = factory(*this);
    if (made == nullptr) {
        return nullptr;
    }
    if (sbForms->indexOf(made) < 0) {
        sbForms->addWidget(made);
    }
    GivePageItsFace(made);
    slot = made;
    if (showAtOnce) {
        made->show();
    }
    return made;
}

bool TfMainForm::ShowPage(TMainPage page) {
    // Only the sync page is shown as soon as it is made; the others appear through SetActiveForm_.
    QWidget* made = EnsurePage(page, page == TMainPage::FormSync);
    if (made == nullptr) {
        return false;
    }
    return SetActiveForm_(made);
}

void TfMainForm::aListExecute() {
    try {
        // The list page is made here, not by a factory, and lives in FormList rather than pages_.
        if (FormList == nullptr) {
            FormList = new TFormList(sbForms);
            sbForms->addWidget(FormList);
        }
        // When the shown page refuses to be left, the list is not reloaded either.
        if (!SetActiveForm_(FormList)) {
            return;
        }
        if (DM != nullptr) {
            // A search replaced the statement: the whole list again, every search mark cleared.
            ShowWholeList(*DM);
            RestoreListFilter();
        }
        if (FormList != nullptr) {
            // The report button belongs to search results; the whole list hides it, and the search
            // counts go too.
            if (auto* report = FormList->findChild<QWidget*>(QStringLiteral("ButtonReport"))) {
                report->hide();
            }
        }
        msAll->setVisible(false);
        msS->setVisible(false);
        msSpace->setVisible(false);
    } catch (const std::exception& e) {
        LogError(Place("aListExecute"), e);
    }
}

// The list's filter as MainListFilter names it. The only filter of the list is the one of the
// user's own conclusions; every user but the administrator always has it.
void TfMainForm::RestoreListFilter() {
    // Needs DM; aListExecute calls it only with a data module.
    TSQLiteQuery& list = DM->ASQM;
    const QString wanted = QString::fromUtf8(MainListFilter);
    const bool admin = CurrentUserId == 1;
    // Example: for the administrator an equal key changes nothing; for any other user the list is
    // also reapplied when it is unfiltered, has no filter or has an empty key.
    bool change = list.FilterKey() != wanted;
    if (!admin) {
        const bool ownApplied = list.Filtered() && list.Filter() && !list.FilterKey().isEmpty();
        change = change || !ownApplied;
    }
    if (!change) {
        return;
    }
    TListFilter filter;
    // Every user but the administrator gets the own-conclusions filter; the administrator gets it
    // only when MainListFilter names one, and otherwise a default TListFilter.
    if (!admin || !wanted.isEmpty()) {
        filter = OwnConclusionsFilter(CurrentUserName);
    }
    TSQLiteQuery& goods = DM->ASQD;
    // Goods close before the list and reopen after it, their id parameter taken from the list's
    // new current row.
    goods.Close();
    list.Close();
    list.SetFiltered(false);
    list.SetFilter(filter);
    list.SetFiltered(true);
    list.Open();
    list.Refresh();
    // The key the list now reports becomes MainListFilter, which the next call compares against.
    MainListFilter = list.FilterKey().toUtf8();
    if (TParam* id = goods.Params().FindParam(QStringLiteral("id"))) {
        // An empty list clears id, so the goods query opens with a null parameter.
        if (list.IsEmpty()) {
            id->Clear();
        } else {
            id->SetAsInteger(list.FieldByName(QStringLiteral("id"))->AsLargeInt());
        }
    }
    goods.Open();
    goods.Refresh();
}

void TfMainForm::aSearchExecute() {
    try {
        // The search starts from the whole list, shown first.
        aListExecute();
        const auto& factory = MainFormParts().fSearch;
        if (!factory) {
            return;
        }
        std::unique_ptr<QDialog> dialog(factory(*this));
        if (!dialog) {
            return;
        }
        const int result = dialog->exec();
        // The dialog is destroyed before the list page is touched again.
        dialog.reset();
        if (FormList != nullptr) {
            // 1 is QDialog::Accepted: only a completed search shows the report button.
            if (result == 1) {
                if (auto* report = FormList->findChild<QWidget*>(QStringLiteral("ButtonReport"))) {
                    report->show();
                }
            }
            if (auto* grid = FormList->findChild<QWidget*>(QStringLiteral("dbgM"))) {
                grid->setFocus();
            }
        }
    } catch (const std::exception& e) {
        LogError(Place("aSearchExecute"), e);
    }
}

void TfMainForm::aEditExecute() {
    try {
        QWidget* editor = Page(TMainPage::FormEdit);
        // Already editing: nothing to do, and the mode stays as it is.
        if (editor != nullptr && ActivePage == editor) {
            return;
        }
        // A project is edited as itself, whatever mode a cancelled operation left behind.
        if (DM != nullptr && DM->ASQM.Active() && DM->ASQM.State() != dsInsert && !DM->ASQM.IsEmpty()) {
            const int64_t status = CurrentStatus(DM->ASQM);
            if (status == csProject || status == csProjectInstead) {
                EditMode = emEdit;
            }
        }
        EditCurrent();
    } catch (const std::exception& e) {
        LogError(Place("aEditExecute"), e);
    }
}

void TfMainForm::OpenEditor(uint8_t mode) {
    try {
        QWidget* editor = Page(TMainPage::FormEdit);
        if (editor != nullptr && ActivePage == editor) {
            return;
        }
        // Unlike aEditExecute the mode is the caller's; failures are logged under aEditExecute's
        // place.
        EditMode = mode;
        EditCurrent();
    } catch (const std::exception& e) {
        LogError(Place("aEditExecute"), e);
    }
}

void TfMainForm::EditCurrent() {
    if (DM == nullptr || !DM->ASQM.Active()) {
        return;
    }
    TSQLiteQuery& list = DM->ASQM;
    if (EditMode == emEdit) {
        const QString expert = list.FieldByName(QStringLiteral("Expert"))->AsString();
        // Editing another user's conclusion asks first; No stops before any field is loaded or
        // page shown.
        if (expert != CurrentUserName) {
            const QString question =
                QStringLiteral("Вы действительно хотите редактировать заключение, созданное пользователем ") +
                QLatin1Char('"') + expert + QLatin1Char('"') + QLatin1Char('?') + QLatin1Char('\r') +
                QStringLiteral("(при сохранении изменений документ станет Ваш)");
            if (Ask().MessageBox(question, AppName, platform::MB_YESNO | platform::MB_ICONWARNING) !=
                platform::IDYES) {
                return;
            }
        }
    }
    // New-kind modes load no fields and keep EditedId: the current row of the list is another
    // conclusion.
    if (EditMode != emNew && EditMode != emTemplate && EditMode != emDuplicate &&
        EditMode != emProjectInstead) {
        SetEditFields();
        EditedId = list.FieldByName(QStringLiteral("id"))->AsInteger();
    }
    ShowPage(TMainPage::FormEdit);
}

void TfMainForm::aViewExecute() {
    try {
        // The return page is recorded before the switch, even when the switch is then refused.
        PreviewReturnPage = ActivePage;
        ShowPage(TMainPage::fView);
    } catch (const std::exception& e) {
        LogError(Place("aViewExecute"), e);
    }
}

void TfMainForm::aPrintExecute() {
    try {
        PrintReturnPage = ActivePage;
        ShowPage(TMainPage::fFormPrint);
    } catch (const std::exception& e) {
        LogError(Place("aPrintExecute"), e);
    }
}

void TfMainForm::ShowPageLogged(TMainPage page, const char* handler) {
    try {
        ShowPage(page);
    } catch (const std::exception& e) {
        LogError(Place(handler), e);
    }
}

void TfMainForm::aStatisticExecute() {
    ShowPageLogged(TMainPage::fFormStatistic, "aStatisticExecute");
}

void TfMainForm::aSyncExecute() {
    ShowPageLogged(TMainPage::FormSync, "aSyncExecute");
}

void TfMainForm::aSettingsExecute() {
    ShowPageLogged(TMainPage::fFormOptions, "aSettingsExecute");
}

void TfMainForm::aUsersExecute() {
    ShowPageLogged(TMainPage::fUsers, "aUsersExecute");
}

void TfMainForm::aChangePasswordExecute() {
    const QString place = Place("aChangePaswordExecute");
    try {
        // A password changed in blocked mode could not be saved.
        if (BlockedMode || DM == nullptr) {
            return;
        }
        // The users page is made if needed but not shown: only its password dialog is run.
        QWidget* users = EnsurePage(TMainPage::fUsers);
        if (users == nullptr) {
            return;
        }
        TClientDataSet& k = DM->cdsK;
        // The users dataset is moved to the logged-on user's own row, so aPropUserExecute acts on
        // it; without such a row nothing is shown.
        if (k.Active() && k.Locate(QStringLiteral("id"), QVariant(CurrentUserId))) {
            InvokePageOperation(users, "aPropUserExecute");
        }
    } catch (const std::exception& e) {
        LogError(place, e);
        // The error reaches the help pane as well as the log.
        StaticTextHelp->setText(kErrorPrefix + ExceptionMessage(e));
    }
}

// ---- archive copies ----

void TfMainForm::aExportExecute() {
    try {
        SelectDirDialog1->Caption = QStringLiteral("Выберите папку для сохранения архива");
        // A cancelled folder choice does nothing.
        if (SelectDirDialog1->Execute()) {
            SaveBaseToArj(SelectDirDialog1->Directory());
        }
    } catch (const std::exception& e) {
        LogError(Place("aExportExecute"), e);
    }
}

void TfMainForm::aImportExecute() {
    const QString place = Place("aImportExecute");
    try {
        if (DM == nullptr) {
            return;
        }
        SelectDirDialog1->Caption = QStringLiteral("Выберите папку с сохраненным архивом");
        if (!SelectDirDialog1->Execute()) {
            return;
        }
        const QString folder = SelectDirDialog1->Directory();

        // Only into a database without conclusions.
        if (CountConclusions(*DM) != 0) {
            Ask().MessageBox(QStringLiteral("В базе есть заключения. Импорт возможен только в пустую базу."),
                             AppName, platform::MB_OK | platform::MB_ICONERROR);
            return;
        }

        // Nothing is closed or replaced unless both files of the copy are there.
        const QString names[] = {QStringLiteral("Corvane.sqb"), QStringLiteral("k.cod")};
        QString sources[2];
        for (int i = 0; i < 2; ++i) {
            // Each name is looked up in the folder without regard to case; both must resolve to
            // existing files.
            sources[i] = platform::paths::FindCaseInsensitive(folder, names[i]);
            if (!QFileInfo(sources[i]).isFile()) {
                Ask().MessageBox(kErrorPrefix + QStringLiteral("не найден файл ") +
                                     QDir::toNativeSeparators(sources[i]),
                                 AppName, platform::MB_OK | platform::MB_ICONERROR);
                return;
            }
        }

        // Only now is the database closed: every refusal above left the program untouched.
        DM->CloseALL(true);
        // From here on neither the users file nor the lock may be written back over the copy.
        BlockedMode = true;
        QStringList failures;
        // Each file is copied into the data folder under its own name here; a failed copy is noted
        // with its code, as in "k.cod (5)", and the other file is still copied.
        for (int i = 0; i < 2; ++i) {
            const int32_t result = CopyFileLogged(folder, QFileInfo(sources[i]).fileName(),
                                                  platform::paths::DataFolder(), names[i]);
            if (result != 0) {
                failures << names[i] + QStringLiteral(" (") + QString::number(result) + QLatin1Char(')');
            } else if (i == 0) {
                // The network id is cleared only after the database file itself copied; a failure
                // there is logged and the import goes on.
                try {
                    ClearNetGuid(TDM::DatabasePath());
                } catch (const std::exception& e) {
                    LogError(place, e);
                }
            }
        }
        if (!failures.isEmpty()) {
            Ask().MessageBox(kErrorPrefix + QStringLiteral("не скопированы файлы ") +
                                 failures.join(QStringLiteral(", ")),
                             AppName, platform::MB_OK | platform::MB_ICONERROR);
        }
        // The restart notice comes whether or not copies failed, and the window then closes with
        // the terminate flag set.
        Ask().MessageBox(QStringLiteral("Программу нужно перезагрузить!"), AppName,
                         platform::MB_OK | platform::MB_ICONERROR);
        RequestTerminate();
        close();
    } catch (const std::exception& e) {
        LogError(place, e);
    }
}

void TfMainForm::aModifyExecute() {
    try {
        // Without the hook the action does nothing.
        if (MainFormParts().aModifyExecute) {
            MainFormParts().aModifyExecute(*this);
        }
    } catch (const std::exception& e) {
        LogError(Place("aModifyExecute"), e);
    }
}

void TfMainForm::aRollbackExecute() {
    try {
        if (MainFormParts().aRollbackExecute) {
            MainFormParts().aRollbackExecute(*this);
        }
    } catch (const std::exception& e) {
        LogError(Place("aRollbackExecute"), e);
    }
}

// ---- directory fills ----

void TfMainForm::aLoadContragentsExecute() {
    // Both fills share the question and the help text; only the data module routine differs.
    FillDirectoryFromList(StaticTextHelp, Place("aLoadContragentsExecute"), &FillContragentsFromList);
}

void TfMainForm::aLoadGoodsExecute() {
    FillDirectoryFromList(StaticTextHelp, Place("aLoadGoodsExecute"), &FillGoodsPhrasesFromList);
}

// ---- about and help ----

void TfMainForm::aAboutExecute() {
    try {
        // The about dialog lives in an external library; a missing library or routine is reported
        // instead.
        platform::pvdialogs::Library library(platform::pvdialogs::LibraryPath());
        if (!library.IsLoaded()) {
            Ask().ShowMessage(QStringLiteral("Не обнаружена библиотека ") + library.Path());
            return;
        }
        if (!library.HasRoutine(PVDIALOGS_SHOW_DLG_ABOUT)) {
            Ask().ShowMessage(
                QStringLiteral("В библиотеке pvDialogs.dll не обнаружена процедура ShowDlgAbout"));
            return;
        }
        // The version line comes from the version constant and the contact lines from the install
        // settings.
        library.ShowDlgAbout(QCoreApplication::instance(), QStringLiteral("О программе"), AppDescription,
                             QStringLiteral("  Версия ") + kVersion + QStringLiteral(" \n\r"),
                             SupportContactText(), QStringLiteral("OK"));
    } catch (const std::exception& e) {
        LogError(Place("aAboutExecute"), e);
        StaticTextHelp->setText(kErrorPrefix + ExceptionMessage(e));
    }
}

void TfMainForm::OpenHelp(const QString& fragment, const QString& place) {
    OpenHelpTopic(fragment, place);
}

void TfMainForm::aManualExecute() {
    OpenHelp(QString(), Place("aManualExecute"));
}

void TfMainForm::aHelpContextExecute() {
    // The fragment is the active page's objectName, such as "fUsers"; with no page it is empty, as
    // for the manual.
    OpenHelp(ActivePage != nullptr ? ActivePage->objectName() : QString(), Place("aHelpContextExecute"));
}
