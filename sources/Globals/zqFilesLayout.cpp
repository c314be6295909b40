// The layout store of forms and grids: one XML file of the positions and sizes of forms and of
// their controls, and of the order and widths of grid columns.

#include "zqFiles.h"

#include "Paths.h"
#include "QuenWin.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QList>
#include <QTableView>
#include <QTreeView>
#include <QVariant>
#include <QWidget>

#include <cstring>
#include <pugixml.hpp>

namespace {

const char kLayoutFileName[] = "StorageCorvane.xml";
const char kRootTag[] = "ParamsOfForms";

// --- Controls and their names -------------------------------------------------------------

QString StripNamespace(QString name) {
    const qsizetype colons = name.lastIndexOf(QStringLiteral("::"));
    return colons >= 0 ? name.mid(colons + 2) : name;
}

// An XML element name made of ASCII letters, digits, '_', '-' and '.', not starting with a digit,
// '-' or '.'.
bool IsPlainXmlName(const QString& s) {
    if (s.isEmpty())
        return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
        const bool more = (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
        if (!letter && (i == 0 || !more))
            return false;
    }
    return true;
}

QString OwnClassName(const QWidget* w) {
    return StripNamespace(QString::fromLatin1(w->metaObject()->className()));
}

// The class name a control is stored under: the one its form gives it, else its own.
QString LayoutClassName(const QWidget* w) {
    const QString given = StripNamespace(w->property(kLayoutClassNameProperty).toString().trimmed());
    if (IsPlainXmlName(given))
        return given;
    const QString own = OwnClassName(w);
    return IsPlainXmlName(own) ? own : QStringLiteral("TControl");
}

bool IsToolbarClass(const QString& name) {
    return name == QLatin1String("QToolBar") || name == QLatin1String("QToolButton") ||
           name == QLatin1String("TToolBar") || name == QLatin1String("TTntToolBar") ||
           name == QLatin1String("TToolButton");
}

// Toolbars and tool buttons, and their descendants, are never stored.
bool IsToolbar(const QWidget* w) {
    if (IsToolbarClass(StripNamespace(w->property(kLayoutClassNameProperty).toString().trimmed())))
        return true;
    for (const QMetaObject* mo = w->metaObject(); mo; mo = mo->superClass()) {
        if (IsToolbarClass(StripNamespace(QString::fromLatin1(mo->className()))))
            return true;
    }
    return false;
}

// A widget that stands for a component: it has a name, and not one of Qt's own parts.
bool IsComponent(const QWidget* w) {
    const QString name = w->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

bool IsEmbeddedForm(const QWidget* w) {
    return w->property(kLayoutFormProperty).toBool();
}

// The controls on w, depth first in the order of the children: every named widget. Windows are
// forms of their own; what lies on a toolbar is nothing, and what lies on an embedded form is
// that form's own.
void CollectOwned(const QWidget* w, QList<QWidget*>& out) {
    for (QObject* o : w->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (!child || child->isWindow())
            continue;
        if (IsComponent(child))
            out.append(child);
        if (!IsToolbar(child) && !IsEmbeddedForm(child))
            CollectOwned(child, out);
    }
}

// The controls that a form owns; a control that is no form owns none.
QList<QWidget*> OwnedControls(const QWidget* w, bool isForm) {
    QList<QWidget*> out;
    if (isForm)
        CollectOwned(w, out);
    return out;
}

// --- Reading attributes -------------------------------------------------------------------

QString AttrText(const pugi::xml_attribute& a) {
    return QString::fromUtf8(a.value());
}

// The attribute as a decimal integer; false when it is missing, empty or not a number.
bool ReadInt(const pugi::xml_node& e, const char* name, int& out) {
    const pugi::xml_attribute a = e.attribute(name);
    if (!a)
        return false;
    bool ok = false;
    const int v = AttrText(a).trimmed().toInt(&ok, 10);
    if (!ok)
        return false;
    out = v;
    return true;
}

bool ReadWhole(const pugi::xml_node& e, const char* name, int& out) {
    return ReadInt(e, name, out) && out >= 0;
}

// --- Grids --------------------------------------------------------------------------------

// The header whose sections are the columns of a string grid or a list view; null for other
// controls.
QHeaderView* ColumnHeader(QWidget* w) {
    if (auto* table = qobject_cast<QTableView*>(w))
        return table->horizontalHeader();
    if (auto* tree = qobject_cast<QTreeView*>(w))
        return tree->header();
    return nullptr;
}

void AppendCol(pugi::xml_node& e, int width, int index) {
    pugi::xml_node col = e.append_child("Col");
    col.append_attribute("Width") = width;
    col.append_attribute("Index") = index;
}

void SaveColumns(QWidget* w, pugi::xml_node& e) {
    if (auto* grid = dynamic_cast<ILayoutDBGrid*>(w)) {
        const int n = grid->LayoutColumnCount();
        for (int i = 0; i < n; ++i) {
            pugi::xml_node col = e.append_child("Col");
            col.append_attribute("Width") = grid->LayoutColumnWidth(i);
            col.append_attribute("FieldName") = grid->LayoutColumnFieldName(i).toUtf8().constData();
            col.append_attribute("Index") = i;
        }
        return;
    }
    if (auto* panels = dynamic_cast<ILayoutPanelGrid*>(w)) {
        const int cols = panels->LayoutColCount();
        for (int i = 0; i < cols; ++i)
            AppendCol(e, panels->LayoutPanelWidth(), i);
        const int rows = panels->LayoutRowCount();
        for (int i = 0; i < rows; ++i) {
            pugi::xml_node row = e.append_child("Row");
            row.append_attribute("Height") = panels->LayoutPanelHeight();
            row.append_attribute("Index") = i;
        }
        return;
    }
    if (QHeaderView* header = ColumnHeader(w)) {
        const int n = header->count();
        for (int i = 0; i < n; ++i)
            AppendCol(e, header->sectionSize(header->logicalIndex(i)), i);
    }
}

// One Col element: width, index (and for a data-aware grid the field name) already read.
void RestoreCol(QWidget* w, const pugi::xml_node& x, int width, int index) {
    if (auto* grid = dynamic_cast<ILayoutDBGrid*>(w)) {
        const int n = grid->LayoutColumnCount();
        // The stored column is looked for from its stored place onwards and moved there; the
        // places before it are already rebuilt by the elements before this one.
        if (const pugi::xml_attribute field = x.attribute("FieldName")) {
            const QString name = AttrText(field);
            for (int i = index; i < n; ++i) {
                if (grid->LayoutColumnFieldName(i) == name) {
                    if (i != index)
                        grid->MoveLayoutColumn(i, index);
                    break;
                }
            }
        }
        if (index < n && grid->LayoutColumnVisible(index))
            grid->SetLayoutColumnWidth(index, width);
        return;
    }
    if (auto* panels = dynamic_cast<ILayoutPanelGrid*>(w)) {
        panels->SetLayoutPanelWidth(width);
        return;
    }
    if (QHeaderView* header = ColumnHeader(w)) {
        if (index >= header->count())
            return;
        const int logical = header->logicalIndex(index);
        // A hidden column keeps its width for when it is shown again.
        if (!header->isSectionHidden(logical))
            header->resizeSection(logical, width);
    }
}

void RestoreRow(QWidget* w, int height) {
    if (auto* panels = dynamic_cast<ILayoutPanelGrid*>(w))
        panels->SetLayoutPanelHeight(height);
}

// --- Saving and restoring one control -----------------------------------------------------

void SaveComponentParams(QWidget* c, pugi::xml_node p, bool isForm) {
    const QByteArray name = c->objectName().toUtf8();

    // The control's previous element goes; a new one is appended in its place at the end.
    for (pugi::xml_node child = p.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const pugi::xml_attribute a = child.attribute("Name");
        if (a && name == a.value()) {
            p.remove_child(child);
            break;
        }
    }
    if (IsToolbar(c))
        return;

    pugi::xml_node e = p.append_child(LayoutClassName(c).toUtf8().constData());
    if (!e)
        return;
    pugi::xml_attribute nameAttr = e.append_attribute("Name");
    if (!nameAttr || !nameAttr.set_value(name.constData())) {
        // Without an element of its own the control's children have nowhere to go; the walk
        // goes on with the caller's next control.
        p.remove_child(e);
        return;
    }
    // What is written before a failure stays.
    try {
        e.append_attribute("Height") = c->height();
        e.append_attribute("Left") = c->x();
        e.append_attribute("Top") = c->y();
        e.append_attribute("Width") = c->width();
        SaveColumns(c, e);
    } catch (...) {
    }
    for (QWidget* child : OwnedControls(c, isForm))
        SaveComponentParams(child, e, IsEmbeddedForm(child));
}

void RestoreBounds(QWidget* c, const pugi::xml_node& e) {
    int v = 0;
    try {
        if (ReadInt(e, "Height", v) && v != 0)
            c->resize(c->width(), v);
    } catch (...) {
    }
    try {
        if (ReadInt(e, "Left", v) && v != 0)
            c->move(v, c->y());
    } catch (...) {
    }
    try {
        if (ReadInt(e, "Top", v) && v != 0)
            c->move(c->x(), v);
    } catch (...) {
    }
    try {
        if (ReadInt(e, "Width", v) && v != 0)
            c->resize(v, c->height());
    } catch (...) {
    }
}

void RestoreComponentParams(QWidget* c, const pugi::xml_node& e, bool isForm) {
    try {
        if (!c || !e || IsToolbar(c))
            return;
        RestoreBounds(c, e);
        for (pugi::xml_node x = e.first_child(); x; x = x.next_sibling()) {
            if (x.type() != pugi::node_element)
                continue;
            try {
                const char* tag = x.name();
                if (std::strcmp(tag, "Col") == 0) {
                    int width = 0, index = 0;
                    if (ReadWhole(x, "Width", width) && ReadWhole(x, "Index", index))
                        RestoreCol(c, x, width, index);
                } else if (std::strcmp(tag, "Row") == 0) {
                    int height = 0, index = 0;
                    if (ReadWhole(x, "Height", height) && ReadWhole(x, "Index", index))
                        RestoreRow(c, height);
                } else if (const pugi::xml_attribute a = x.attribute("Name")) {
                    const QString name = AttrText(a);
                    for (QWidget* child : OwnedControls(c, isForm)) {
                        if (child->objectName() == name) {
                            RestoreComponentParams(child, x, IsEmbeddedForm(child));
                            break;
                        }
                    }
                }
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

// --- The document -------------------------------------------------------------------------

void NewDocument(pugi::xml_document& doc) {
    doc.reset();
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    doc.append_child(kRootTag);
}

// Loads the document from the file; false (and an empty document) when the file is missing,
// unreadable or not an XML document with a root element.
bool LoadDocument(pugi::xml_document& doc, const QString& fileName) {
    doc.reset();
    if (fileName.isEmpty())
        return false;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    const pugi::xml_parse_result r = doc.load_buffer(data.constData(), static_cast<size_t>(data.size()),
                                                     pugi::parse_default | pugi::parse_declaration);
    if (!r || !doc.document_element()) {
        doc.reset();
        return false;
    }
    return true;
}

struct ByteArrayWriter : pugi::xml_writer {
    QByteArray& out;
    explicit ByteArrayWriter(QByteArray& o) : out(o) {}
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    }
};

QByteArray SaveDocument(pugi::xml_document& doc) {
    // The text is written as UTF-8 whatever a loaded declaration said.
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_declaration) {
            if (pugi::xml_attribute enc = n.attribute("encoding"))
                enc.set_value("UTF-8");
            break;
        }
    }
    QByteArray out;
    ByteArrayWriter writer(out);
    doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
    return out;
}

QString CommonLayoutFileName() {
    const QString folder = QFile::decodeName(GetSpecialFolder(35));
    if (folder.isEmpty())
        return QString();
    return PathJoinW(folder, QString::fromLatin1(kLayoutFileName));
}

} // namespace

QString UserLayoutFileName() {
    return PathJoinW(platform::paths::UserConfigFolder(), QString::fromLatin1(kLayoutFileName));
}

QString LayoutFileNameToLoad() {
    const QString user = UserLayoutFileName();
    if (FileExistsW(user))
        return user;
    return CommonLayoutFileName();
}

void LoadFormParams(QWidget* Form, const QString& FileName) {
    if (!Form)
        return;
    try {
        pugi::xml_document doc;
        if (!LoadDocument(doc, ExpandEnvStrW(FileName)))
            return; // an empty layout: the form keeps its design bounds
        const QByteArray name = Form->objectName().toUtf8();
        for (pugi::xml_node child = doc.document_element().first_child(); child;
             child = child.next_sibling()) {
            if (child.type() != pugi::node_element)
                continue;
            const pugi::xml_attribute a = child.attribute("Name");
            if (a && name == a.value()) {
                RestoreComponentParams(Form, child, true);
                break;
            }
        }
    } catch (...) {
    }
}

void SaveFormParams(QWidget* Form, const QString& FileName) {
    if (!Form)
        return;
    const QString fileName = ExpandEnvStrW(FileName);
    pugi::xml_document doc;
    if (!LoadDocument(doc, fileName))
        NewDocument(doc);
    SaveComponentParams(Form, doc.document_element(), true);
    const QByteArray data = SaveDocument(doc);
    // The user's configuration folder need not exist yet on a first start.
    if (!fileName.isEmpty()) {
        const QString folder = QFileInfo(fileName).absolutePath();
        if (!folder.isEmpty())
            QDir().mkpath(folder);
    }
    WriteFileAtomicW(fileName, data);
}
