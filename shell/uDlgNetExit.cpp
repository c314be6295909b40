/*
 * Builds the start-up's "Stop" dialog, shown when another instance of the program uses the
 * database: two plain-text labels over two buttons, in the tooltip colours. Each button ends the
 * modal run with its own result, mrNo to leave and mrYes to disconnect the other instance and
 * leave.
 */
#include "uDlgNetExit.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TFormDlgNetExit::TFormDlgNetExit(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FormDlgNetExit"));
    // A tool window without border icons: it is left only through its two buttons.
    setWindowFlags(Qt::Dialog | Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Stop"));
    setAutoFillBackground(true);
    // Window and text take the palette's tooltip colours, the same pair as the main window's help
    // pane.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
    pal.setColor(QPalette::WindowText, pal.color(QPalette::ToolTipText));
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    LabelText = new QLabel(
        QString::fromUtf8("    База данных в настоящее время используется другим экземпляром программы."),
        this);
    LabelText->setObjectName(QStringLiteral("LabelText"));
    LabelText2 = new QLabel(QString::fromUtf8("Одновременная работа запрещена."), this);
    LabelText2->setObjectName(QStringLiteral("LabelText2"));
    for (QLabel* l : {LabelText, LabelText2}) {
        // Plain text, so nothing in the messages is read as markup.
        l->setTextFormat(Qt::PlainText);
        layout->addWidget(l);
    }
    ButtonExit = new QPushButton(
        QString::fromUtf8("Выйти из программы. (Другой экземпляр продолжит свою работу.)"), this);
    ButtonExit->setObjectName(QStringLiteral("ButtonExit"));
    ButtonDisconnect =
        new QPushButton(QString::fromUtf8("Отключить другой экземпляр и выйти из программы."), this);
    ButtonDisconnect->setObjectName(QStringLiteral("ButtonDisconnect"));
    layout->addWidget(ButtonExit);
    layout->addWidget(ButtonDisconnect);
    // Exit is the default button, so Enter leaves without touching the other instance.
    ButtonExit->setDefault(true);
    connect(ButtonExit, &QPushButton::clicked, this, [this] { done(mrNo); });
    connect(ButtonDisconnect, &QPushButton::clicked, this, [this] { done(mrYes); });
}
