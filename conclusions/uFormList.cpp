#include "uFormList.h"

#include "CommonQV.h"

#include <QAction>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

TFormList* FormList = nullptr;

TFormList::TFormList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FormList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout->addWidget(ToolBar);
    layout->addStretch();

    aMyOnly = new QAction(QString::fromUtf8("Только мои"), this);
    aMyOnly->setObjectName(QStringLiteral("aMyOnly"));
    aMyOnly->setCheckable(true);
    aMyOnly->setToolTip(QString::fromUtf8("Показывать только мои заключения"));
    aMyOnly->setStatusTip(QString::fromUtf8("Показывать только мои заключения"));
    ButtonMyOnly = new QToolButton(ToolBar);
    ButtonMyOnly->setObjectName(QStringLiteral("ButtonMyOnly"));
    ButtonMyOnly->setDefaultAction(aMyOnly);
    ButtonMyOnly->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ToolBar->addWidget(ButtonMyOnly);
}

TFormList::~TFormList() {
    if (FormList == this) {
        FormList = nullptr;
    }
}

void TFormList::SetEnableActions() {
    try {
        if (CurrentUserId == 1) {
            aMyOnly->setEnabled(true);
        } else {
            // Other users always see only their own conclusions.
            aMyOnly->setChecked(true);
            aMyOnly->setEnabled(false);
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("uFormList.TFormList.SetEnableActions"), e);
    }
}
