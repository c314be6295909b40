#pragma once
// The database-in-use dialog of the start-up.

#include "ModalResult.h"
#include "NetLock.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

// "Stop": another instance of the program uses the database. Closes with mrNo (leave, the other
// instance goes on) or mrYes (release the other instance's lock and leave).
class TFormDlgNetExit : public QDialog {
    Q_OBJECT
public:
    explicit TFormDlgNetExit(QWidget* owner = nullptr);

    QLabel* LabelText = nullptr;
    QLabel* LabelText2 = nullptr;
    QPushButton* ButtonExit = nullptr;       // mrNo
    QPushButton* ButtonDisconnect = nullptr; // mrYes
};
