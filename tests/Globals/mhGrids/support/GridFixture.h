#pragma once
// Shared pieces of the grid and memo tests: the application object, a small memory data set of
// conclusions with wide BLOB texts, and byte helpers.

#include "ClientDataSet.h"
#include "DataSource.h"

#include <QApplication>
#include <QWidget>
#include <QByteArray>
#include <QString>
#include <memory>

namespace gridtest {

QApplication& App();

// A base that makes the application object before the widgets of a fixture.
struct WithApp {
    WithApp() { App(); }
};

// Types text into widget key by key (characters outside ASCII too).
void TypeText(QWidget* widget, const QString& text);

// The UTF-16LE bytes of text (as the database keeps wide texts).
QByteArray Utf16Le(const QString& text);

// A memory data set: id (integer), name (8-bit string), note (BLOB of UTF-16LE text),
// plain (BLOB of 8-bit text), with rows rows: name "name <i>", note "note <i>", plain "plain <i>".
// AfterScroll counts into Scrolls.
struct Conclusions {
    explicit Conclusions(int rows = 5);
    TClientDataSet DataSet;
    TDataSource Source{&DataSet};
    int Scrolls = 0;
    // Sets a field of record number recNo (1-based) and posts; the cursor returns.
    void SetNote(int recNo, const QString& text);
};

} // namespace gridtest
