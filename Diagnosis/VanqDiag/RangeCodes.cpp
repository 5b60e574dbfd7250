// The 32 range codes with their texts and limits, and the slider's intervals.
#include "RangeCodes.h"

#include <array>

namespace {

// One table row; both limits are in the unit its text names, volts or milliamperes.
struct RangeRow {
    short code;
    const char* text;
    float minimum;
    float maximum;
};

// The codes have gaps (14 is followed by 50), so a row is found by its code and never by its
// index.
constexpr RangeRow kRanges[] = {
    {0, "-10 - +10V", -10.0f, 10.0f},
    {1, "-5 - +5V", -5.0f, 5.0f},
    {2, "-2.5 - +2.5V", -2.5f, 2.5f},
    {3, "-1.25 - +1.25V", -1.25f, 1.25f},
    {4, "-1 - +1V", -1.0f, 1.0f},
    {5, "-0.625 - +0.625V", -0.625f, 0.625f},
    {6, "-0.5 - +0.5V", -0.5f, 0.5f},
    {7, "-0.3125 - +0.3125V", -0.3125f, 0.3125f},
    {8, "-0.25 - +0.25V", -0.25f, 0.25f},
    {9, "-0.125 - +0.125V", -0.125f, 0.125f},
    {10, "-0.1 - +0.1V", -0.1f, 0.1f},
    {11, "-0.05 - +0.05V", -0.05f, 0.05f},
    {12, "-0.025 - +0.025V", -0.025f, 0.025f},
    {13, "-0.0125 - +0.0125V", -0.0125f, 0.0125f},
    {14, "-0.01 - +0.01V", -0.01f, 0.01f},
    {50, "0 - +10V", 0.0f, 10.0f},
    {51, "0 - +5V", 0.0f, 5.0f},
    {52, "0 - +4.095V", 0.0f, 4.095f},
    {53, "0 - +2.5V", 0.0f, 2.5f},
    {54, "0 - +1.25V", 0.0f, 1.25f},
    {55, "0 - +1V", 0.0f, 1.0f},
    {56, "0 - +0.5V", 0.0f, 0.5f},
    {57, "0 - +0.25V", 0.0f, 0.25f},
    {58, "0 - +0.1V", 0.0f, 0.1f},
    {59, "0 - +0.05V", 0.0f, 0.05f},
    {60, "0 - +0.025V", 0.0f, 0.025f},
    {61, "0 - +0.0125V", 0.0f, 0.0125f},
    {62, "0 - +0.01V", 0.0f, 0.01f},
    {100, "0 - +20mA", 0.0f, 20.0f},
    {101, "4 - +20mA", 4.0f, 20.0f},
    {102, "-20 - +20mA", -20.0f, 20.0f},
    {150, "1 - +5V", 1.0f, 5.0f},
};
static_assert(std::size(kRanges) == 32, "32 range codes");

// Runs at compile time, so a row with equal or reversed limits stops the build.
consteval bool SpansPositive() {
    for (const RangeRow& r : kRanges)
        if (!(r.maximum > r.minimum)) return false;
    return true;
}
static_assert(SpansPositive(), "every range spans more than nothing: scaling divides by it");

// Returns a pointer into the static table, which stays valid for the whole run, or null for an
// unknown code. The callers below test for null before they use the row.
const RangeRow* Find(short code) {
    for (const RangeRow& r : kRanges)
        if (r.code == code) return &r;
    return nullptr;
}

// Index 0 belongs to slider position 1.
constexpr std::array<int, 10> kIntervals = {2, 5, 10, 25, 50, 100, 250, 300, 500, 1000};
constexpr int kOtherInterval = 50;

}  // namespace

int RangeCodeLimits(short Code, float* Minimum, float* Maximum) {
    const RangeRow* row = Find(Code);
    // Leaves before the outputs are touched, so a caller must check the result before using its
    // limits.
    if (row == nullptr) return 0;
    *Minimum = row->minimum;
    *Maximum = row->maximum;
    return 1;
}

CString RangeCodeText(short Code) {
    const RangeRow* row = Find(Code);
    return row != nullptr ? CString(row->text) : CString();
}

int IntervalForSliderPosition(int Position) {
    // The range test guards the index: position 3 reads index 2, which is 10 ms, while 0 or 11
    // takes the fallback.
    return Position >= 1 && Position <= 10 ? kIntervals[static_cast<size_t>(Position - 1)] : kOtherInterval;
}
