#pragma once
// The users file data/k.cod and the first administrator of a fresh workstation. The reading and
// writing of the file are the data module's methods TDM::LoadCdsFromDisc and TDM::SaveCdsToDisc.
//
// The users dataset cdsK holds id (auto-increment), UserName (wide text, 64) and Password (BLOB,
// 64). Password holds the stored form of a password: the 32 upper-case hexadecimal digits of the
// MD5 digest of its Windows-1251 bytes, as ASCII bytes (PasswordHash of MD5Digest.h).

#include <QString>
#include <functional>

// DataFolder()/k.cod.
QString UsersFilePath();

// Asks for the first administrator's password: puts the two entries into password and repeat and
// returns true, or returns false when the user leaves without giving one.
using TFirstAdminPrompt = std::function<bool(QString& password, QString& repeat)>;
// Registers the prompt CreateFirstAdmin asks: the workstation registers its dialog at start-up,
// tests their own answers. An empty prompt registers none.
void SetFirstAdminPrompt(TFirstAdminPrompt prompt);

// Why the two entries cannot be the administrator's password (empty, not equal, or holding a
// character that has no Windows-1251 byte); empty when they can.
QString CheckFirstAdminPassword(const QString& password, const QString& repeat);

// Why name cannot be a user's name: it holds a character that the XML of the users file cannot
// carry (a control character, U+FFFE, U+FFFF or half of a surrogate pair), so that the file
// could not be read again; empty when it can.
QString CheckUserNameCharacters(const QString& name);

// Creates the first administrator in the open, empty users dataset of DM: asks the registered
// prompt for the password until two equal entries are given, appends the row FirstAdminName with
// id 1 and the stored form of the password, saves the dataset (TDM::Save), writes the event of a
// created account and the users file, and clears LoginRequired. The dataset is left on the new
// row. Returns false when the user left the prompt or the account could not be made, also for
// want of a prompt (logged); start-up then ends.
bool CreateFirstAdmin();
