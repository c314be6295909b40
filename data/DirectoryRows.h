#pragma once
// The rows the directory pickers store and delete: the counterparties (Contragent) and the stock
// phrases (Phrase) of the data module. Each runs in one transaction of its own on the data
// module's connection; a failure is rolled back and raised (ESQLiteError and kin).

#include <QString>
#include <cstdint>

class TDM;

// Whether the pair is stored already: the first row equal to it holds exactly these texts. A
// directory that cannot be read counts as one without the pair; the work query is left closed.
bool ContragentStored(TDM& dm, const QString& name, const QString& address);
// Stores the pair once: an equal pair goes first, both steps or neither.
void SaveContragent(TDM& dm, const QString& name, const QString& address);
// Deletes the current counterparty of dm.ASQContragent (every row equal to it); nothing when the
// list is closed or empty.
void DeleteCurrentContragent(TDM& dm);
// Deletes the current phrase of dm.ASQPhrase under type; nothing when the list is closed or empty.
void DeleteCurrentPhrase(TDM& dm, int32_t type);

// The fills of the directories from the conclusions of dm.ASQM (the main window's list), walked
// from its first row: each conclusion adds its part in a transaction of its own; a failure is
// logged under place and the next conclusion goes on. The directory is reopened afterwards; a
// failure outside the conclusions' transactions is logged under place too. Nothing is raised.
//
// FillContragentsFromList: declarant and address of each conclusion, once per pair.
void FillContragentsFromList(TDM& dm, const QString& place);
// FillGoodsPhrasesFromList: the goods descriptions of each conclusion as phrases of type 8, once
// each; a conclusion without goods opens no transaction.
void FillGoodsPhrasesFromList(TDM& dm, const QString& place);
