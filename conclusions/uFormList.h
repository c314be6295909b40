#pragma once
// The list page of the conclusions, embedded in the main window's page box. This holds the
// page's frame and its action "Только мои"; the grids and the document actions come with the
// rest of the page.

#include <QWidget>

class QAction;
class QToolBar;
class QToolButton;

class TFormList : public QWidget {
    Q_OBJECT
public:
    // parent: the main window's page box.
    explicit TFormList(QWidget* parent = nullptr);
    ~TFormList() override;

    QToolBar* ToolBar = nullptr;
    // "Только мои": show only the current user's own conclusions.
    QAction* aMyOnly = nullptr;
    QToolButton* ButtonMyOnly = nullptr;

    // Recomputes the enabled state of the page's actions: the administrator may switch
    // "Только мои"; for every other user it is checked and disabled. A failure is logged.
    void SetEnableActions();
};

// The list page (nullptr until start-up creates it).
extern TFormList* FormList;
