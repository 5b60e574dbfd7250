// The strip chart: layout, the empty chart, and the sweep of samples.
#include "XYLite.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr int kFrameMargin = 10;   // around the plot area, beside the labels' margin
constexpr int kLabelGap = 20;      // between the labels' left edge and the plot area, beyond their width

// A solid pen selected for the life of the object.
class Pen {
public:
    Pen(CDC& dc, int width, COLORREF colour) : dc_(dc), pen_(PS_SOLID, width, colour), previous_(dc.SelectObject(&pen_)) {}
    ~Pen() { dc_.SelectObject(previous_); }
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;

private:
    CDC& dc_;
    CPen pen_;
    CPen* previous_;
};

}  // namespace

CXYLite::CXYLite()
    : backgroundColour(GetSysColor(COLOR_BTNFACE)), plotColour(RGB(0, 0, 255)), traceColour(RGB(255, 0, 0)),
      gridColour(RGB(255, 255, 255)), middleLineColour(RGB(255, 255, 255))
{
    maximumLabel.Format("%g", double(yMaximum));
    minimumLabel.Format("%g", double(yMinimum));
}

int CXYLite::Create(CDC* Target, int X, int Y, int Width, int Height)
{
    target = Target;
    memoryDC.CreateCompatibleDC(Target);
    bitmap.CreateCompatibleBitmap(Target, Width, Height);
    memoryDC.SelectObject(&bitmap);
    SetPosition(X, Y);
    SetLayout(Width, Height);
    return 1;
}

void CXYLite::SetPosition(int X, int Y)
{
    x = X;
    y = Y;
}

void CXYLite::SetLayout(int Width, int Height)
{
    totalWidth = Width;
    totalHeight = Height;
    top = kFrameMargin;
    bottom = Height - kFrameMargin;
    plotHeight = Height - 2 * kFrameMargin;
    const int labels = std::max(memoryDC.GetTextExtent(maximumLabel).cx, memoryDC.GetTextExtent(minimumLabel).cx);
    left = labels + kLabelGap;
    right = Width - kFrameMargin;
    plotWidth = Width - left - kFrameMargin;
}

void CXYLite::SetRange(float Minimum, float Maximum)
{
    yMinimum = Minimum;
    yMaximum = Maximum;
    minimumLabel.Format("%g", double(Minimum));
    maximumLabel.Format("%g", double(Maximum));
}

void CXYLite::Clear()
{
    DrawFrame();
    DrawGrid();
    column = 0;
    Blit();
}

int CXYLite::RowOf(float value, bool& clipped) const
{
    clipped = false;
    if (yMaximum == yMinimum) return plotHeight / 2;   // no span: a level trace in the middle
    const float row = (yMaximum - value) / (yMaximum - yMinimum) * static_cast<float>(plotHeight);
    // Clipped before the conversion: a row beyond int (or not a number) is never converted. A
    // value that is not a number counts as over the top.
    if (!(row >= 0)) {
        clipped = row < 0 || std::isnan(row);
        return 0;
    }
    if (row > static_cast<float>(plotHeight)) {
        clipped = true;
        return plotHeight;
    }
    return static_cast<int>(row);   // truncated toward zero
}

void CXYLite::AddPoint(float value)
{
    ++points;
    Pen pen(memoryDC, 2, traceColour);
    int previous = column;
    ++column;
    if (column >= plotWidth) {
        Clear();
        previous = 0;
    }
    bool clipped = false;
    const int row = RowOf(value, clipped);
    if (column == 1) lastY = row;   // the first sample after a clear starts level
    memoryDC.MoveTo(left + previous, top + lastY);
    if (clipped) {
        memoryDC.MoveTo(left + column, top + row);
    } else {
        memoryDC.LineTo(left + column, top + row);
    }
    lastY = row;
    Blit();
}

void CXYLite::DrawFrame()
{
    memoryDC.FillSolidRect(0, 0, left + plotWidth + kFrameMargin, top + plotHeight + kFrameMargin, backgroundColour);
    memoryDC.FillSolidRect(left, top, right - left, bottom - top, plotColour);
    {
        // Sunken border around the plot area.
        Pen grey(memoryDC, 2, kGrey);
        memoryDC.MoveTo(right + 1, top - 1);
        memoryDC.LineTo(left - 1, top - 1);
        memoryDC.LineTo(left - 1, bottom + 1);
    }
    {
        Pen white(memoryDC, 2, kWhite);
        memoryDC.LineTo(right + 1, bottom + 1);
        memoryDC.LineTo(right + 1, top - 1);
    }
    {
        // Raised border around the whole bitmap.
        Pen white(memoryDC, 2, kWhite);
        memoryDC.MoveTo(totalWidth, 0);
        memoryDC.LineTo(0, 0);
        memoryDC.LineTo(0, totalHeight);
    }
    {
        Pen grey(memoryDC, 2, kGrey);
        memoryDC.LineTo(totalWidth, totalHeight);
        memoryDC.LineTo(totalWidth, 0);
    }
    memoryDC.SetBkMode(OPAQUE);
    memoryDC.SetBkColor(backgroundColour);
    memoryDC.SetTextColor(kBlack);
    memoryDC.TextOut(10, top, maximumLabel);
    memoryDC.TextOut(10, bottom - memoryDC.GetTextExtent(minimumLabel).cy, minimumLabel);
}

void CXYLite::DrawGrid()
{
    for (int i = 1; i < horizontalDivisions; ++i) {
        Pen pen(memoryDC, i == 5 ? 2 : 1, i == 5 ? middleLineColour : gridColour);
        const int row = top + i * plotHeight / 10;
        memoryDC.MoveTo(left, row);
        memoryDC.LineTo(left + plotWidth, row);
    }
    Pen pen(memoryDC, 1, gridColour);
    for (int i = 1; i < verticalDivisions; ++i) {
        const int col = left + i * plotWidth / 10;
        memoryDC.MoveTo(col, top);
        memoryDC.LineTo(col, top + plotHeight);
    }
}

void CXYLite::Blit()
{
    if (target == nullptr) return;
    target->BitBlt(x, y, totalWidth, totalHeight, &memoryDC, 0, 0, SRCCOPY);
}

void CXYLite::Refresh() { Blit(); }
