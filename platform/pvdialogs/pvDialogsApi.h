#pragma once
// The C interface of the makers' dialog library libpvDialogs.so: four routines exported under
// their own names, loaded at run time by the programs.
//
// Texts are UTF-16, zero-terminated (a null pointer reads as an empty text). A text the dialog
// may change is a caller's buffer with its capacity in UTF-16 units: on entry it holds the text
// to offer (zero-terminated within the capacity); on confirmation the dialog writes the new text
// into it, zero-terminated, never more than capacity - 1 units (input fields refuse longer text;
// a longer text is cut without splitting a surrogate pair). On cancel the buffer is left as it
// was. A null buffer or a capacity below 1 is offered as empty and never written.
//
// Each routine runs its dialog modally on the calling thread, which must be the thread of the
// running QApplication, and returns 1 when the user confirmed and 0 otherwise. "application" is
// the caller's application object, passed through opaquely; it may be null.
//
// For tests the dialogs can answer from a script instead of showing themselves: see
// PVDIALOGS_SCRIPT_VARIABLE and PVDIALOGS_RECORD_VARIABLE below.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Environment variable naming a file of JSON lines, one answer per call, consumed from the top
// (the file is rewritten without the line it gave), for example
//   {"routine":"ShowDlgLogin","result":1,"name":"Иванов","password":"secret"}
//   {"routine":"ShowDlgComment","result":1,"comment":"текст"}
//   {"routine":"ShowDlgKelLogin","result":1,"login":"a","password":"b","owner":"c","number":"12"}
//   {"routine":"ShowDlgAbout","result":1}
// Fields left out keep the offered texts. When the variable is set and the next line is missing,
// unreadable or names another routine, the call returns 0 and is recorded as unexpected.
#define PVDIALOGS_SCRIPT_VARIABLE "CORVANE_PVDIALOGS_SCRIPT"
// Environment variable naming a file to which every call appends one JSON line: the routine, the
// texts it was given (never a password) and its result; "unexpected":true for a call the script
// could not answer.
#define PVDIALOGS_RECORD_VARIABLE "CORVANE_PVDIALOGS_RECORD"

#define PVDIALOGS_SHOW_DLG_LOGIN "ShowDlgLogin"
#define PVDIALOGS_SHOW_DLG_COMMENT "ShowDlgComment"
#define PVDIALOGS_SHOW_DLG_KEL_LOGIN "ShowDlgKelLogin"
#define PVDIALOGS_SHOW_DLG_ABOUT "ShowDlgAbout"

// Log-on: the user picks or types a name from userNames and types the password. A password mask
// of 0 shows the password as typed.
typedef int32_t (*ShowDlgLoginProc)(void* application, const char16_t* const* userNames, int32_t userCount,
                                    char16_t* name, int32_t nameCapacity, char16_t* password,
                                    int32_t passwordCapacity, const char16_t* title, const char16_t* prompt,
                                    const char16_t* nameLabel, const char16_t* passwordLabel,
                                    const char16_t* okCaption, const char16_t* cancelCaption,
                                    char16_t passwordMask);

// A comment for a status change, offered for editing. mode is passed through; callers pass 1.
typedef int32_t (*ShowDlgCommentProc)(char16_t* comment, int32_t commentCapacity, const char16_t* caption,
                                      const char16_t* prompt, const char16_t* okCaption,
                                      const char16_t* cancelCaption, int32_t mode);

// Log-on to the project server: login, password, the project owner's login and the project
// number.
typedef int32_t (*ShowDlgKelLoginProc)(char16_t* login, int32_t loginCapacity, char16_t* password,
                                       int32_t passwordCapacity, char16_t* ownerLogin, int32_t ownerCapacity,
                                       char16_t* projectNumber, int32_t numberCapacity,
                                       const char16_t* caption, const char16_t* prompt,
                                       const char16_t* loginLabel, const char16_t* passwordLabel,
                                       const char16_t* okCaption, const char16_t* cancelCaption,
                                       char16_t passwordMask, const char16_t* ownerLabel,
                                       const char16_t* numberLabel);

// The about box.
typedef int32_t (*ShowDlgAboutProc)(void* application, const char16_t* caption, const char16_t* description,
                                    const char16_t* version, const char16_t* support,
                                    const char16_t* okCaption);

#ifdef __cplusplus
}
#endif
