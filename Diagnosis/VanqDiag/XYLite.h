// The strip chart of the live panel: each sample moves one pixel column to the right, joined to
// the one before; a sweep that reaches the right edge clears the chart and starts again at the
// left. Drawn into a memory bitmap and copied to the dialog's window after every sample and when
// the dialog repaints. Runs on the dialog's thread.
#pragma once

#include "Mfc/Afx.h"

class CXYLite : public CWnd {
public:
    CXYLite();

    // Makes the memory context and a bitmap of width x height compatible with the target, then
    // SetPosition and SetLayout; returns 1.
    int Create(CDC* target, int x, int y, int width, int height);
    // Where the bitmap is copied on the target.
    void SetPosition(int x, int y);
    // The plot area inside a bitmap of width x height; the left margin is measured here, once,
    // with the labels of this moment.
    void SetLayout(int width, int height);
    // The values drawn at the bottom and the top edge, and their labels ("%g").
    void SetRange(float minimum, float maximum);
    // The empty chart, column 0, copied to the target.
    void Clear();
    // Draws the next sample. A value beyond the limits (or not a number) moves to the edge without
    // a line; on a chart whose limits are equal every sample lies on the middle row.
    void AddPoint(float value);
    // Draw the empty chart into the bitmap.
    void DrawFrame();
    void DrawGrid();
    // Copies the whole bitmap to the target at x, y.
    void Blit();
    // Blit; the dialog calls it when it repaints.
    void Refresh();

    int x = 0, y = 0;
    int left = 20, top = 20, right = 120, bottom = 70;
    int plotWidth = 100, plotHeight = 50;
    int totalWidth = 0, totalHeight = 0;
    float yMaximum = 10, yMinimum = -10;
    CString maximumLabel, minimumLabel;
    int column = 0;
    int lastY = 0;
    COLORREF backgroundColour, plotColour, traceColour, gridColour, middleLineColour;
    int horizontalDivisions = 10, verticalDivisions = 10;
    CDC memoryDC;
    CBitmap bitmap;
    CDC* target = nullptr;

    // Samples drawn since construction (for tests of the panel that feeds the chart).
    long points = 0;

private:
    // The pixel row of a value from the top of the plot area, clipped to 0 .. plot height.
    int RowOf(float value, bool& clipped) const;
};
