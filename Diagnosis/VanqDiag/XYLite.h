// The strip chart of the live panel. For now it keeps what the dialog gives it (where it sits,
// its size, its scale, its colours and the samples of the current sweep) and shows an empty
// plot area in the chart's place; the sweeping trace, grid and labels are drawn by a later
// version of this class behind the same members.
#pragma once

#include "Mfc/Afx.h"

#include <vector>

class CXYLite : public CWnd {
public:
    CXYLite();

    // Keeps the target device context, then SetPosition and SetLayout; returns 1.
    int Create(CDC* target, int x, int y, int width, int height);
    void SetPosition(int x, int y);
    void SetLayout(int width, int height);
    // The values drawn at the bottom and the top edge.
    void SetRange(float minimum, float maximum);
    // Empties the chart: no samples, the plot area in its colour.
    void Clear();
    // One sample of the sweep; a full sweep starts again from the left.
    void AddPoint(float value);
    // Copies the chart to the target (the dialog calls it when it repaints).
    void Refresh();

    // What the chart holds, for the dialog's colours and for tests.
    int x = 0, y = 0;
    int totalWidth = 0, totalHeight = 0;
    int plotWidth = 100;
    float yMinimum = -10, yMaximum = 10;
    COLORREF backgroundColour, plotColour, traceColour, gridColour, middleLineColour;
    std::vector<float> samples;   // of the current sweep
    int clears = 0;

private:
    void Blit();
    CDC* target_ = nullptr;
};
