/*
 * Maps folder-picker options to browse bits, and asks the user for a folder through the current
 * prompter, checking the answer against the file system when the options require it.
 */
#include "SelectDirDialog.h"

#include "Prompter.h"

#include <QFileInfo>

unsigned BrowseFlagsOf(TulFlags flags) {
    static const unsigned kBits[7] = {0x1, 0x2, 0x4, 0x8, 0x1000, 0x2000, 0x4000};
    unsigned out = 0;
    // Bit i of flags turns on kBits[i]; for example, sRETURNONLYFSDIRS with sBROWSEINCLUDEFILES
    // (bits 0 and 6) gives 0x1 | 0x4000 = 0x4001.
    for (int i = 0; i < 7; ++i) {
        if (flags.testFlag(static_cast<TulFlag>(1u << i)))
            out |= kBits[i];
    }
    return out;
}

TSelectDirDialog::TSelectDirDialog(QObject* owner) : QObject(owner) {}

TSelectDirDialog::~TSelectDirDialog() = default;

bool TSelectDirDialog::Execute() {
    directory_.clear();
    const QString chosen = platform::CurrentPrompter().SelectFolder(Caption, QString());
    if (chosen.isEmpty())
        return false;
    if (ulFlags & (sRETURNONLYFSDIRS | sRETURNFSANCESTORS)) {
        const QFileInfo info(chosen);
        const bool inFileSystem = info.isDir() || (ulFlags.testFlag(sBROWSEINCLUDEFILES) && info.isFile());
        if (!inFileSystem)
            return false;
    }
    directory_ = chosen;
    return true;
}
