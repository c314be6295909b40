/*
 * Finds the rules file beside the program and adds it to fontconfig's current configuration, but
 * only after checking that it is a regular file and that the library initialises.
 */
#include "FontAliases.h"

#include "Paths.h"

#include <QFile>
#include <QFileInfo>

#include <fontconfig/fontconfig.h>

QString ProgramFontAliasesFile() {
    return platform::paths::ProgramFolder() + QStringLiteral("/fonts.conf");
}

bool LoadFontAliases(const QString& file) {
    if (!QFileInfo(file).isFile())
        return false;
    if (!FcInit())
        return false;
    const QByteArray path = QFile::encodeName(file);
    return FcConfigParseAndLoad(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path.constData()),
                                FcTrue) == FcTrue;
}
