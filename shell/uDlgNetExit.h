#pragma once
// The database-in-use dialog of the start-up, and the GUID of this process that marks the
// database as taken (setting NetGuid).

#include "ModalResult.h"

#include <QDialog>
#include <QString>
#include <QUuid>

class QLabel;
class QPushButton;

// The GUID of this process, made when the program is loaded, before start-up runs.
extern const QUuid InstanceGuid;
// Its text: upper-case hexadecimal in groups of 8, 4, 4, 4 and 12 digits joined by hyphens and
// enclosed in braces (38 characters).
QString InstanceGuidText();
// The text form above of any GUID.
QString GuidToText(const QUuid& guid);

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
