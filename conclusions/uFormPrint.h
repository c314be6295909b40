#pragma once
// The printing page: the current conclusion sent to the printer as a copy on plain paper, as
// the original onto its numbered blank, or as an imprint into a blank filled earlier; the
// printer, the number of copies and the two blank offsets kept in the settings.

#include <QWidget>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TMainServices;

// The up-down of an edit: a position within a range, shown as the edit's text.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    TUpDown(QLineEdit* associate, QWidget* parent = nullptr);
    void SetRange(int min, int max);
    int Min() const { return min_; }
    int Max() const { return max_; }
    // The position within the range; the edit's text becomes its decimal text.
    void SetPosition(int position);
    int Position() const;
    void StepBy(int steps);

private:
    QLineEdit* associate_;
    int min_ = 0;
    int max_ = 100;
};

class TfFormPrint : public QWidget {
    Q_OBJECT
public:
    explicit TfFormPrint(QWidget* parent = nullptr);
    ~TfFormPrint() override;

    // The largest blank offset in either direction, in millimetres.
    static constexpr int MaxBlankOffset = 40;

    // ---- components ----
    QGroupBox* gbDoc = nullptr;
    QToolButton* sbCert = nullptr;     // original on the numbered blank (mode 1)
    QLabel* iCert = nullptr;           // its image; a click does the same
    QToolButton* sbCertCopy = nullptr; // copy on plain paper (mode 0)
    QToolButton* sbVirt = nullptr;     // imprint into a filled blank (mode 2)
    QGroupBox* gbPrint = nullptr;
    QLabel* lHelp = nullptr;
    QLabel* lCopies = nullptr;
    QLineEdit* eCopies = nullptr;
    TUpDown* udCopies = nullptr;
    QPushButton* bPrint = nullptr;
    QGroupBox* gbPrinter = nullptr;
    QComboBox* cbPrinters = nullptr;
    QPushButton* bPrinterProps = nullptr;
    QGroupBox* gbOffset = nullptr;
    QLabel* lTop = nullptr;
    QLineEdit* eTop = nullptr;
    TUpDown* udTop = nullptr;
    QLabel* lLeft = nullptr;
    QLineEdit* eLeft = nullptr;
    TUpDown* udLeft = nullptr;
    QPushButton* BitBtnClose = nullptr;

    // The right to print the original or the imprint.
    bool PrintRight = false;

    // ---- handlers ----
    void FormCreate();
    void FormShow();
    void FormHide();
    // fromImage: the click came from iCert, which presses no button by itself.
    void sbCertClick(bool fromImage = false);
    void sbCertCopyClick();
    void sbVirtClick();
    void bPrintClick();
    void eCopiesChange();
    void cbPrintersChange(int index);
    void bPrinterPropsClick();
    void eTopChange(QLineEdit* edit);
    void BitBtnCloseClick();
    void EnableCopyes(bool enabled);
    void EnableCert(bool enabled);
    void EnableVirt(bool enabled);

    // The mode of the pressed mode button: 0 copy, 1 original, 2 imprint.
    int PrintMode() const;
    // After every print: the rights from OriginalPrintable and the mode buttons up to date.
    void UpdatePrintRights();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Presses button (down and bold), the other two in normal type.
    void Press(QToolButton* button);
    void ModeClick(QToolButton* button, bool pressesItself);
    // The printer list is not empty: only then can a job be sent.
    bool HasPrinters() const;
    void ReadOffsets();

    bool loading_ = false;
};

// The printing page of the program (nullptr until it is made).
extern TfFormPrint* fFormPrint;
// Makes the printing page with the main window's page box as parent when it does not exist.
TfFormPrint* EnsureFormPrint(TMainServices& main);
