#pragma once
// The folder picker: a non-visual component that asks the user for a folder through the
// prompter (a folder dialog in the program, a scripted answer in tests).

#include <QFlags>
#include <QObject>
#include <QString>

// The options of the folder picker, in this element order. On this system the dialog only ever
// offers folders of the file system:
// - sRETURNONLYFSDIRS, sRETURNFSANCESTORS: the answer must be an existing folder (with
//   sBROWSEINCLUDEFILES also an existing file); any other answer counts as no choice;
// - sBROWSEINCLUDEFILES: see above;
// - sDONTGOBELOWDOMAIN, sSTATUSTEXT, sBROWSEFORCOMPUTER, sBROWSEFORPRINTER: accepted and ignored
//   (there are no network domains, computers or printers to browse, nor a status line).
enum TulFlag : unsigned {
    sRETURNONLYFSDIRS = 1u << 0,
    sDONTGOBELOWDOMAIN = 1u << 1,
    sSTATUSTEXT = 1u << 2,
    sRETURNFSANCESTORS = 1u << 3,
    sBROWSEFORCOMPUTER = 1u << 4,
    sBROWSEFORPRINTER = 1u << 5,
    sBROWSEINCLUDEFILES = 1u << 6,
};
Q_DECLARE_FLAGS(TulFlags, TulFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TulFlags)

// The browse flags of a set of options: the first four elements 0x1, 0x2, 0x4, 0x8, the last
// three 0x1000, 0x2000, 0x4000.
unsigned BrowseFlagsOf(TulFlags flags);

class TSelectDirDialog : public QObject {
    Q_OBJECT
public:
    explicit TSelectDirDialog(QObject* owner = nullptr);
    ~TSelectDirDialog() override;

    // The dialog's title.
    QString Caption;
    TulFlags ulFlags;

    // The folder chosen by the last Execute; empty when none was chosen.
    const QString& Directory() const { return directory_; }

    // Asks for a folder, starting with none preselected; true when one was chosen, which is
    // then Directory.
    bool Execute();

private:
    QString directory_;
};
