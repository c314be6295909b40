#pragma once
// The question before a conclusion is printed onto its numbered blank: has the user put the
// blank with that number into the printer? Closes with mrYes ("Да") or mrNo ("Нет").

#include "ModalResult.h"

#include <QDialog>

class QLabel;
class QPushButton;

class TFormDlgPaper : public QDialog {
    Q_OBJECT
public:
    // A tool window without border icons, 580 x 171 pixels, centred on owner (the main window);
    // the first panel reads "Вы приготовили для печати бланк", the second is the caller's.
    explicit TFormDlgPaper(QWidget* owner = nullptr);

    QLabel* Panel1 = nullptr;
    QLabel* Panel2 = nullptr;
    QPushButton* ButtonYes = nullptr; // mrYes
    QPushButton* ButtonNo = nullptr;  // mrNo
};
