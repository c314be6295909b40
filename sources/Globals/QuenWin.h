#pragma once
// String routines in two twins: byte strings in the 8-bit code page (names ending in A,
// QByteArray) and UTF-16 wide strings (names ending in W, QString). Positions are 1-based,
// 0 means "not found"; an occurrence number N of 0 selects the last occurrence.

#include "Exception.h"

#include <QByteArray>
#include <QString>

class QuenWinExc : public Exception {
public:
    using Exception::Exception;
};

int PosA(const QByteArray& Sub, const QByteArray& S);
int PosW(const QString& Sub, const QString& S);

int PosNA(const QByteArray& Sub, const QByteArray& S, int N, int Offset, bool CaseSensitive);
int PosNW(const QString& Sub, const QString& S, int N, int Offset, bool CaseSensitive);

QByteArray StrBeforeA(const QByteArray& Sub, const QByteArray& S, int N, int Offset, bool CaseSensitive);
QString StrBeforeW(const QString& Sub, const QString& S, int N, int Offset, bool CaseSensitive);

QByteArray StrAfterA(const QByteArray& Sub, const QByteArray& S, int N, int Offset, bool CaseSensitive);
QString StrAfterW(const QString& Sub, const QString& S, int N, int Offset, bool CaseSensitive);

QByteArray StrTran(const QByteArray& S, const QByteArray& Old, const QByteArray& New, int StartN = 1,
                   int MaxCount = -1);
QString StrTran(const QString& S, const QString& Old, const QString& New, int StartN = 1, int MaxCount = -1);
QByteArray StrTranSpeedAnsi(const QByteArray& S, const QByteArray& Old, const QByteArray& New);

int SubStrCountA(const QByteArray& S, const QByteArray& Sub);
int CharCountA(const QByteArray& S, char C);

QByteArray ExtractWordA(const QByteArray& S, const QByteArray& Delims, int N);
QString ExtractWordW(const QString& S, const QString& Delims, int N);
int WordCountA(const QByteArray& S, const QByteArray& Delims);
QByteArray ExtractWordsA(const QByteArray& S, const QByteArray& Delims, int First, int Last);

QByteArray KeepCharsA(const QByteArray& Chars, const QByteArray& S);
QByteArray DeleteCharsA(const QByteArray& Chars, const QByteArray& S);
QString DeleteCharsW(const QString& Chars, const QString& S);
QByteArray ExtractCharRunA(const QByteArray& S, const QByteArray& Chars);

QByteArray PadLeftA(const QByteArray& S, char PadChar, int Width);
QString PadLeftW(const QString& S, QChar PadChar, int Width);
QByteArray TrimRightCharA(const QByteArray& S, char Ch);
QString TrimRightCharsW(const QString& S, const QString& Chars);
QByteArray DeleteStrA(const QByteArray& S, int Index, int Count);
QString DeleteStrW(const QString& S, int Index, int Count);

bool MatchesMaskW(const QString& Mask, const QString& S, bool CaseSensitive);
QByteArray UrlEncode(const QByteArray& S, bool SpaceAsPlus);
QString XmlLineBreaksW(const QString& S);
QString ExpandEnvStrW(const QString& S);

// The default delimiter set of the word routines (77 characters), wide and 8-bit.
const QString& DefaultDelimsW();
const QByteArray& DefaultDelimsA();

// Helpers of the word routines.
QByteArray NormalizeDelimsA(const QByteArray& S, const QByteArray& Delims);
int WordStartW(const QString& S, const QString& Delims, int N);
