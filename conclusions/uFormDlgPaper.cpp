/*
 * Builds the question shown before a conclusion is printed on its numbered blank: two centred red
 * labels in a large type above a centred pair of buttons, all on the tool-tip background colour.
 * The first label's text is fixed and the second is left empty. Each button closes the dialog
 * through done() with its own modal result, so exec() returns mrYes or mrNo. The helpers in the
 * anonymous namespace give each label and button its object name and the shared font.
 */
#include "uFormDlgPaper.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The large type of the dialog: Arial of 32 pixels.
QFont LargeFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(32);
    return font;
}

QLabel* MakePanel(QWidget* parent, const char* name) {
    auto* panel = new QLabel(parent);
    panel->setObjectName(QLatin1String(name));
    // Plain text, so a caller's blank number or any other text in Panel2 is shown as it is and
    // never read as rich text.
    panel->setTextFormat(Qt::PlainText);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFont(LargeFont());
    QPalette pal = panel->palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    panel->setPalette(pal);
    return panel;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setFont(LargeFont());
    return button;
}

} // namespace

TFormDlgPaper::TFormDlgPaper(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FormDlgPaper"));
    // A tool window without border icons: it is left only through its two buttons.
    setWindowFlags(Qt::Dialog | Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QString::fromUtf8("Внимание!"));
    // The size is fixed: the window cannot be resized, and the two 32-pixel lines and the buttons
    // are laid out for exactly this space.
    setFixedSize(580, 171);
    setAutoFillBackground(true);
    QPalette pal = palette();
    // The background comes from the palette's tool-tip colour, the same colour the editor page's
    // help panel uses.
    pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    Panel1 = MakePanel(this, "Panel1");
    Panel1->setText(QString::fromUtf8("Вы приготовили для печати бланк"));
    Panel2 = MakePanel(this, "Panel2");
    layout->addWidget(Panel1);
    layout->addWidget(Panel2);

    auto* buttons = new QHBoxLayout();
    ButtonYes = MakeButton(this, "ButtonYes", QString::fromUtf8("Да"));
    ButtonNo = MakeButton(this, "ButtonNo", QString::fromUtf8("Нет"));
    buttons->addStretch();
    buttons->addWidget(ButtonYes);
    buttons->addWidget(ButtonNo);
    buttons->addStretch();
    layout->addLayout(buttons);
    // Yes is the default button, so Enter answers Yes.
    ButtonYes->setDefault(true);
    connect(ButtonYes, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(ButtonNo, &QPushButton::clicked, this, [this] { done(mrNo); });
}
