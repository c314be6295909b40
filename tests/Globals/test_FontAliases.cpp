// The fonts the printouts name by name: the program folder's rules give "Times New Roman Cyr"
// the metric-compatible Liberation Serif, as the painter of a page resolves it.

#include "FontAliases.h"

#include "Paths.h"

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

const QString kDelivered = QStringLiteral(CORVANE_SOURCE_DIR "/delivery/fonts.conf");

TEST(FontAliases, TimesNewRomanCyrIsPaintedInLiberationSerif) {
    // Nothing is loaded from a file that is not there, and the rules file of the program is
    // looked for in the program folder.
    EXPECT_FALSE(LoadFontAliases(QStringLiteral("/nonexistent/fonts.conf")));
    platform::paths::SetProgramFolder(QStringLiteral("/opt/corvane"));
    EXPECT_EQ(ProgramFontAliasesFile(), QStringLiteral("/opt/corvane/fonts.conf"));
    platform::paths::SetProgramFolder(QString());

    // Loaded before the application, as the program does.
    ASSERT_TRUE(LoadFontAliases(kDelivered));
    int argc = 1;
    char name[] = "test_FontAliases";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QImage page(200, 200, QImage::Format_Mono);
    QPainter painter(&page);
    for (const char* family : {"Times New Roman Cyr", "times new roman cyr"}) {
        painter.setFont(QFont(QString::fromLatin1(family), 12));
        EXPECT_EQ(painter.fontInfo().family(), QStringLiteral("Liberation Serif")) << family;
    }
    // Names that have their own fonts keep them.
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
    EXPECT_EQ(painter.fontInfo().family(), QStringLiteral("DejaVu Sans"));
}

} // namespace
