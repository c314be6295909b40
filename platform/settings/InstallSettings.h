#pragma once
// Installation settings read from Corvane.ini in the program folder: the values that must
// not be built into the programs (the cipher's default key and IV, mail addresses, extra CA
// file, certificate store folder, network time-outs, folders).

#include "Exception.h"

#include <QMap>
#include <QString>

namespace platform {

class EInstallSettings : public Exception {
public:
    using Exception::Exception;
};

class InstallSettings {
public:
    // The settings of the program folder's Corvane.ini, read once and kept.
    static const InstallSettings& Instance();
    // Drops the kept settings so that the next Instance() reads the file again (tests, tools).
    static void Reload();

    // The value of key in section, or def when the file or the key is missing.
    QString Value(const QString& section, const QString& key, const QString& def = QString()) const;
    // The value of key in section; raises EInstallSettings naming the file when it is missing or empty.
    QString Required(const QString& section, const QString& key) const;
    bool Has(const QString& section, const QString& key) const;

    // Reads an INI file: [Section] lines and key=value lines; ';' and '#' start comments.
    static InstallSettings FromFile(const QString& path);
    QString FilePath() const { return path_; }

private:
    QString path_;
    QMap<QString, QString> values_; // "section/key" (lower-cased) -> value
};

} // namespace platform
