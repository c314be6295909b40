#pragma once
// The administrator's settings page, embedded in the main window's page box: the chamber and
// workstation numbers, and three groups of workstation-wide settings (user "COMMON_USER"), each
// saved by its own button: the range of serial numbers this workstation may give, the archive
// folder with the automatic archive copies, and the automatic proposal of the next blank number.
//
// In blocked mode the page can be looked at, but its three save actions are off.

#include <QWidget>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class TMainServices;

class TfFormOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfFormOptions(QWidget* parent = nullptr);
    ~TfFormOptions() override;

    // "Диапазон допустимых номеров": six-digit masked edits.
    QGroupBox* GroupBoxReferenceNumber = nullptr;
    QLineEdit* EditReferenceMin = nullptr;
    QLineEdit* EditReferenceMax = nullptr;
    QPushButton* ButtonReferenceOk = nullptr;
    QPushButton* ButtonReferenceCancel = nullptr;
    // "Архив".
    QGroupBox* GroupBoxBackup = nullptr;
    QLineEdit* EditArchPath = nullptr;
    QPushButton* ButtonFolder = nullptr;
    QCheckBox* CheckBoxBegin = nullptr;
    QCheckBox* CheckBoxEnd = nullptr;
    QPushButton* ButtonArchSave = nullptr;
    // The chamber and workstation numbers (read-only).
    QGroupBox* GroupBoxShow = nullptr;
    QLabel* StaticTextVrkNum = nullptr;
    QLabel* StaticTextArmNum = nullptr;
    // "Дополнительные параметры".
    QGroupBox* GroupBoxFlags = nullptr;
    QCheckBox* CheckBoxAutoCertNumber = nullptr;
    QPushButton* ButtonSaveFlags = nullptr;

    QAction* ActionReferenceOk = nullptr;
    QAction* ActionReferenceCancel = nullptr;
    QAction* ActionFolder = nullptr;
    QAction* ActionArchSave = nullptr;
    QAction* ActionSaveFlags = nullptr;

public slots:
    // Every time the page is shown: the help line, the numbers and the stored settings; the
    // save actions are off in blocked mode.
    void TntFormShow();
    // At most one automatic archive moment: checking one box unchecks the other.
    void CheckBoxBeginClick();
    void CheckBoxEndClick();
    // A new range of serial numbers: six digits each, the minimum above 0 and not above the
    // maximum, and no number of the range used this year by a duplicate, an issued, an issued
    // in place or an annulled conclusion. Refusals are told and change nothing.
    void ActionReferenceOkExecute();
    // Both edits back to the range in force.
    void ActionReferenceCancelExecute();
    // The folder dialog; a chosen folder replaces the path's text (nothing is saved yet).
    void ActionFolderExecute();
    // ArjPath, ArjBegin, ArjEnd from the group's controls, all three or none.
    void ActionArchSaveExecute();
    // AutoCertNumber from its box.
    void ActionSaveFlagsExecute();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A settings write failed (the data module has logged why): the administrator is told.
    static void ReportNotSaved(const QString& text);
};

// The options page once made (nullptr before).
extern TfFormOptions* fFormOptions;

// The page as the main window makes it on the first run of aSettings.
QWidget* MakeFormOptionsPage(TMainServices& main);
