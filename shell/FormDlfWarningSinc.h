#pragma once
// The start-up warning that the workstation has not been synchronised with the central
// database for some days. The administrator may choose to synchronise now or to write a
// synchronisation file; other users are asked to remind the administrator.

#include "ModalResult.h"

#include <QDialog>
#include <cstdint>

class TMoneyPanel;
class QLabel;
class QPushButton;

// The address to which synchronisation files are sent: the installation setting
// [Sync] WarningMail of Corvane.ini (empty when it is not set).
QString WarningMailAddress();

class TfDlgWarningSync : public QDialog {
    Q_OBJECT
public:
    explicit TfDlgWarningSync(QWidget* owner = nullptr);
    ~TfDlgWarningSync() override;

    // Set before showing.
    uint32_t DaysWithoutSync = 0;
    int32_t UserId = 0;
    // Read after closing: 0 when no button was pressed, 1 cancel, 2 start a synchronisation,
    // 3 synchronise into a file.
    uint8_t Choice = 0;

    QLabel* LabelAttention = nullptr;
    QLabel* TntStaticText1 = nullptr; // the day line
    QLabel* TntStaticText3 = nullptr; // the request line
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonStartSync = nullptr;
    QLabel* LabelNoteInternet = nullptr;
    QPushButton* ButtonSyncFile = nullptr;
    TMoneyPanel* MoneyPanel1 = nullptr; // the mail line's panel
    QLabel* LabelNoteFile = nullptr;
    QLabel* LabelNoteAddress = nullptr;
    QLabel* LabelMail = nullptr;

    // Fills the day line and the request line from DaysWithoutSync and UserId and enables the
    // synchronisation buttons for the administrator only; runs when the dialog is shown.
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LabelMailMouseEnter();
    void LabelMailMouseLeave();
    void LabelMailMouseDown();

    bool handCursor_ = false;
};
