#pragma once
// Protection of short secrets (remembered passwords) for the current operating-system user.
//
// The protected form is the text enciphered and authenticated (AES-256-GCM, a fresh random
// nonce each time) under a random key of the user's own, written as "uprot1:" followed by
// base64, so that it fits a text setting. The key is kept by the desktop's Secret Service;
// where none answers within a few seconds, in the file Corvane/userprotect.key of the user's
// data folder ($XDG_DATA_HOME), readable by the user only.

#include <QString>

namespace userprotect {

// The protected form of plain. Raises EInOutError when no key can be had at all (no Secret
// Service and the key file cannot be read or made).
QString Protect(const QString& plain);

// Recovers the text from its protected form. False, with plain left as it was, when stored
// is not a protected form made under this user's key (an older value stored as typed, another
// user's value, a damaged one): the caller then uses stored unchanged.
bool Unprotect(const QString& stored, QString& plain);

// Whether stored has the protected form's shape: made by Protect, though perhaps under a key no
// longer at hand (the Secret Service locked or silent, the key file gone), as against a value
// stored as typed. Such a value is the ciphertext, never the text to use.
bool IsProtectedForm(const QString& stored);

} // namespace userprotect
