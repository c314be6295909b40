/*
 * Converts centimetres to points and measures the vertical space a table row takes in the office's
 * current layout.
 */
#include "CommonMSWord.h"

using namespace platform::office;

float CentimetersToPoints(float Value) {
    // Example: 2.0 cm gives 56.7 points.
    return static_cast<float>(static_cast<long double>(Value) * 28.35L);
}

float WordTableHeightBetween(const WordLayoutPlace& start, const WordLayoutPlace& follower) {
    const float top1 = static_cast<float>(start.top);
    const float top2 = static_cast<float>(follower.top);
    if (follower.page == start.page)
        return top2 - top1;
    // Across a page break, using the start's page: height 842, both margins 56, start top 700 and
    // follower top 100 give 842 − 56 − 700 + 100 − 56 = 130 points.
    return start.pageHeight - start.bottomMargin - top1 + top2 - start.topMargin;
}

float GetWordTableHeight(const WordRow& Row) {
    if (!Row.IsLast()) {
        // The row's start and the next row's start in one look at the layout.
        const std::vector<WordLayoutPlace> starts = Row.Table().RowStarts(Row.Index(), Row.Index() + 1);
        return WordTableHeightBetween(starts.at(0), starts.at(1));
    }
    // The last row has no next row, so the follower is the start of the paragraph after the row's
    // last paragraph, each place read from the collapsed range's page and position information.
    WordRange a = Row.Range();
    a.Collapse(wdCollapseStart);
    const int page1 = static_cast<int>(a.Information(wdActiveEndPageNumber));
    const float top1 = static_cast<float>(a.Information(wdVerticalPositionRelativeToPage));
    WordRange b = Row.Range().ParagraphsLast().Next(1).Range();
    b.Collapse(wdCollapseStart);
    const float top2 = static_cast<float>(b.Information(wdVerticalPositionRelativeToPage));
    const int page2 = static_cast<int>(b.Information(wdActiveEndPageNumber));
    if (page2 == page1)
        return top2 - top1;
    // The page setup of the row's start, used in the same break formula as WordTableHeightBetween.
    const WordPageSetup setup = a.PageSetup();
    return setup.PageHeight() - setup.BottomMargin() - top1 + top2 - setup.TopMargin();
}
