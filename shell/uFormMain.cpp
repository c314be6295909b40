#include "uFormMain.h"

#include "CommonQV.h"
#include "Moneybar.h"
#include "uFormList.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>

TfMainForm* fMainForm = nullptr;
QWidget* ActivePage = nullptr;
QWidget* PreviewReturnPage = nullptr;
QWidget* PrintReturnPage = nullptr;

QString ApplicationTitle() {
    return QGuiApplication::applicationDisplayName();
}

TfMainForm::TfMainForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("fMainForm"));
    if (BlockedMode) {
        RequestTerminate();
    }
    setGeometry(253, 135, 814, 719);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(11);
    setFont(f);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("MainClient"));
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    PanelLeft = new TMoneyPanel(central);
    PanelLeft->setObjectName(QStringLiteral("PanelLeft"));
    PanelLeft->setFixedWidth(97);
    PanelLeft->SetBorder(false);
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
    ntSplitter1->setStretchFactor(0, 1);
    ntSplitter1->setStretchFactor(1, 0);
    ntSplitter1->setSizes({719 - 66, 66});

    setCentralWidget(central);
    MainStatusBar = new QStatusBar(this);
    MainStatusBar->setObjectName(QStringLiteral("MainStatusBar"));
    MainStatusBar->setSizeGripEnabled(false);
    setStatusBar(MainStatusBar);

    setWindowTitle(ApplicationTitle());
    if (fMainForm == nullptr) {
        fMainForm = this;
    }
}

TfMainForm::~TfMainForm() {
    // The pages go with the window; the unit globals must not outlive them.
    if (FormList != nullptr && isAncestorOf(FormList)) {
        delete FormList;
    }
    ActivePage = nullptr;
    PreviewReturnPage = nullptr;
    PrintReturnPage = nullptr;
    if (fMainForm == this) {
        fMainForm = nullptr;
    }
}

void TfMainForm::RequestTerminate() {
    terminateRequested_ = true;
}

void TfMainForm::SetEnableActions() {
    try {
        setWindowTitle(ApplicationTitle());
        if (FormList != nullptr) {
            FormList->SetEnableActions();
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uFormMain.TfMainForm.SetEnableActions"), e);
    }
}

bool TfMainForm::SetActiveForm_(QWidget* form) {
    try {
        if (QWidget* focused = focusWidget()) {
            focused->clearFocus();
            if (focusWidget() != nullptr && focusWidget()->hasFocus()) {
                return false;
            }
        }
        if (form != nullptr && form != ActivePage) {
            if (sbForms->indexOf(form) < 0) {
                sbForms->addWidget(form);
            }
            if (ActivePage != nullptr) {
                ActivePage->hide();
            }
            ActivePage = form;
            sbForms->setCurrentWidget(form);
            form->show();
            if (form->isVisible()) {
                form->setFocus();
            }
        }
        return true;
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uFormMain.TfMainForm.SetActiveForm_"), e);
        return false;
    }
}

void TfMainForm::aListExecute() {
    try {
        if (FormList == nullptr) {
            FormList = new TFormList(sbForms);
            sbForms->addWidget(FormList);
        }
        SetActiveForm_(FormList);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uFormMain.TfMainForm.aListExecute"), e);
    }
}

void TfMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        TntFormShow();
    }
}

void TfMainForm::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        emit Closed();
    }
}

void TfMainForm::TntFormShow() {
    SetEnableActions();
    aListExecute();
    if (CurrentUserId == 1 && CurrentUserName.toUpper() == FirstAdminName.toUpper()) {
        emit RenameFirstAdministratorRequested();
    }
    if (WarningChoice == 2) {
        emit SynchronisationChosenAtStart(1);
    } else if (WarningChoice == 3) {
        emit SynchronisationChosenAtStart(2);
    }
}
