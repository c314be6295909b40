/*
 * Builds the helpers the grid tests share: the application object, simulated typing of any
 * character, UTF-16LE encoding, and a memory data set of numbered conclusion rows whose cursor
 * moves are counted in Scrolls. App() has to run before any widget is made, which fixtures get by
 * inheriting WithApp.
 */
#include "GridFixture.h"
#include "TestApplication.h"

#include "DBPalvaro.h"

#include <QKeyEvent>
#include <QTest>

namespace gridtest {

QApplication& App() {
    return qvtest::TestApplication<QApplication>("corvane-mhgrids-test");
}

void TypeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        // ASCII characters go through QTest key clicks; other characters have no key code, so a
        // press and a release carrying only the text are sent straight to the widget.
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &release);
    }
}

QByteArray Utf16Le(const QString& text) {
    QByteArray out;
    for (const QChar c : text) {
        // The low byte comes first, then the high byte: 'A' (0x0041) gives 41 00. Each UTF-16 unit
        // is written as it stands, so a surrogate pair gives four bytes.
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

Conclusions::Conclusions(int rows) {
    DataSet.Name = "cdsConclusions";
    DataSet.FieldDefs().Add("id", ftInteger);
    DataSet.FieldDefs().Add("name", ftString, 100);
    DataSet.FieldDefs().Add("note", ftBlob);
    DataSet.FieldDefs().Add("plain", ftBlob);
    DataSet.CreateDataSet();
    for (int i = 1; i <= rows; ++i) {
        DataSet.Append();
        DataSet.FieldByName("id")->SetAsInteger(i);
        DataSet.FieldByName("name")->SetAsString(QString("name %1").arg(i));
        // The note BLOB is written as wide text through SetBlobFromWide, while plain holds UTF-8
        // bytes.
        SetBlobFromWide(QString("note %1").arg(i), DataSet.FieldByName("note"));
        DataSet.FieldByName("plain")->SetAsBytes(QString("plain %1").arg(i).toUtf8());
        DataSet.Post();
    }
    // The cursor goes back to record 1 before the AfterScroll hook is set, so filling the rows
    // leaves Scrolls at 0.
    DataSet.First();
    DataSet.AfterScroll = [this](TDataSet&) { ++Scrolls; };
}

void Conclusions::SetNote(int recNo, const QString& text) {
    // The current record is restored at the end, so callers keep their cursor; each SetRecNo may
    // still fire AfterScroll and raise Scrolls.
    const int back = DataSet.RecNo();
    DataSet.SetRecNo(recNo);
    DataSet.Edit();
    SetBlobFromWide(text, DataSet.FieldByName("note"));
    DataSet.Post();
    DataSet.SetRecNo(back);
}

} // namespace gridtest
