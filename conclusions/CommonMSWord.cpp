#include "CommonMSWord.h"

using namespace platform::office;

float CentimetersToPoints(float Value) {
    return static_cast<float>(static_cast<long double>(Value) * 28.35L);
}

float GetWordTableHeight(const WordRow& Row) {
    WordRange a = Row.Range();
    a.Collapse(wdCollapseStart);
    const int page1 = static_cast<int>(a.Information(wdActiveEndPageNumber));
    const float top1 = static_cast<float>(a.Information(wdVerticalPositionRelativeToPage));
    WordRange b = Row.IsLast() ? Row.Range().ParagraphsLast().Next(1).Range() : Row.Next().Range();
    b.Collapse(wdCollapseStart);
    const float top2 = static_cast<float>(b.Information(wdVerticalPositionRelativeToPage));
    const int page2 = static_cast<int>(b.Information(wdActiveEndPageNumber));
    if (page2 == page1)
        return top2 - top1;
    const WordPageSetup setup = a.PageSetup();
    return setup.PageHeight() - setup.BottomMargin() - top1 + top2 - setup.TopMargin();
}
