// The strip chart's members as the dialog uses them; an empty plot area drawn in its place.
#include "XYLite.h"

CXYLite::CXYLite()
    : backgroundColour(GetSysColor(COLOR_BTNFACE)), plotColour(RGB(0, 0, 255)), traceColour(RGB(255, 0, 0)),
      gridColour(RGB(255, 255, 255)), middleLineColour(RGB(255, 255, 255)) {}

int CXYLite::Create(CDC* target, int px, int py, int width, int height) {
    target_ = target;
    SetPosition(px, py);
    SetLayout(width, height);
    return 1;
}

void CXYLite::SetPosition(int px, int py) {
    x = px;
    y = py;
}

void CXYLite::SetLayout(int width, int height) {
    totalWidth = width;
    totalHeight = height;
    plotWidth = width > 20 ? width - 20 : 1;
}

void CXYLite::SetRange(float minimum, float maximum) {
    yMinimum = minimum;
    yMaximum = maximum;
}

void CXYLite::Clear() {
    samples.clear();
    ++clears;
    Blit();
}

void CXYLite::AddPoint(float value) {
    if (static_cast<int>(samples.size()) + 1 >= plotWidth) samples.clear();
    samples.push_back(value);
}

void CXYLite::Refresh() { Blit(); }

void CXYLite::Blit() {
    if (target_ == nullptr || totalWidth <= 0 || totalHeight <= 0) return;
    target_->FillSolidRect(x, y, totalWidth, totalHeight, backgroundColour);
    target_->FillSolidRect(x + 10, y + 10, totalWidth - 20, totalHeight - 20, plotColour);
}
