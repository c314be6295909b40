#pragma once
// The independent reader of the packet tests: Python's xml.etree parses the XML text, and its
// tree comes back as JSON. Also the application object the page needs.

#include <QApplication>
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace qvtest {

// The one application object of the test program (offscreen).
QApplication& App();

// One element as the reader saw it.
struct TXmlNode {
    QString tag;
    QList<QPair<QString, QString>> attrs; // in document order
    QString text;                         // character data directly inside the element
    QList<TXmlNode> children;

    QStringList AttrNames() const;
    // The value of the attribute; nullopt when it is missing.
    std::optional<QString> Attr(const QString& name) const;
    // The children with that tag, in order.
    QList<TXmlNode> Children(const QString& tag) const;
};

// Parses xml with Python's parser. ok is false (and error holds the parser's message) when
// the reader refused the text.
struct TXmlReadResult {
    bool ok = false;
    QString error;
    TXmlNode root;
};
TXmlReadResult ReadXml(const QByteArray& xml);

} // namespace qvtest
