// The calibration report's layout and its file.
#include "CalibrationReport.h"

#include "Globals.h"
#include "Resource.h"
#include "VanqApi/Vanq.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kLineEnd = "\r\n";

CString T(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

bool ModelIs(std::initializer_list<const char*> models) {
    for (const char* m : models)
        if (std::strcmp(g_DevInfo.m_szDevice, m) == 0) return true;
    return false;
}

// One register of the input or output, current or factory.
using ReadRegister = LONG (*)(short, WORD, WORD, WORD, WORD*);

struct Range {
    short code;
    CString text;
};

// The range list's codes, each with its text; the list's own entry texts are not needed.
std::vector<Range> RangeList(bool output) {
    short count = 0, defaultIndex = 0;
    short codes[kRangeListEntries] = {};
    if (output) g_DevInfo.GetAoRanges(&count, &defaultIndex, codes, nullptr);
    else g_DevInfo.GetAiRanges(&count, &defaultIndex, codes, nullptr);
    std::vector<Range> ranges;
    ranges.reserve(static_cast<size_t>(std::max<short>(count, 0)));
    for (short i = 0; i < count; ++i) ranges.push_back({codes[i], CDeviceInfo::GetRangeText(codes[i])});
    return ranges;
}

// The report's text as it grows; `ok` turns false at the first register that cannot be read,
// after which nothing more is read. Lines are formatted straight onto the text: the report is
// mostly short lines, and a string per line cost as much as the reads they show.
class Report {
public:
    explicit Report(std::string& text) : text_(text) { text_.reserve(text_.size() + 8192); }
    bool ok = true;

    void Line(const CString& line = CString()) {
        text_ += static_cast<const char*>(line);
        text_ += kLineEnd;
    }
    template <class... Args>
    void Line(const char* format, Args... args) {
        char line[512];
        const int length = std::snprintf(line, sizeof line, format, args...);
        if (length < 0) return;
        if (static_cast<size_t>(length) < sizeof line) {
            text_.append(line, static_cast<size_t>(length));
        } else {
            // A longer line (a long device name): its own buffer.
            std::string longer(static_cast<size_t>(length) + 1, '\0');
            std::snprintf(longer.data(), longer.size(), format, args...);
            longer.resize(static_cast<size_t>(length));
            text_ += longer;
        }
        text_ += kLineEnd;
    }

    // "range\t\tOffset:xxh\tGain:xxh" with `indent` blanks in front.
    void Full(int indent, ReadRegister read, short channel, const Range& range) {
        WORD offset = 0, gain = 0;
        if (!Read(read, channel, range.code, 0, &offset) || !Read(read, channel, range.code, 1, &gain)) return;
        Line("%*s%s\t\t%s:%02xh\t%s:%02xh", indent, "", static_cast<const char*>(range.text), offset_, offset, gain_, gain);
    }
    // "range\t\tOffset:N/A\tGain:xxh" with four blanks in front.
    void GainOnly(ReadRegister read, short channel, WORD item, const Range& range) {
        WORD value = 0;
        if (!Read(read, channel, range.code, item, &value)) return;
        Line("    %s\t\t%s:N/A\t%s:%02xh", static_cast<const char*>(range.text), offset_, gain_, value);
    }

private:
    bool Read(ReadRegister read, short channel, short range, WORD item, WORD* value) {
        if (ok && read(g_Calib.m_Id, static_cast<WORD>(channel), static_cast<WORD>(range), item, value) != 0) ok = false;
        return ok;
    }

    std::string& text_;
    const CString offsetText_ = T(IDS_REP_OFFSET);
    const CString gainText_ = T(IDS_REP_GAIN);
    const char* const offset_ = offsetText_;
    const char* const gain_ = gainText_;
};

// The input values of one bank: current (`factory` false) or factory.
void InputValues(Report& r, bool factory, short scheme, short channels, const std::vector<Range>& ranges) {
    const ReadRegister read = factory ? &RynGetAiDefaultAdjustment : &RynGetAiAdjustment;
    if (scheme == 2) {
        for (short c = 0; c < channels; ++c) {
            r.Line(factory ? "    [%dch]" : "  [%dch]", c);
            for (const Range& range : ranges) r.Full(factory ? 8 : 4, read, c, range);
            r.Line();
        }
    } else if (scheme == 3) {
        // Two groups of eight on BRD-141 and BRD-142, one on BRD-136 and BRD-137; which register
        // stands for a group differs between the banks, as the boards keep them.
        struct Group {
            const char* label;
            short channel;
            WORD item;
        };
        std::vector<Group> groups;
        if (ModelIs({"BRD-141", "BRD-142"})) groups = {{"0-7ch", 0, 0}, {"8-15ch", static_cast<short>(factory ? 8 : 15), 1}};
        else if (ModelIs({"BRD-136"})) groups = {{"0-7ch", 0, static_cast<WORD>(factory ? 1 : 0)}};
        else if (ModelIs({"BRD-137"})) groups = {{"0-7ch", 0, 0}};
        for (const Group& g : groups) {
            r.Line("  %s", g.label);
            for (const Range& range : ranges) r.GainOnly(read, g.channel, g.item, range);
            r.Line();
        }
    } else {
        for (const Range& range : ranges) r.Full(4, read, g_Calib.m_AiCalib.m_Channel, range);
        r.Line();
    }
}

// The output values of one bank.
void OutputValues(Report& r, bool factory, short scheme, short channels, const std::vector<Range>& ranges) {
    const ReadRegister read = factory ? &RynGetAoDefaultAdjustment : &RynGetAoAdjustment;
    if (scheme == 1) {
        // The factory block's label stays "0-1ch" whatever the count, as the file has always
        // had it.
        if (factory) r.Line("  0-1ch");
        else r.Line("  0-%dch", channels - 1);
        for (const Range& range : ranges) r.GainOnly(read, 0, 0, range);
        return;
    }
    for (short c = 0; c < channels; ++c) {
        r.Line("  %dch", c);
        for (const Range& range : ranges) r.Full(4, read, c, range);
    }
    if (!factory) {
        r.Line();
        r.Line();
    }
}

}  // namespace

bool BuildCalibrationReport(std::string& text) {
    Report r(text);
    const CString rule(std::string(50, '-').c_str());
    r.Line(rule);
    r.Line(T(IDS_REP_HEADING));
    r.Line(rule);
    r.Line();
    r.Line(T(IDS_REP_DEVICE_INFO));
    r.Line("    %s\t\t%s", static_cast<const char*>(T(IDS_REP_DEVICE_NAME)), g_Calib.m_szDeviceName);
    r.Line("    %s\t%s", static_cast<const char*>(T(IDS_REP_DEVICE)), g_Calib.m_szDevice);
    r.Line();
    r.Line();

    short aiScheme = 0, aoScheme = 0;
    g_DevInfo.GetAiAdjustScheme(&aiScheme);
    g_DevInfo.GetAoAdjustScheme(&aoScheme);
    const short aiChannels = g_DevInfo.GetAiChannels();
    const short aoChannels = g_DevInfo.GetAoChannels();
    const std::vector<Range> aiRanges = RangeList(false);
    const std::vector<Range> aoRanges = RangeList(true);

    r.Line(T(IDS_REP_CURRENT));
    r.Line(T(IDS_REP_AI));
    InputValues(r, false, aiScheme, aiChannels, aiRanges);
    r.Line(T(IDS_REP_AO));
    OutputValues(r, false, aoScheme, aoChannels, aoRanges);
    r.Line(T(IDS_REP_FACTORY));
    r.Line(T(IDS_REP_AI));
    InputValues(r, true, aiScheme, aiChannels, aiRanges);
    r.Line(T(IDS_REP_AO));
    OutputValues(r, true, aoScheme, aoChannels, aoRanges);
    return r.ok;
}

BOOL WriteCalibrationReport(const char* path) {
    // Binary: the text carries its CR LF line ends already.
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        AfxMessageBox(IDS_REP_OPEN_ERROR, MB_OK);
        return FALSE;
    }
    std::string text;
    if (!BuildCalibrationReport(text)) {
        std::fclose(file);
        AfxMessageBox(IDS_REP_READ_ERROR, MB_OK);
        return FALSE;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        AfxMessageBox(IDS_REP_WRITE_ERROR, MB_OK);
        return FALSE;
    }
    return TRUE;
}
