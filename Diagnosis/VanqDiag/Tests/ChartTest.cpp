// The strip chart, drawn into a target of its own and read back pixel by pixel: a value beyond
// the limits moved to the edge without a line and joined by the next; 5 V on the thick middle
// line and 10 V on the top edge of a 0 to 10 V chart; the clear at the plot width and the stroke
// at the left edge; the margin kept from Create when the labels grow; values that are not finite,
// huge or alternating; equal limits; and the colours the dialog picks by colour depth.
#include "DiagFixture.h"

#include <cmath>
#include <limits>

namespace {

using namespace diagtest;

constexpr COLORREF kTrace = RGB(255, 0, 0), kPlot = RGB(0, 0, 255), kGrid = RGB(255, 255, 0), kMiddle = RGB(255, 255, 255);

class Chart : public DiagTest {
protected:
    void SetUp() override {
        DiagTest::SetUp();
        target.CreateCompatibleDC(nullptr);
        surface.CreateCompatibleBitmap(&target, 400, 200);
        target.SelectObject(&surface);
        chart.Create(&target, 5, 7, 300, 120);
        chart.plotColour = kPlot;
        chart.traceColour = kTrace;
        chart.gridColour = kGrid;
        chart.middleLineColour = kMiddle;
    }
    // Whether the trace colour lies in column `column` of the plot area within a row of `row`
    // (a line of width 2 covers two rows).
    bool Traced(int column, int row) const {
        for (int r = row - 1; r <= row + 1; ++r)
            if (chart.memoryDC.GetPixel(chart.left + column, chart.top + r) == kTrace) return true;
        return false;
    }
    // Makes the plot area `columns` wide and `rows` high.
    void Layout(int columns, int rows) {
        chart.SetLayout(chart.left + columns + 10, rows + 20);
        ASSERT_EQ(chart.plotWidth, columns);
        ASSERT_EQ(chart.plotHeight, rows);
    }

    CDC target;
    CBitmap surface;
    CXYLite chart;
};

TEST_F(Chart, StartsWithThePartsLayoutAndIsCopiedWhereItSits) {
    CXYLite fresh;
    EXPECT_EQ((std::vector<int>{fresh.left, fresh.top, fresh.right, fresh.bottom, fresh.plotWidth, fresh.plotHeight}),
              (std::vector<int>{20, 20, 120, 70, 100, 50}));
    EXPECT_EQ(std::string(fresh.maximumLabel), "10");
    EXPECT_EQ(std::string(fresh.minimumLabel), "-10");
    EXPECT_EQ(fresh.traceColour, RGB(255, 0, 0));
    EXPECT_EQ(fresh.plotColour, RGB(0, 0, 255));

    // Laid out by Create: the margin from the wider label, ten pixels elsewhere.
    const int labels = std::max(chart.memoryDC.GetTextExtent("10").cx, chart.memoryDC.GetTextExtent("-10").cx);
    EXPECT_EQ((std::vector<int>{chart.left, chart.top, chart.right, chart.bottom, chart.plotWidth, chart.plotHeight}),
              (std::vector<int>{labels + 20, 10, 290, 110, 300 - labels - 30, 100}));
    chart.Clear();
    // The plot area in its colour at the chart's place on the target, the raised border's white
    // at the bitmap's corner.
    EXPECT_EQ(target.GetPixel(5 + chart.left + 3, 7 + chart.top + 3), kPlot);
    EXPECT_EQ(target.GetPixel(5 + chart.right - 3, 7 + chart.bottom - 3), kPlot);
    EXPECT_EQ(target.GetPixel(5, 7), RGB(255, 255, 255));
    EXPECT_EQ(target.GetPixel(5 + chart.left + 3, 7 + chart.top + 3), chart.memoryDC.GetPixel(chart.left + 3, chart.top + 3));
}

TEST_F(Chart, AValueAboveTheMaximumMovesToTheTopWithoutALineAndTheNextJoinsIt) {
    Layout(200, 100);
    chart.Clear();
    chart.AddPoint(0);    // column 1, row 50, level
    chart.AddPoint(20);   // column 2, clipped: row 0, no line
    EXPECT_EQ(chart.lastY, 0);
    for (int row = 5; row <= 45; ++row) EXPECT_FALSE(Traced(2, row)) << "no line up to the edge, row " << row;
    EXPECT_FALSE(Traced(2, 0));
    chart.AddPoint(10);   // column 3, row 0: joined along the top edge
    EXPECT_TRUE(Traced(2, 0));
    EXPECT_TRUE(Traced(3, 0) || Traced(2, 0));
    chart.AddPoint(-20);   // below the minimum: to the bottom edge, no line
    EXPECT_EQ(chart.lastY, 100);
    for (int row = 5; row <= 95; ++row) EXPECT_FALSE(Traced(4, row)) << row;
}

TEST_F(Chart, FiveVoltsLieOnTheThickMiddleLineAndTenOnTheTopEdge) {
    Layout(200, 100);
    chart.SetRange(0, 10);
    chart.Clear();
    // The grid: the thick middle line at i = 5, thin lines elsewhere, integer divisions.
    EXPECT_EQ(chart.memoryDC.GetPixel(chart.left + 7, chart.top + 50), kMiddle);
    EXPECT_EQ(chart.memoryDC.GetPixel(chart.left + 7, chart.top + 49), kMiddle);
    EXPECT_EQ(chart.memoryDC.GetPixel(chart.left + 7, chart.top + 10), kGrid);
    EXPECT_EQ(chart.memoryDC.GetPixel(chart.left + 7, chart.top + 11), kPlot);
    EXPECT_EQ(chart.memoryDC.GetPixel(chart.left + 20, chart.top + 7), kGrid);

    chart.AddPoint(5);
    chart.AddPoint(5);
    EXPECT_EQ(chart.lastY, 50);
    EXPECT_TRUE(Traced(1, 50));
    chart.AddPoint(10);
    EXPECT_EQ(chart.lastY, 0);
    chart.AddPoint(10);
    EXPECT_TRUE(Traced(4, 0) || Traced(3, 0));
    // Truncated toward zero: 4.99 V is row 50.1, drawn at 50.
    chart.AddPoint(4.99f);
    EXPECT_EQ(chart.lastY, 50);
}

TEST_F(Chart, TheHundredthSampleOfAHundredColumnChartClearsIt) {
    Layout(100, 100);
    chart.Clear();
    for (int i = 1; i <= 99; ++i) chart.AddPoint(5);   // row 25
    EXPECT_EQ(chart.column, 99);
    EXPECT_TRUE(Traced(50, 25));
    chart.AddPoint(-5);   // row 75, at column 0 after the clear
    EXPECT_EQ(chart.column, 0);
    EXPECT_FALSE(Traced(50, 25)) << "the old sweep is gone";
    // The stroke at the left edge from the old sweep's level to the new sample.
    for (int row = 30; row <= 70; row += 10)
        EXPECT_TRUE(Traced(0, row) || Traced(-1, row)) << row;
    chart.AddPoint(-5);
    EXPECT_EQ(chart.column, 1);
}

TEST_F(Chart, WiderLabelsKeepTheMarginOfCreateAndReachIntoThePlotArea) {
    const int margin = chart.left;
    chart.SetRange(-0.0125f, 0.0125f);   // range code 13
    EXPECT_EQ(std::string(chart.minimumLabel), "-0.0125");
    EXPECT_EQ(std::string(chart.maximumLabel), "0.0125");
    chart.Clear();
    EXPECT_EQ(chart.left, margin);
    const CSize label = chart.memoryDC.GetTextExtent("0.0125");
    ASSERT_GT(10 + label.cx, chart.left + 2);
    // The label's background colour where the plot area begins, under its text row.
    bool reaches = false;
    for (int row = chart.top; row < chart.top + label.cy; ++row)
        reaches = reaches || chart.memoryDC.GetPixel(chart.left + 1, row) == chart.backgroundColour;
    EXPECT_TRUE(reaches);
}

TEST_F(Chart, ValuesThatAreNotFiniteOrHugeAreClippedPixels) {
    Layout(50, 100);
    chart.Clear();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float max = std::numeric_limits<float>::max();
    const std::pair<float, int> cases[] = {{nan, 0},    {inf, 0},     {-inf, 100}, {max, 0},   {-max, 100},
                                           {1e30f, 0},  {-1e30f, 100}, {0, 50},     {nan, 0},   {-inf, 100}};
    for (int round = 0; round < 30; ++round) {
        for (const auto& [value, row] : cases) {
            chart.AddPoint(value);
            EXPECT_EQ(chart.lastY, row) << value;
            EXPECT_GE(chart.column, 0);
            EXPECT_LT(chart.column, chart.plotWidth);
        }
    }
    // A chart whose limits are equal draws every sample level in the middle.
    chart.SetRange(5, 5);
    for (float value : {5.0f, 0.0f, 100.0f, nan, -inf}) {
        chart.AddPoint(value);
        EXPECT_EQ(chart.lastY, 50) << value;
    }
}

TEST_F(Chart, TheDialogPicksItsColoursByDepthAndInputs) {
    struct Case {
        int depth, enabled;
        COLORREF trace, plot, grid, middle;
    } const cases[] = {
        {8, 1, RGB(255, 0, 0), RGB(0, 0, 255), RGB(255, 255, 0), RGB(255, 255, 255)},
        {8, 0, RGB(255, 0, 0), RGB(210, 210, 210), RGB(255, 255, 255), RGB(255, 255, 255)},
        {4, 1, RGB(255, 0, 0), RGB(0, 0, 255), RGB(255, 255, 0), RGB(255, 255, 255)},
        {16, 1, RGB(255, 64, 196), RGB(138, 138, 255), RGB(255, 255, 0), RGB(255, 255, 255)},
        {32, 1, RGB(255, 64, 196), RGB(138, 138, 255), RGB(255, 255, 0), RGB(255, 255, 255)},
        {32, 0, RGB(255, 64, 196), RGB(196, 196, 196), RGB(222, 222, 222), RGB(222, 222, 222)},
    };
    CVanqDiagDlg dialog;
    dialog.m_pDC = &target;
    for (const auto& c : cases) {
        mfc::SetColourDepthForTesting(c.depth);
        dialog.SetChartColors(c.enabled);
        EXPECT_EQ((std::vector<COLORREF>{dialog.m_chart.traceColour, dialog.m_chart.plotColour, dialog.m_chart.gridColour,
                                         dialog.m_chart.middleLineColour}),
                  (std::vector<COLORREF>{c.trace, c.plot, c.grid, c.middle}))
            << c.depth << " bits, enabled " << c.enabled;
    }
    mfc::SetColourDepthForTesting(0);
    EXPECT_EQ(target.GetDeviceCaps(BITSPIXEL), 32);
}

}  // namespace
