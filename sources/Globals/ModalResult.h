#pragma once
// The results with which the program's modal dialogs close (QDialog::done values).

constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrYes = 6;
constexpr int mrNo = 7;
