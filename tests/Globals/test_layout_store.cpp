// The layout store of forms and grids: where the file is read from and written to, what the
// file holds (read back with Qt's own XML reader), and how a stored layout is applied.

#include "zqFiles.h"
#include "TestFiles.h"
#include "TestApplication.h"

#include "Paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QXmlStreamReader>
#include <memory>

namespace layouttest {

// A data-aware grid as the layout store sees it: columns bound to field names (the header
// labels), in the order the header shows them.
class TFakeDBGrid : public QTableView, public ILayoutDBGrid {
    Q_OBJECT
public:
    // Each field becomes one model column whose header label is that field name. Every column
    // starts 100 wide, the design width that the tests expect wherever a stored layout sets no
    // width.
    TFakeDBGrid(const QStringList& fields, QWidget* parent) : QTableView(parent) {
        model_.setColumnCount(fields.size());
        model_.setHorizontalHeaderLabels(fields);
        setModel(&model_);
        for (int i = 0; i < fields.size(); ++i)
            setColumnWidth(i, 100);
    }
    // Positions in this interface are visual positions, in the order the header shows them, not
    // model columns. The count of header sections equals the number of fields.
    int LayoutColumnCount() const override { return horizontalHeader()->count(); }
    // A position is mapped to its model column before the label is read. For example, after
    // moveSection(2, 0) on a, b, c, position 0 maps to model column 2 and yields "c".
    QString LayoutColumnFieldName(int position) const override {
        return model_.headerData(Logical(position), Qt::Horizontal).toString();
    }
    int LayoutColumnWidth(int position) const override {
        return horizontalHeader()->sectionSize(Logical(position));
    }
    bool LayoutColumnVisible(int position) const override {
        return !horizontalHeader()->isSectionHidden(Logical(position));
    }
    // The width goes to whichever column is shown at that position, so a stored width lands by
    // position after any moves made earlier.
    void SetLayoutColumnWidth(int position, int width) override {
        horizontalHeader()->resizeSection(Logical(position), width);
    }
    // moveSection already takes visual indices, so no mapping to model columns is needed here.
    void MoveLayoutColumn(int from, int to) override { horizontalHeader()->moveSection(from, to); }

    // The field names in the order shown, and the width of a field's column.
    QStringList Order() const {
        QStringList out;
        // The labels are collected by visual position, so the list shows the grid as the user sees
        // it, for example c, a, b after a stored order is applied.
        for (int i = 0; i < LayoutColumnCount(); ++i)
            out << LayoutColumnFieldName(i);
        return out;
    }
    // The search runs by visual position. It returns -1 when no column carries the field, so a
    // missing field fails the comparison instead of matching a real width.
    int WidthOf(const QString& field) const {
        for (int i = 0; i < LayoutColumnCount(); ++i) {
            if (LayoutColumnFieldName(i) == field)
                return LayoutColumnWidth(i);
        }
        return -1;
    }
    // Hiding goes by model column because hiding does not depend on the shown order. Every column
    // whose label equals the field is hidden or shown.
    void SetFieldHidden(const QString& field, bool hidden) {
        for (int i = 0; i < model_.columnCount(); ++i) {
            if (model_.headerData(i, Qt::Horizontal).toString() == field)
                horizontalHeader()->setSectionHidden(i, hidden);
        }
    }

private:
    // Maps a visual position to the model column shown there.
    int Logical(int position) const { return horizontalHeader()->logicalIndex(position); }
    // The grid owns this model and lends it to the view through setModel in the constructor.
    QStandardItemModel model_;
};

// A panel grid: one column of three panels of one size.
class TFakePanelGrid : public QWidget, public ILayoutPanelGrid {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // The panel grid has a fixed shape of one column and three rows. A save should therefore write
    // one Col and three Row entries, each carrying the same shared size.
    int LayoutColCount() const override { return 1; }
    int LayoutRowCount() const override { return 3; }
    // All panels share one width and one height, so every saved Col holds panelWidth and every Row
    // holds panelHeight.
    int LayoutPanelWidth() const override { return panelWidth; }
    int LayoutPanelHeight() const override { return panelHeight; }
    // The setters only store the value, so a test can read back directly what a load applied.
    void SetLayoutPanelWidth(int width) override { panelWidth = width; }
    void SetLayoutPanelHeight(int height) override { panelHeight = height; }
    // The design sizes 300 and 72 are the values the first test expects to find in a saved file.
    int panelWidth = 300;
    int panelHeight = 72;
};

} // namespace layouttest

namespace {

using qvtest::ReadFile;
using qvtest::TestRoot;

using layouttest::TFakeDBGrid;
using layouttest::TFakePanelGrid;

// Called in every SetUp, so an application object exists before any widget is created.
QApplication& App() {
    return qvtest::TestApplication<QApplication>("corvane-test");
}

// Parent folders are created first because the user's configuration folder does not exist at the
// start of a test.
void WriteBytes(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // Truncate replaces earlier contents completely. A failed ASSERT ends only this helper, not
    // the calling test.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    // A short write fails here, so a test never reads a half-written layout.
    ASSERT_EQ(f.write(data), data.size());
}

// An element of the file as Qt's XML reader sees it.
struct Node {
    // The element name as written, for example TfTestForm or Col.
    QString tag;
    QList<QPair<QString, QString>> attrs; // in document order
    // Child elements in document order. Text and comments are not kept.
    QList<Node> children;

    // The first attribute with that name wins. An absent attribute yields the marker "<missing>",
    // so an expected value never matches a missing attribute by accident.
    QString Attr(const QString& name) const {
        for (const auto& a : attrs) {
            if (a.first == name)
                return a.second;
        }
        return QStringLiteral("<missing>");
    }
    // Used to check the order in which the store writes its attributes.
    QStringList AttrNames() const {
        QStringList out;
        for (const auto& a : attrs)
            out << a.first;
        return out;
    }
    // Only direct children are searched, and the first child with a matching Name is returned.
    // Callers assert on nullptr before they use the result.
    const Node* Named(const QString& name) const {
        for (const Node& c : children) {
            if (c.Attr(QStringLiteral("Name")) == name)
                return &c;
        }
        return nullptr;
    }
    // Direct children with that tag, in document order, so that Col and Row entries can be checked
    // by their place.
    QList<const Node*> Tagged(const QString& t) const {
        QList<const Node*> out;
        for (const Node& c : children) {
            if (c.tag == t)
                out << &c;
        }
        return out;
    }
    // Every Name attribute in this subtree.
    void Names(QStringList& out) const {
        // Elements without a Name are skipped, but their children are still visited.
        if (Attr(QStringLiteral("Name")) != QStringLiteral("<missing>"))
            out << Attr(QStringLiteral("Name"));
        for (const Node& c : children)
            c.Names(out);
    }
};

// The reader must stand on a start element. readNextStartElement returns false at this element's
// end tag, so each recursion consumes exactly one subtree and the loop then continues with the
// next sibling.
Node ReadElement(QXmlStreamReader& r) {
    Node n;
    n.tag = r.name().toString();
    for (const QXmlStreamAttribute& a : r.attributes())
        n.attrs.append({a.name().toString(), a.value().toString()});
    while (r.readNextStartElement())
        n.children.append(ReadElement(r));
    return n;
}

// Parses the whole file; a parse error fails the test.
Node ParseFile(const QString& path) {
    // ReadFile supplies the raw bytes, so the file's own encoding declaration is what the reader
    // follows.
    QXmlStreamReader r(ReadFile(path));
    Node root;
    // An empty file, or one with no start element, leaves the root with an empty tag and no
    // children.
    if (r.readNextStartElement())
        root = ReadElement(r);
    // The rest of the file is read so that faults after the root element, such as unclosed tags,
    // still set the error flag.
    while (!r.atEnd())
        r.readNext();
    // This is EXPECT rather than ASSERT, so the test goes on with whatever part of the tree was
    // read.
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    return root;
}

// A form of known design: a panel at the top, a panel inside an unnamed container (which stands
// for no component), a data-aware grid, a string grid, a list view with columns, a panel grid
// and a toolbar with a named button. No layouts: the bounds are the controls' own.
struct TestForm {
    // The form owns every control through Qt parenting. Destroying the unique_ptr deletes all of
    // them, and the raw pointers below never own anything.
    std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
    QFrame* PanelTop = nullptr;
    QFrame* PanelInner = nullptr;
    TFakeDBGrid* Grid = nullptr;
    QTableWidget* StringGrid = nullptr;
    QTreeWidget* ListView = nullptr;
    TFakePanelGrid* PanelGrid = nullptr;
    QToolBar* ToolBar = nullptr;

    // The form name picks the form's element in the file. A second form named fOther shares the
    // file without touching this one, while the field list lets a test change the grid's columns.
    explicit TestForm(const QString& name = QStringLiteral("fTestForm"),
                      const QStringList& fields = {QStringLiteral("a"), QStringLiteral("b"),
                                                   QStringLiteral("c")}) {
        QWidget* f = form.get();
        f->setObjectName(name);
        // This property supplies the element tag, so the form is stored as TfTestForm. Controls
        // without it are stored under their Qt class name, such as QFrame.
        f->setProperty(kLayoutClassNameProperty, QStringLiteral("TfTestForm"));
        // These design bounds, 100, 80, 640 x 480, are what the tests compare against when a
        // stored layout should not apply.
        f->setGeometry(100, 80, 640, 480);

        PanelTop = new QFrame(f);
        PanelTop->setObjectName(QStringLiteral("PanelTop"));
        // Given a class name so the test can see TPanel as its tag, in contrast to PanelInner.
        PanelTop->setProperty(kLayoutClassNameProperty, QStringLiteral("TPanel"));
        PanelTop->setGeometry(0, 0, 640, 40);

        // The container has no object name. The test expects PanelInner directly under the form,
        // keeping its coordinates relative to this container.
        auto* container = new QWidget(f); // no name
        container->setGeometry(0, 40, 200, 200);
        PanelInner = new QFrame(container);
        PanelInner->setObjectName(QStringLiteral("PanelInner"));
        PanelInner->setGeometry(5, 6, 150, 120);

        Grid = new TFakeDBGrid(fields, f);
        Grid->setObjectName(QStringLiteral("mhDBGrid1"));
        Grid->setGeometry(200, 40, 400, 200);

        // Two rows by three columns of 80 each. Its saved Col entries carry only Width and Index,
        // with no FieldName.
        StringGrid = new QTableWidget(2, 3, f);
        StringGrid->setObjectName(QStringLiteral("sgStat"));
        StringGrid->setGeometry(0, 250, 300, 100);
        for (int i = 0; i < 3; ++i)
            StringGrid->setColumnWidth(i, 80);

        // Two columns, so two Col entries are expected for it.
        ListView = new QTreeWidget(f);
        ListView->setObjectName(QStringLiteral("lvFiles"));
        ListView->setColumnCount(2);
        ListView->setGeometry(300, 250, 300, 100);
        ListView->setColumnWidth(0, 90);
        ListView->setColumnWidth(1, 90);

        PanelGrid = new TFakePanelGrid(f);
        PanelGrid->setObjectName(QStringLiteral("dbcgData"));
        PanelGrid->setGeometry(0, 360, 320, 110);

        // The toolbar, the button placed on it and the frame parented to it are all expected to be
        // absent from a saved file.
        ToolBar = new QToolBar(f);
        ToolBar->setObjectName(QStringLiteral("ToolBar1"));
        // Created without a parent. addWidget hands it to the toolbar, which then owns it.
        auto* button = new QToolButton;
        button->setObjectName(QStringLiteral("tbSave"));
        ToolBar->addWidget(button);
        auto* inToolbar = new QFrame(ToolBar);
        inToolbar->setObjectName(QStringLiteral("PanelInToolbar"));
    }

    QWidget* Form() const { return form.get(); }
};

class LayoutStoreTest : public ::testing::Test {
protected:
    // The application is made first, because SetUp and the tests create widgets.
    void SetUp() override {
        App();
        ASSERT_TRUE(tmp_.isValid());
        // Both the value and whether the variable was set are kept, so TearDown can restore an
        // unset variable as unset rather than as empty.
        oldXdg_ = qgetenv("XDG_CONFIG_HOME");
        hadXdg_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        // The user's configuration folder does not exist yet, as on a first start.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp_.path() + QStringLiteral("/config")));
        // The program folder points inside the temporary folder, so whatever the common copy's
        // location depends on stays inside the test.
        platform::paths::SetProgramFolder(tmp_.path() + QStringLiteral("/prog"));
        // The expected user file, under the redirected configuration folder. The first test
        // compares it with UserLayoutFileName.
        userFile_ = tmp_.path() + QStringLiteral("/config/StorageCorvane.xml");
        // The common copy's path is taken from the same paths module the store uses, not written
        // out here.
        commonFile_ = platform::paths::CommonAppDataFolder() + QStringLiteral("/StorageCorvane.xml");
    }
    // The program folder and the environment are restored so that later tests start from the
    // machine's own settings.
    void TearDown() override {
        platform::paths::SetProgramFolder(QString());
        if (hadXdg_)
            qputenv("XDG_CONFIG_HOME", oldXdg_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    // Each test gets a fresh folder under the test root. QTemporaryDir removes it when the fixture
    // is destroyed.
    QTemporaryDir tmp_{TestRoot() + QStringLiteral("/layout-XXXXXX")};
    QString userFile_;
    QString commonFile_;
    QByteArray oldXdg_;
    bool hadXdg_ = false;
};

// The delivered default of the test form: the form, the panel inside the unnamed container,
// the grid with its columns stored as c, a, b, and an element for a control that no longer
// exists.
QByteArray DeliveredLayout() {
    // The grid is stored as TmhDBGrid and the panel as TFrame, yet both are applied to controls of
    // other classes, so matching goes by Name. fOther and PanelGone must simply be ignored by a
    // load of fTestForm.
    return QByteArray(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<ParamsOfForms>
  <TfOther Name="fOther" Height="11" Left="12" Top="13" Width="14"/>
  <TfTestForm Name="fTestForm" Height="500" Left="20" Top="30" Width="700">
    <TPanel Name="PanelGone" Height="1" Left="1" Top="1" Width="1"/>
    <TFrame Name="PanelInner" Height="99" Left="7" Top="8" Width="77"/>
    <TmhDBGrid Name="mhDBGrid1" Height="210" Left="201" Top="41" Width="401">
      <Col Width="71" FieldName="c" Index="0"/>
      <Col Width="52" FieldName="a" Index="1"/>
      <Col Width="63" FieldName="b" Index="2"/>
    </TmhDBGrid>
  </TfTestForm>
</ParamsOfForms>
)");
}

} // namespace

TEST_F(LayoutStoreTest, NoFileKeepsTheDesignAndTheFirstSaveWritesTheUserFile) {
    // Neither file may exist yet, or the expected choice of file to load would not hold.
    ASSERT_FALSE(QFile::exists(userFile_));
    ASSERT_FALSE(QFile::exists(commonFile_));
    EXPECT_EQ(UserLayoutFileName(), userFile_);
    // Before any save, the name to load is the common copy, even though that file is absent here.
    EXPECT_EQ(LayoutFileNameToLoad(), commonFile_);

    TestForm t;
    // Loading a missing file must leave every design value as it was.
    LoadFormParams(t.Form(), LayoutFileNameToLoad());
    EXPECT_EQ(t.Form()->geometry(), QRect(100, 80, 640, 480));
    EXPECT_EQ(t.PanelInner->geometry(), QRect(5, 6, 150, 120));
    EXPECT_EQ(t.Grid->Order(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(t.Grid->WidthOf("b"), 100);
    EXPECT_FALSE(QFile::exists(userFile_)) << "loading writes nothing";

    // After the first save the user's file exists, and from then on it is the one to load.
    SaveFormParams(t.Form(), UserLayoutFileName());
    ASSERT_TRUE(QFile::exists(userFile_));
    EXPECT_FALSE(QFile::exists(commonFile_)) << "the common copy is never written";
    EXPECT_EQ(LayoutFileNameToLoad(), userFile_);

    const QByteArray bytes = ReadFile(userFile_);
    // Checked on the raw bytes, because the XML reader does not report the declaration's exact
    // text.
    EXPECT_TRUE(bytes.startsWith(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"))
        << bytes.left(80).constData();

    const Node root = ParseFile(userFile_);
    EXPECT_EQ(root.tag, "ParamsOfForms");
    ASSERT_EQ(root.children.size(), 1);
    const Node& form = root.children[0];
    EXPECT_EQ(form.tag, "TfTestForm");
    // The form's attributes are written as Name followed by Height, Left, Top and Width, in that
    // order.
    EXPECT_EQ(form.AttrNames(), QStringList({"Name", "Height", "Left", "Top", "Width"}));
    EXPECT_EQ(form.Attr("Name"), "fTestForm");
    EXPECT_EQ(form.Attr("Height"), "480");
    EXPECT_EQ(form.Attr("Left"), "100");
    EXPECT_EQ(form.Attr("Top"), "80");
    EXPECT_EQ(form.Attr("Width"), "640");

    // Controls in the order of the form's children; the panel inside the unnamed container is
    // the form's own; the toolbar, its button and what lies on it are nowhere.
    QStringList controls;
    // The form's direct children, in the order they were written.
    for (const Node& c : form.children)
        controls << c.Attr("Name");
    EXPECT_EQ(controls,
              QStringList({"PanelTop", "PanelInner", "mhDBGrid1", "sgStat", "lvFiles", "dbcgData"}));
    QStringList all;
    root.Names(all);
    EXPECT_FALSE(all.contains("ToolBar1"));
    EXPECT_FALSE(all.contains("tbSave"));
    EXPECT_FALSE(all.contains("PanelInToolbar"));

    const Node* panel = form.Named("PanelTop");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->tag, "TPanel");
    const Node* inner = form.Named("PanelInner");
    ASSERT_TRUE(inner);
    // Without the class name property, the tag is the control's Qt class name.
    EXPECT_EQ(inner->tag, "QFrame");
    EXPECT_EQ(inner->Attr("Left"), "5");
    EXPECT_EQ(inner->Attr("Top"), "6");

    const Node* grid = form.Named("mhDBGrid1");
    ASSERT_TRUE(grid);
    // The metaobject name would be layouttest::TFakeDBGrid, but the tag must be TFakeDBGrid.
    EXPECT_EQ(grid->tag, "TFakeDBGrid") << "the class name without its namespace";
    const auto cols = grid->Tagged("Col");
    ASSERT_EQ(cols.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Index is the visual position, and every width is still the design value of 100.
        EXPECT_EQ(cols[i]->AttrNames(), QStringList({"Width", "FieldName", "Index"}));
        EXPECT_EQ(cols[i]->Attr("FieldName"), QStringList({"a", "b", "c"})[i]);
        EXPECT_EQ(cols[i]->Attr("Index"), QString::number(i));
        EXPECT_EQ(cols[i]->Attr("Width"), "100");
    }

    const Node* sg = form.Named("sgStat");
    ASSERT_TRUE(sg);
    const auto sgCols = sg->Tagged("Col");
    ASSERT_EQ(sgCols.size(), 3);
    // The string grid's columns are bound to no field, so only Width and Index are written.
    EXPECT_EQ(sgCols[2]->AttrNames(), QStringList({"Width", "Index"}));
    EXPECT_EQ(sgCols[2]->Attr("Width"), "80");
    EXPECT_EQ(form.Named("lvFiles")->Tagged("Col").size(), 2);

    const Node* pg = form.Named("dbcgData");
    ASSERT_TRUE(pg);
    const auto pgCols = pg->Tagged("Col");
    const auto pgRows = pg->Tagged("Row");
    // One Col and three Row entries, matching LayoutColCount and LayoutRowCount. Each one repeats
    // the shared size.
    ASSERT_EQ(pgCols.size(), 1);
    ASSERT_EQ(pgRows.size(), 3);
    EXPECT_EQ(pgCols[0]->Attr("Width"), "300");
    EXPECT_EQ(pgRows[2]->AttrNames(), QStringList({"Height", "Index"}));
    EXPECT_EQ(pgRows[2]->Attr("Height"), "72");
    EXPECT_EQ(pgRows[2]->Attr("Index"), "2");
}

// A form whose controls lie on panels inside panels, with a page embedded as a form of its own
// and a dialog of its own.
struct NestedForm {
    std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
    QWidget* EditName = nullptr;
    QWidget* ButtonOk = nullptr;
    QWidget* Page = nullptr;
    QWidget* PageEdit = nullptr;

    // The fixture nests a named panel inside a named panel, puts a button inside an unnamed
    // container, embeds a page marked as a form, and adds a dialog parented to the form.
    NestedForm() {
        QWidget* f = form.get();
        f->setObjectName(QStringLiteral("fNested"));
        f->setProperty(kLayoutClassNameProperty, QStringLiteral("TfNested"));
        f->setGeometry(50, 60, 600, 400);
        auto* panelTop = Named(new QFrame(f), "PanelTop", QRect(0, 0, 600, 100));
        panelTop->setProperty(kLayoutClassNameProperty, QStringLiteral("TPanel"));
        auto* panelInner = Named(new QFrame(panelTop), "PanelInner", QRect(10, 10, 300, 80));
        EditName = Named(new QFrame(panelInner), "EditName", QRect(5, 5, 200, 20));
        // The unnamed container inside PanelTop stands for no component, so ButtonOk must be
        // stored without it.
        auto* unnamed = new QWidget(panelTop);
        unnamed->setGeometry(320, 10, 200, 80);
        ButtonOk = Named(new QFrame(unnamed), "ButtonOk", QRect(1, 2, 75, 25));
        Page = Named(new QWidget(f), "FormPage", QRect(0, 100, 600, 300));
        // Marked as a form, the page is stored as one control of fNested with its own controls
        // nested inside its element.
        Page->setProperty(kLayoutFormProperty, true);
        Page->setProperty(kLayoutClassNameProperty, QStringLiteral("TFormPage"));
        auto* pagePanel = Named(new QFrame(Page), "PagePanel", QRect(0, 0, 600, 50));
        PageEdit = Named(new QFrame(pagePanel), "PageEdit", QRect(4, 4, 100, 20));
        // The Qt::Dialog flag makes this a window of its own despite its parent, and the test
        // expects it and its panel to be left out.
        auto* dialog = new QWidget(f, Qt::Dialog);
        Named(new QFrame(Named(dialog, "fDialog", QRect(0, 0, 100, 100))), "DialogPanel", QRect(0, 0, 9, 9));
    }
    // Sets the name and bounds and returns the same widget, so creation, naming and placement fit
    // on one line.
    static QWidget* Named(QWidget* w, const char* name, const QRect& bounds) {
        w->setObjectName(QLatin1String(name));
        w->setGeometry(bounds);
        return w;
    }
    QWidget* Form() const { return form.get(); }
};

// Unnamed children appear as "<missing>", which would make such an element show up in the
// comparison.
QStringList ChildNames(const Node& n) {
    QStringList out;
    for (const Node& c : n.children)
        out << c.Attr(QStringLiteral("Name"));
    return out;
}

TEST_F(LayoutStoreTest, EveryControlOfAFormIsDirectlyUnderItsElement) {
    NestedForm t;
    SaveFormParams(t.Form(), userFile_);
    const Node root = ParseFile(userFile_);
    ASSERT_EQ(root.children.size(), 1);
    const Node& form = root.children[0];
    EXPECT_EQ(form.tag, "TfNested");
    // Depth first in the order of the children; the page is one of the form's controls.
    EXPECT_EQ(ChildNames(form), QStringList({"PanelTop", "PanelInner", "EditName", "ButtonOk", "FormPage"}));
    // Each of these controls has an element without children, however deeply the control itself is
    // nested.
    for (const char* control : {"PanelTop", "PanelInner", "EditName", "ButtonOk"}) {
        const Node* element = form.Named(QLatin1String(control));
        ASSERT_TRUE(element) << control;
        EXPECT_TRUE(element->children.isEmpty()) << control;
    }
    const Node* edit = form.Named(QStringLiteral("EditName"));
    EXPECT_EQ(edit->Attr("Left"), "5");
    EXPECT_EQ(edit->Attr("Width"), "200");
    // The embedded form's element holds its own controls, all directly under it.
    const Node* page = form.Named(QStringLiteral("FormPage"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->tag, "TFormPage");
    EXPECT_EQ(ChildNames(*page), QStringList({"PagePanel", "PageEdit"}));
    QStringList all;
    root.Names(all);
    EXPECT_FALSE(all.contains("fDialog"));
    EXPECT_FALSE(all.contains("DialogPanel"));
}

TEST_F(LayoutStoreTest, AHandWrittenLayoutOfControlsUnderTheFormIsApplied) {
    // PageEdit appears twice, once directly under the form with 99s and once under FormPage. The
    // tags TEdit and TButton differ from the real QFrame classes, so matching goes by Name alone.
    WriteBytes(userFile_, R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<ParamsOfForms>
  <TfNested Name="fNested" Height="420" Left="51" Top="61" Width="610">
    <TPanel Name="PanelTop" Height="101" Left="1" Top="2" Width="601"/>
    <TEdit Name="EditName" Height="21" Left="6" Top="7" Width="201"/>
    <TButton Name="ButtonOk" Height="26" Left="2" Top="3" Width="76"/>
    <TEdit Name="PageEdit" Height="99" Left="99" Top="99" Width="99"/>
    <TFormPage Name="FormPage" Height="301" Left="1" Top="101" Width="601">
      <TEdit Name="PageEdit" Height="22" Left="5" Top="6" Width="111"/>
    </TFormPage>
  </TfNested>
</ParamsOfForms>
)");
    NestedForm t;
    LoadFormParams(t.Form(), userFile_);
    // The rectangle is built from Left, Top, Width and Height, so the file's Width 610 and Height
    // 420 become a 610 x 420 size.
    EXPECT_EQ(t.Form()->geometry(), QRect(51, 61, 610, 420));
    EXPECT_EQ(t.EditName->geometry(), QRect(6, 7, 201, 21));
    EXPECT_EQ(t.ButtonOk->geometry(), QRect(2, 3, 76, 26));
    EXPECT_EQ(t.Page->geometry(), QRect(1, 101, 601, 301));
    // The page's control is the page's own: only the element under the page applies.
    EXPECT_EQ(t.PageEdit->geometry(), QRect(5, 6, 111, 22));

    // Written back, the file keeps the same form.
    t.EditName->move(8, 9);
    // Saving after the move rewrites the same file that was just loaded.
    SaveFormParams(t.Form(), userFile_);
    NestedForm fresh;
    LoadFormParams(fresh.Form(), userFile_);
    // Only the moved position changes. The loaded size 201 x 21 is kept.
    EXPECT_EQ(fresh.EditName->geometry(), QRect(8, 9, 201, 21));
    EXPECT_EQ(fresh.PageEdit->geometry(), QRect(5, 6, 111, 22));
}

TEST_F(LayoutStoreTest, OnlyTheDeliveredCopyIsReadUntilTheFirstSave) {
    // Only the common copy exists, standing for the layout delivered with the program.
    WriteBytes(commonFile_, DeliveredLayout());
    // Kept in order to prove later that the save leaves the common copy untouched.
    const QByteArray delivered = ReadFile(commonFile_);
    EXPECT_EQ(LayoutFileNameToLoad(), commonFile_);

    TestForm t;
    LoadFormParams(t.Form(), LayoutFileNameToLoad());
    EXPECT_EQ(t.Form()->geometry(), QRect(20, 30, 700, 500));
    EXPECT_EQ(t.PanelInner->geometry(), QRect(7, 8, 77, 99));
    EXPECT_EQ(t.PanelTop->geometry(), QRect(0, 0, 640, 40)) << "not stored, so left as designed";
    EXPECT_EQ(t.Grid->geometry(), QRect(201, 41, 401, 210));
    EXPECT_EQ(t.Grid->Order(), QStringList({"c", "a", "b"}));
    EXPECT_EQ(t.Grid->WidthOf("c"), 71);
    EXPECT_EQ(t.Grid->WidthOf("a"), 52);
    EXPECT_EQ(t.Grid->WidthOf("b"), 63);

    // The form is resized so the saved values differ from the delivered ones.
    t.Form()->resize(710, 510);
    SaveFormParams(t.Form(), UserLayoutFileName());
    EXPECT_EQ(ReadFile(commonFile_), delivered) << "the common copy is untouched";
    ASSERT_TRUE(QFile::exists(userFile_));
    // The user's file starts afresh: only the saved form is in it.
    const Node root = ParseFile(userFile_);
    ASSERT_EQ(root.children.size(), 1);
    EXPECT_EQ(root.children[0].Attr("Name"), "fTestForm");
    // The order c, a, b loaded from the delivered copy is what gets saved, while fOther from the
    // delivered copy is not carried over.
    EXPECT_EQ(root.Named("fTestForm")->Named("mhDBGrid1")->Tagged("Col")[0]->Attr("FieldName"), "c");

    // From now on the user's file is read, whatever the common copy says.
    EXPECT_EQ(LayoutFileNameToLoad(), userFile_);
    // The common copy is changed to a width of 333, but the user's file decides from now on, so
    // the size stays 710 x 510.
    QByteArray changed = DeliveredLayout();
    changed.replace(R"(Width="700")", R"(Width="333")");
    WriteBytes(commonFile_, changed);
    TestForm again;
    LoadFormParams(again.Form(), LayoutFileNameToLoad());
    EXPECT_EQ(again.Form()->size(), QSize(710, 510));
}

TEST_F(LayoutStoreTest, SavingTwiceKeepsOneElementPlacedLastWithTheSecondValues) {
    TestForm t;
    TestForm other(QStringLiteral("fOther"));
    // After these two saves, fTestForm comes before fOther in the file.
    SaveFormParams(t.Form(), userFile_);
    SaveFormParams(other.Form(), userFile_);

    t.Form()->setGeometry(15, 25, 800, 600);
    t.PanelInner->setGeometry(9, 9, 111, 66);
    // Moving the column at position 2 to position 0 turns a, b, c into c, a, b. Position 0 then
    // holds c, so c becomes 44 wide.
    t.Grid->MoveLayoutColumn(2, 0);
    t.Grid->SetLayoutColumnWidth(0, 44);
    // Saving fTestForm again replaces its element and places it after fOther.
    SaveFormParams(t.Form(), userFile_);

    const Node root = ParseFile(userFile_);
    QStringList order;
    for (const Node& c : root.children)
        order << c.Attr("Name");
    EXPECT_EQ(order, QStringList({"fOther", "fTestForm"}));
    const Node& form = root.children.last();
    EXPECT_EQ(form.Attr("Left"), "15");
    EXPECT_EQ(form.Attr("Width"), "800");
    // PanelInner is the form's only QFrame without a class name, so a count of one shows the old
    // element was removed and not kept beside the new one.
    EXPECT_EQ(form.Tagged("QFrame").size(), 1) << "one element of the inner panel, not two";
    const Node* inner = form.Named("PanelInner");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->Attr("Width"), "111");
    const auto cols = form.Named("mhDBGrid1")->Tagged("Col");
    ASSERT_EQ(cols.size(), 3);
    EXPECT_EQ(cols[0]->Attr("FieldName"), "c");
    EXPECT_EQ(cols[0]->Attr("Width"), "44");

    TestForm fresh;
    LoadFormParams(fresh.Form(), userFile_);
    EXPECT_EQ(fresh.Form()->geometry(), QRect(15, 25, 800, 600));
    EXPECT_EQ(fresh.PanelInner->geometry(), QRect(9, 9, 111, 66));
    EXPECT_EQ(fresh.Grid->Order(), QStringList({"c", "a", "b"}));
}

// Stored order c, a, b with widths 71, 52, 63 applied to grids whose columns changed since.
TEST_F(LayoutStoreTest, ColumnsRenamedRemovedAddedOrHidden) {
    WriteBytes(userFile_, DeliveredLayout());
    // Each case holds the grid's current fields, a field to hide before loading, and the expected
    // order and widths afterwards.
    struct Case {
        const char* what;
        QStringList fields;
        QString hidden;
        QStringList order;
        QList<QPair<QString, int>> widths;
    };
    // Tracing "b removed": c is found at position 1 and moved to 0, a then stands at 1 as stored,
    // and b is found nowhere. With case-different names nothing is matched, so nothing moves, but
    // the widths still go by position.
    const Case cases[] = {
        {"unchanged", {"a", "b", "c"}, {}, {"c", "a", "b"}, {{"c", 71}, {"a", 52}, {"b", 63}}},
        // b's entry moves nothing; its width goes to whatever visible column stands in its place.
        {"b renamed", {"a", "b2", "c"}, {}, {"c", "a", "b2"}, {{"c", 71}, {"a", 52}, {"b2", 63}}},
        {"b renamed and moved first",
         {"b2", "a", "c"},
         {},
         {"c", "a", "b2"},
         {{"c", 71}, {"a", 52}, {"b2", 63}}},
        // a is found behind its stored place and moved; b's place then holds nothing.
        {"b removed", {"a", "c"}, {}, {"c", "a"}, {{"c", 71}, {"a", 52}}},
        // a column added since the save stays behind the restored ones with its own width.
        {"d added",
         {"d", "a", "b", "c"},
         {},
         {"c", "a", "b", "d"},
         {{"c", 71}, {"a", 52}, {"b", 63}, {"d", 100}}},
        // a hidden column is still moved but keeps its width.
        {"a hidden", {"a", "b", "c"}, "a", {"c", "a", "b"}, {{"c", 71}, {"a", 100}, {"b", 63}}},
        {"field names differ in case",
         {"A", "B", "C"},
         {},
         {"A", "B", "C"},
         {{"A", 71}, {"B", 52}, {"C", 63}}},
    };
    // A new form is made for each case with that case's fields, so the cases do not affect one
    // another.
    for (const Case& c : cases) {
        TestForm t(QStringLiteral("fTestForm"), c.fields);
        // Hiding happens before the load, so the load meets a hidden column.
        if (!c.hidden.isEmpty())
            t.Grid->SetFieldHidden(c.hidden, true);
        LoadFormParams(t.Form(), userFile_);
        if (!c.hidden.isEmpty())
            t.Grid->SetFieldHidden(c.hidden, false); // shown again with the width it had
        EXPECT_EQ(t.Grid->Order(), c.order) << c.what;
        for (const auto& [field, width] : c.widths)
            EXPECT_EQ(t.Grid->WidthOf(field), width) << c.what << ": " << field.toStdString();
        // The other controls of the form are restored all the same.
        EXPECT_EQ(t.PanelInner->geometry(), QRect(7, 8, 77, 99)) << c.what;
    }
}

TEST_F(LayoutStoreTest, PositionsSizesAndColumnsRoundTrip) {
    TestForm t;
    // A negative Left must survive the round trip.
    t.Form()->setGeometry(-20, 35, 900, 650);
    t.PanelTop->setGeometry(3, 4, 500, 44);
    t.PanelInner->setGeometry(11, 12, 13, 14);
    t.Grid->setGeometry(210, 45, 410, 222);
    t.Grid->MoveLayoutColumn(0, 2); // b, c, a
    // Widths are set by position after the move, so b gets 31, c 32 and a 33.
    t.Grid->SetLayoutColumnWidth(0, 31);
    t.Grid->SetLayoutColumnWidth(1, 32);
    t.Grid->SetLayoutColumnWidth(2, 33);
    t.StringGrid->setColumnWidth(1, 55);
    t.ListView->setColumnWidth(1, 66);
    t.PanelGrid->panelWidth = 280;
    t.PanelGrid->panelHeight = 90;
    SaveFormParams(t.Form(), userFile_);

    TestForm fresh;
    LoadFormParams(fresh.Form(), userFile_);
    EXPECT_EQ(fresh.Form()->geometry(), QRect(-20, 35, 900, 650));
    EXPECT_EQ(fresh.PanelTop->geometry(), QRect(3, 4, 500, 44));
    EXPECT_EQ(fresh.PanelInner->geometry(), QRect(11, 12, 13, 14));
    EXPECT_EQ(fresh.Grid->geometry(), QRect(210, 45, 410, 222));
    EXPECT_EQ(fresh.Grid->Order(), QStringList({"b", "c", "a"}));
    EXPECT_EQ(fresh.Grid->WidthOf("b"), 31);
    EXPECT_EQ(fresh.Grid->WidthOf("c"), 32);
    EXPECT_EQ(fresh.Grid->WidthOf("a"), 33);
    // Column 0 was never changed, so it keeps its design width of 80 after the round trip.
    EXPECT_EQ(fresh.StringGrid->columnWidth(0), 80);
    EXPECT_EQ(fresh.StringGrid->columnWidth(1), 55);
    EXPECT_EQ(fresh.ListView->columnWidth(1), 66);
    EXPECT_EQ(fresh.PanelGrid->panelWidth, 280);
    EXPECT_EQ(fresh.PanelGrid->panelHeight, 90);

    // Another form of the same file is not touched by this form's layout.
    TestForm other(QStringLiteral("fOther"));
    // fOther has no element in the file, so it keeps its design bounds.
    LoadFormParams(other.Form(), userFile_);
    EXPECT_EQ(other.Form()->geometry(), QRect(100, 80, 640, 480));
}

TEST_F(LayoutStoreTest, BoundsThatAreZeroMissingOrNotNumbersAreNotApplied) {
    struct Case {
        const char* attrs;
        QRect expected; // design: 100, 80, 640 x 480
    };
    // Zero and anything that does not parse as a whole number are not applied, while negative Left
    // and surrounding spaces are. In the last case Top="0" leaves 80 and Width="0" leaves 640, but
    // Height 10 and Left -40 apply.
    const Case cases[] = {
        {R"(Height="0" Left="1" Top="2" Width="3")", QRect(1, 2, 3, 480)},
        {R"(Left="1" Top="2")", QRect(1, 2, 640, 480)},
        {R"(Height="" Left="x1" Top=" 7 " Width="3.5")", QRect(100, 7, 640, 480)},
        {R"(Height="10" Left="-40" Top="0" Width="0")", QRect(-40, 80, 640, 10)},
    };
    for (const Case& c : cases) {
        // Each case also places a Col with Index -1 and a Row with Height "x" directly under the
        // form, and gives PanelInner only a Width. A load must cope with all of these.
        WriteBytes(userFile_, QByteArray("<ParamsOfForms><TfTestForm Name=\"fTestForm\" ") + c.attrs +
                                  "><Col Width=\"5\" Index=\"-1\"/><Row Height=\"x\" Index=\"0\"/>"
                                  "<QFrame Name=\"PanelInner\" Width=\"60\"/></TfTestForm></ParamsOfForms>");
        TestForm t;
        LoadFormParams(t.Form(), userFile_);
        EXPECT_EQ(t.Form()->geometry(), c.expected) << c.attrs;
        // Only PanelInner's Width is present, so only its width changes and the rest stays 5, 6
        // and 120.
        EXPECT_EQ(t.PanelInner->geometry(), QRect(5, 6, 60, 120)) << c.attrs;
    }

    // Bad Col and Row entries of a grid are skipped; the good ones apply.
    WriteBytes(userFile_, R"(<ParamsOfForms><TfTestForm Name="fTestForm">
      <TFakeDBGrid Name="mhDBGrid1"><Col Width="-5" FieldName="c" Index="0"/><Col FieldName="c" Index="1"/>
        <Col Width="40" FieldName="b" Index="x"/><Col Width="45" FieldName="c" Index="2"/></TFakeDBGrid>
      <TFakePanelGrid Name="dbcgData"><Col Width="250" Index="0"/><Row Height="-1" Index="0"/><Row Height="60"/>
        <Row Height="61" Index="2"/></TFakePanelGrid>
      <QTableWidget Name="sgStat"><Col Width="70" Index="9"/><Col Width="71" Index="2"/></QTableWidget>
    </TfTestForm></ParamsOfForms>)");
    TestForm t;
    LoadFormParams(t.Form(), userFile_);
    EXPECT_EQ(t.Grid->Order(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(t.Grid->WidthOf("c"), 45);
    EXPECT_EQ(t.Grid->WidthOf("b"), 100);
    EXPECT_EQ(t.PanelGrid->panelWidth, 250);
    EXPECT_EQ(t.PanelGrid->panelHeight, 61);
    EXPECT_EQ(t.StringGrid->columnWidth(2), 71);
}

TEST_F(LayoutStoreTest, BrokenFileIsAnEmptyLayoutAndIsReplacedOnSave) {
    // The broken contents are text that is not XML, an empty file, and a root whose tags are never
    // closed.
    const QByteArray broken[] = {QByteArray("this is not XML"), QByteArray(),
                                 QByteArray("<ParamsOfForms><a>")};
    for (const QByteArray& bytes : broken) {
        WriteBytes(userFile_, bytes);
        TestForm t;
        LoadFormParams(t.Form(), userFile_);
        EXPECT_EQ(t.Form()->geometry(), QRect(100, 80, 640, 480)) << bytes.constData();
        // Saving over a broken file must produce a well-formed file holding only this form.
        // ParseFile's error check confirms the new file parses.
        SaveFormParams(t.Form(), userFile_);
        const Node root = ParseFile(userFile_);
        EXPECT_EQ(root.tag, "ParamsOfForms") << bytes.constData();
        ASSERT_EQ(root.children.size(), 1) << bytes.constData();
        EXPECT_EQ(root.children[0].Attr("Name"), "fTestForm");
    }
    // A null form does nothing.
    LoadFormParams(nullptr, userFile_);
    // The bytes are kept so the test can show that saving a null form leaves the file unchanged,
    // byte for byte.
    const QByteArray before = ReadFile(userFile_);
    SaveFormParams(nullptr, userFile_);
    EXPECT_EQ(ReadFile(userFile_), before);
}

TEST_F(LayoutStoreTest, FileNamesExpandEnvironmentVariablesAndWriteFailuresReachTheCaller) {
    // The folder name contains non-ASCII letters, and encodeName gives the variable the local
    // encoding of that name.
    qputenv("CORVANE_LAYOUT_TEST_DIR", QFile::encodeName(tmp_.path() + QStringLiteral("/пользователь")));
    TestForm t;
    t.Form()->move(1, 2);
    // The %NAME% reference is expanded in the file name. The folder does not exist yet, so the
    // save has to create it.
    SaveFormParams(t.Form(), QStringLiteral("%CORVANE_LAYOUT_TEST_DIR%/StorageCorvane.xml"));
    const QString expanded = tmp_.path() + QStringLiteral("/пользователь/StorageCorvane.xml");
    ASSERT_TRUE(QFile::exists(expanded));
    EXPECT_EQ(ParseFile(expanded).Named("fTestForm")->Attr("Left"), "1");
    TestForm fresh;
    // The same unexpanded name is used for loading and finds the file that was just saved.
    LoadFormParams(fresh.Form(), QStringLiteral("%CORVANE_LAYOUT_TEST_DIR%/StorageCorvane.xml"));
    EXPECT_EQ(fresh.Form()->pos(), QPoint(1, 2));
    // The variable is removed so that later tests do not see it.
    qunsetenv("CORVANE_LAYOUT_TEST_DIR");

    // A folder that cannot be made: the file lies where a folder should be.
    WriteBytes(tmp_.path() + QStringLiteral("/plain"), "x");
    // The failure to create the folder reaches the caller as EInOutError, not as a silent skip.
    EXPECT_THROW(SaveFormParams(t.Form(), tmp_.path() + QStringLiteral("/plain/StorageCorvane.xml")),
                 EInOutError);
}

#include "test_layout_store.moc"
