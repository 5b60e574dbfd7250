// The open device and its engines: open and close, sampling conditions, measurement, register
// steps, saving and restoring, factory values of a range, output of a voltage, and the clock of
// an automatic adjustment.
#include "RynCalib.h"

#include "Globals.h"
#include "Resource.h"
#include "Resources.h"
#include "VanqApi/Vanq.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

constexpr int kListedDevices = 127;   // names the enumeration looks at
constexpr int kTextBytes = 256;

// The largest buffer one averaged measurement takes (the dialogs offer 5000 samples per channel).
constexpr unsigned long long kMaxMeasureSamples = 16ull << 20;

bool ModelIs(std::initializer_list<const char*> models) {
    for (const char* m : models)
        if (std::strcmp(g_DevInfo.m_szDevice, m) == 0) return true;
    return false;
}

// The range codes of the open device's input or output range list, in list order.
std::vector<short> RangeList(bool output) {
    short count = 0, defaultIndex = 0;
    short codes[kRangeListEntries] = {};
    CString texts[kRangeListEntries];
    if (output) g_DevInfo.GetAoRanges(&count, &defaultIndex, codes, texts);
    else g_DevInfo.GetAiRanges(&count, &defaultIndex, codes, texts);
    return std::vector<short>(codes, codes + count);
}

}  // namespace

// ---- Open device -----------------------------------------------------------------------------

LONG CRynCalib::Open(const char* DeviceName) {
    short id = 0;
    const LONG r = RynInit(DeviceName, &id);
    if (r != 0) {
        m_lRet = r;
        return r;
    }
    m_Id = id;
    std::snprintf(m_szDeviceName, sizeof m_szDeviceName, "%s", DeviceName);
    m_AiCalib.ForgetUnit();
    for (int i = 0; i < kListedDevices; ++i) {
        char name[kTextBytes] = {};
        char model[kTextBytes] = {};
        if (RynQueryDeviceName(static_cast<WORD>(i), name, model) != 0) break;
        if (std::strcmp(name, m_szDeviceName) == 0) {
            std::snprintf(m_szDevice, sizeof m_szDevice, "%s", model);
            m_AiCalib.m_Id = m_Id;
            m_AoCalib.m_Id = m_Id;
            break;
        }
    }
    return 0;
}

LONG CRynCalib::Close() {
    const LONG r = RynExit(m_Id);
    if (r != 0) m_lRet = r;
    m_szDeviceName[0] = '\0';
    m_szDevice[0] = '\0';
    m_Id = 0;
    m_AiCalib.m_Id = 0;
    m_AoCalib.m_Id = 0;
    return r;
}

CString CRynCalib::GetErrorText(LONG Code) {
    CString text;
    RegisterCalResources();
    if (Code == CALF_ERR_SAMPLING_TIMEOUT) {
        text.LoadString(IDS_SAMPLING_TIMEOUT);
    } else if (Code == CALF_ERR_TOO_MANY_SAMPLES) {
        text.LoadString(IDS_TOO_MANY_SAMPLES);
    } else {
        char buffer[kTextBytes] = {};
        RynGetErrorString(Code, buffer);
        buffer[kTextBytes - 1] = '\0';
        text = buffer;
    }
    return text;
}

// ---- Input engine ----------------------------------------------------------------------------

void CAiCalib::ApplyConditions() {
    LONG r = 0;
    if (m_bSequence == 1) {
        r = RynSetAiChannelSequence(m_Id, 0, static_cast<WORD>(m_Channel));
    } else {
        r = RynSetAiChannels(m_Id, static_cast<WORD>(m_Channel + 1));
        if (r == 0) m_UnitChannels = static_cast<WORD>(m_Channel + 1);
    }
    if (r == 0) r = RynSetAiRange(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range));
    if (r == 0) r = RynSetAiInputMethod(m_Id, static_cast<WORD>(m_InputMethod));
    if (r == 0) r = RynSetAiStopTimes(m_Id, static_cast<DWORD>(m_lStopTimes));
    if (r == 0) {
        const float clock = m_bSequence == 1 ? m_fClock : static_cast<float>(m_Channel * 10.0 + 50.0);
        r = RynSetAiSamplingClock(m_Id, clock);
    }
    if (r != 0) m_lRet = r;
}

void CAiCalib::LoadModelDefaults() {
    m_SavedGain = 0;
    m_SavedOffset = 0;
    struct Defaults {
        std::initializer_list<const char*> models;
        LONG stopTimes;
        LONG sequence;
        float clock;
    };
    const Defaults table[] = {
        {{"BRD-113", "BRD-114", "BRD-149", "BRD-150"}, 1000, 1, 2.0f},
        {{"BRD-152", "BRD-144", "BRD-134"}, 1000, 1, 1.0f},
        {{"BRD-151", "BRD-143"}, 1000, 1, 10.0f},
        {{"BRD-116", "BRD-106", "BRD-163", "BRD-115", "BRD-117", "BRD-118", "BRD-165", "BRD-112", "BRD-132",
          "BRD-162", "BRD-164", "BRD-147", "BRD-130", "BRD-155", "BRD-145", "BRD-146", "BRD-126", "BRD-127",
          "BRD-139", "BRD-140", "BRD-122", "BRD-123", "BRD-138", "BRD-133", "BRD-161", "BRD-160", "BRD-148"},
         100, 0, 50.0f},
        {{"BRD-119", "BRD-120"}, 2000, 0, 1.0f},
        {{"BRD-141", "BRD-136", "BRD-142", "BRD-137"}, 100, 0, 2.0f},
    };
    for (const Defaults& d : table) {
        if (!ModelIs(d.models)) continue;
        m_lStopTimes = d.stopTimes;
        m_bSequence = d.sequence;
        m_fClock = d.clock;
        m_InputMethod = 0;
        m_Range = 0;
        m_Channel = 0;
        return;
    }
}

LONG CAiCalib::Step(WORD Item, short Delta) {
    WORD old = 0;
    LONG r = RynGetAiAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range), Item, &old);
    if (r != 0) {
        m_lRet = r;
        return r;
    }
    // The sum is taken in full so that a large step cannot wrap round to the other end.
    const int value = std::clamp(static_cast<int>(old) + Delta, 0, 255);
    r = RynSetAiAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range), Item, static_cast<WORD>(value));
    if (r != 0) m_lRet = r;
    return r;
}

LONG CAiCalib::StepOffset(short Delta) { return Step(kItemOffset, Delta); }
LONG CAiCalib::StepMidRange(short Delta) { return Step(kItemOffset, Delta); }
LONG CAiCalib::StepGain(short Delta) { return Step(ModelIs({"BRD-137"}) ? kItemOffset : kItemGain, Delta); }

LONG CAiCalib::Measure(LONG* Code, double* Volts) {
    if (m_lStopTimes == 1) {
        DWORD data = 0;
        const LONG r = RynSingleAi(m_Id, static_cast<WORD>(m_Channel), &data);
        if (r != 0) {
            m_lRet = r;
            return r;
        }
        *Code = static_cast<LONG>(data);
    } else {
        const LONG r = MeasureAveraged(Code);
        if (r != 0) return r;
    }
    float maximum = 0, minimum = 0;
    CDeviceInfo::GetRangeLimits(m_Range, &maximum, &minimum);
    *Volts = CDeviceInfo::CodeToVolts(maximum, minimum, g_DevInfo.GetAiResolution(), *Code);
    return 0;
}

LONG CAiCalib::MeasureAveraged(LONG* Code) {
    const bool sequence = m_bSequence == 1;
    // The rows of the data: in sequence mode as wide as the unit's channel count (one channel
    // when this engine has not set it), otherwise channels 0 to m_Channel.
    const unsigned width = sequence ? std::max<unsigned>(m_UnitChannels, 1) : static_cast<unsigned>(std::max<int>(m_Channel, 0)) + 1;
    const DWORD rows = m_lStopTimes < 1 ? 0 : static_cast<DWORD>(m_lStopTimes);

    // The library writes rows of the unit's channel count, which cannot exceed the device's.
    WORD deviceChannels = 0;
    LONG r = RynGetAiMaxChannels(m_Id, &deviceChannels);
    if (r != 0) {
        m_lRet = r;
        return r;
    }
    const unsigned long long samples = static_cast<unsigned long long>(rows) * std::max<unsigned>({deviceChannels, width, 1u});
    if (samples > kMaxMeasureSamples) {
        m_lRet = CALF_ERR_TOO_MANY_SAMPLES;
        return m_lRet;
    }
    std::unique_ptr<DWORD[]> buffer(samples > 0 ? new DWORD[samples]() : nullptr);

    r = RynResetAiMemory(m_Id);
    if (r == 0) r = RynStartAi(m_Id);
    if (r != 0) {
        m_lRet = r;
        return r;
    }

    // Sampling ends by itself; a board that never ends it is stopped once the time the
    // conditions need, twice over and a margin, has passed.
    const double clockUs = sequence ? m_fClock : m_Channel * 10.0 + 50.0;
    const double needMs = std::isfinite(clockUs) && clockUs > 0 ? static_cast<double>(rows) * width * clockUs / 1000.0 : 0.0;
    const double budgetMs = std::min(2.0 * needMs + m_dwWaitMargin, 86400000.0);
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD status = 0;
        r = RynGetAiStatus(m_Id, &status);
        if (r != 0) {
            m_lRet = r;
            return r;
        }
        if ((status & 0x1) == 0) break;
        if (static_cast<double>(GetTickCount() - start) >= budgetMs) {
            RynStopAi(m_Id);
            m_lRet = CALF_ERR_SAMPLING_TIMEOUT;
            return m_lRet;
        }
        Sleep(1);
    }

    DWORD count = rows;
    DWORD none = 0;
    r = RynGetAiSamplingData(m_Id, &count, buffer ? buffer.get() : &none);
    if (r != 0) {
        m_lRet = r;
        return r;
    }
    count = std::min(count, rows);
    long long sum = 0;
    for (DWORD i = 0; i < count; ++i) {
        // Sequence mode: the channel leads each row; otherwise the last of each row is m_Channel.
        sum += buffer[static_cast<size_t>(i) * width + (sequence ? 0 : width - 1)];
    }
    if (count != 0) *Code = static_cast<LONG>(sum / static_cast<long long>(count));
    return 0;
}

void CAiCalib::SaveAdjustment() {
    WORD offset = 0, gain = 0;
    LONG r = RynGetAiAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range), kItemOffset, &offset);
    if (r == 0) {
        m_SavedOffset = static_cast<short>(offset);
        r = RynGetAiAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range), kItemGain, &gain);
        if (r == 0) m_SavedGain = static_cast<short>(gain);
    }
    if (r != 0) m_lRet = r;
}

void CAiCalib::RestoreAdjustment() {
    LONG r = RynSetAiAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range), kItemOffset,
                                static_cast<WORD>(m_SavedOffset));
    if (r == 0)
        r = RynSetAiAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range), kItemGain, static_cast<WORD>(m_SavedGain));
    if (r != 0) m_lRet = r;
}

LONG CAiCalib::GetValue(WORD Item, WORD* Value) {
    WORD value = 0;
    const LONG r = RynGetAiAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range), Item, &value);
    if (r != 0) {
        m_lRet = r;
        return r;
    }
    if (Value != nullptr) *Value = value;
    return 0;
}

LONG CAiCalib::GetOffsetValue(WORD* Value) { return GetValue(kItemOffset, Value); }
LONG CAiCalib::GetMidRangeValue(WORD* Value) { return GetValue(kItemOffset, Value); }
LONG CAiCalib::GetGainValue(WORD* Value) { return GetValue(kItemGain, Value); }

LONG CAiCalib::ResetRangeToFactory(short Range) {
    for (WORD item : {kItemOffset, kItemGain}) {
        WORD value = 0;
        LONG r = RynGetAiDefaultAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(Range), item, &value);
        if (r == 0) r = RynSetAiAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(Range), item, value);
        if (r != 0) {
            m_lRet = r;
            return r;
        }
    }
    return 0;
}

// Every range of the device to its factory values, by the input adjust scheme: one pair per
// range (1), a pair per channel and range (2), or the gain-only groups of the models of
// scheme 3.
LONG CAiCalib::ResetAllToFactory() {
    WORD channels = 0;
    if (const LONG r = RynGetAiMaxChannels(m_Id, &channels); r != 0) {
        m_lRet = r;
        channels = 0;
    }
    short scheme = 0;
    if (g_DevInfo.GetAiAdjustScheme(&scheme) != 0) return -1;
    const std::vector<short> ranges = RangeList(false);

    auto reset = [&](WORD channel, short range, WORD item) {
        WORD value = 0;
        LONG r = RynGetAiDefaultAdjustment(m_Id, channel, static_cast<WORD>(range), item, &value);
        if (r == 0) r = RynSetAiAdjustment(m_Id, channel, static_cast<WORD>(range), item, value);
        if (r != 0) m_lRet = r;
        return r;
    };

    switch (scheme) {
    case 1:
        for (short range : ranges)
            for (WORD item : {kItemOffset, kItemGain})
                if (const LONG r = reset(0, range, item); r != 0) return r;
        return 0;
    case 2: {
        LONG last = 0;
        for (short range : ranges) {
            for (WORD c = 0; c < channels; ++c) {
                last = reset(c, range, kItemOffset);
                if (last == 0) last = reset(c, range, kItemGain);
                if (last != 0) break;   // the rest of this range; the next range goes on
            }
        }
        return last;
    }
    case 3: {
        // Each group: the register its factory value is read from and the one it is written to.
        struct Group {
            WORD readChannel, readItem, writeChannel, writeItem;
        };
        std::vector<Group> groups;
        if (ModelIs({"BRD-141", "BRD-142"})) groups = {{0, kItemOffset, 0, kItemOffset}, {15, kItemGain, 8, kItemOffset}};
        else if (ModelIs({"BRD-136"})) groups = {{0, kItemGain, 0, kItemGain}};
        else if (ModelIs({"BRD-137"})) groups = {{0, kItemOffset, 0, kItemOffset}};
        else return 0;
        // Every factory value is read before the first is written; a register is written only
        // when its value was read.
        std::vector<std::vector<WORD>> values(ranges.size());
        LONG result = 0;
        for (size_t i = 0; i < ranges.size() && result == 0; ++i) {
            for (const Group& g : groups) {
                WORD value = 0;
                result = RynGetAiDefaultAdjustment(m_Id, g.readChannel, static_cast<WORD>(ranges[i]), g.readItem, &value);
                if (result != 0) break;
                values[i].push_back(value);
            }
        }
        if (result != 0) m_lRet = result;
        for (size_t i = 0; i < ranges.size(); ++i) {
            for (size_t k = 0; k < values[i].size(); ++k) {
                const Group& g = groups[k];
                if (const LONG r = RynSetAiAdjustment(m_Id, g.writeChannel, static_cast<WORD>(ranges[i]), g.writeItem, values[i][k]); r != 0) {
                    m_lRet = r;
                    return r;
                }
            }
        }
        return result;
    }
    default: return -1;
    }
}

// ---- Output engine ---------------------------------------------------------------------------

LONG CAoCalib::Step(WORD Item, short Delta) {
    WORD old = 0;
    LONG r = RynGetAoAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range), Item, &old);
    if (r != 0) {
        m_lRet = r;
        return r;
    }
    // These boards' output registers work the other way round.
    const bool inverted = ModelIs({"BRD-141", "BRD-136"});
    const int value = std::clamp(inverted ? static_cast<int>(old) - Delta : static_cast<int>(old) + Delta, 0, 255);
    r = RynSetAoAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range), Item, static_cast<WORD>(value));
    if (r != 0) m_lRet = r;
    return r;
}

LONG CAoCalib::StepOffset(short Delta) { return Step(kItemOffset, Delta); }
LONG CAoCalib::StepGain(short Delta) { return Step(ModelIs({"BRD-142", "BRD-137"}) ? kItemOffset : kItemGain, Delta); }

void CAoCalib::SaveAdjustment() {
    WORD offset = 0, gain = 0;
    LONG r = RynGetAoAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range), kItemOffset, &offset);
    if (r == 0) {
        m_SavedOffset = static_cast<short>(offset);
        r = RynGetAoAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range), kItemGain, &gain);
        if (r == 0) m_SavedGain = static_cast<short>(gain);
    }
    if (r != 0) m_lRet = r;
}

void CAoCalib::RestoreAdjustment() {
    LONG r = RynSetAoAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range), kItemOffset,
                                static_cast<WORD>(m_SavedOffset));
    if (r == 0)
        r = RynSetAoAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(m_Range), kItemGain, static_cast<WORD>(m_SavedGain));
    if (r != 0) m_lRet = r;
}

LONG CAoCalib::OutputVolts(double Volts, DWORD* Code) {
    const short bits = g_DevInfo.GetAoResolution();
    float maximum = 0, minimum = 0;
    CDeviceInfo::GetRangeLimits(m_Range, &maximum, &minimum);
    const DWORD code = CDeviceInfo::VoltsToCode(maximum, minimum, bits, Volts);
    if (Code != nullptr) *Code = code;
    const LONG r = RynSingleAo(m_Id, static_cast<WORD>(m_Channel), code);
    if (r != 0) m_lRet = r;
    return r;
}

LONG CAoCalib::ResetRangeToFactory(short Range) {
    for (WORD item : {kItemOffset, kItemGain}) {
        WORD value = 0;
        LONG r = RynGetAoDefaultAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(Range), item, &value);
        if (r == 0) r = RynSetAoAdjustment(m_Id, static_cast<WORD>(m_Channel), static_cast<WORD>(Range), item, value);
        if (r != 0) {
            m_lRet = r;
            return r;
        }
    }
    return 0;
}

// Every range of the device to its factory values, by the output adjust scheme: the one
// register per range of scheme 1, or both registers of every channel and range (scheme 2).
// Every factory value is read before the first is written, and a register is written only when
// its value was read. Scheme 2 holds as many channels and ranges as the device reports.
LONG CAoCalib::ResetAllToFactory() {
    WORD channels = 0;
    if (const LONG r = RynGetAoMaxChannels(m_Id, &channels); r != 0) {
        m_lRet = r;
        channels = 0;
    }
    short scheme = 0;
    if (g_DevInfo.GetAoAdjustScheme(&scheme) != 0) return -1;
    const std::vector<short> ranges = RangeList(true);

    LONG result = 0;
    auto fail = [&](LONG r) {
        m_lRet = r;
        result = r;
    };
    switch (scheme) {
    case 0: return -1;
    case 1: {
        // Item 1 is not touched: these devices have one output register per range. The read
        // pass and the write pass each stop at their first failure.
        std::vector<WORD> values;
        for (short range : ranges) {
            WORD value = 0;
            if (const LONG r = RynGetAoDefaultAdjustment(m_Id, 0, static_cast<WORD>(range), kItemOffset, &value); r != 0) {
                fail(r);
                break;
            }
            values.push_back(value);
        }
        for (size_t i = 0; i < values.size(); ++i) {
            if (const LONG r = RynSetAoAdjustment(m_Id, 0, static_cast<WORD>(ranges[i]), kItemOffset, values[i]); r != 0) {
                fail(r);
                break;
            }
        }
        return result;
    }
    case 2: {
        // values[range][channel] = {offset, gain}; a channel not read is left out of the write.
        std::vector<std::vector<std::array<WORD, 2>>> values(ranges.size());
        for (size_t i = 0; i < ranges.size(); ++i) {
            for (WORD c = 0; c < channels; ++c) {
                std::array<WORD, 2> pair{};
                LONG r = RynGetAoDefaultAdjustment(m_Id, c, static_cast<WORD>(ranges[i]), kItemOffset, &pair[0]);
                if (r == 0) r = RynGetAoDefaultAdjustment(m_Id, c, static_cast<WORD>(ranges[i]), kItemGain, &pair[1]);
                if (r != 0) {
                    fail(r);
                    break;
                }
                values[i].push_back(pair);
            }
        }
        for (size_t i = 0; i < ranges.size(); ++i) {
            for (WORD c = 0; c < values[i].size(); ++c) {
                LONG r = RynSetAoAdjustment(m_Id, c, static_cast<WORD>(ranges[i]), kItemOffset, values[i][c][0]);
                if (r == 0) r = RynSetAoAdjustment(m_Id, c, static_cast<WORD>(ranges[i]), kItemGain, values[i][c][1]);
                if (r != 0) {
                    fail(r);
                    break;
                }
            }
        }
        return result;
    }
    default: return 0;
    }
}

// ---- Automatic adjustment --------------------------------------------------------------------

LONG CAiAutoCalib::Now() {
    FILETIME t{};
    GetSystemTimeAsFileTime(&t);
    const unsigned long long units = (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    const unsigned long long ms = units / 10000 - 11644473600000ull;   // since 1970
    return static_cast<LONG>(static_cast<DWORD>(ms));
}

void CAiAutoCalib::Start() {
    m_StartTime = Now();
    m_Hits = 0;
}

BOOL CAiAutoCalib::IsTimedOut() const {
    // The clock wraps every 2^32 ms: the difference is taken modulo 2^32.
    const LONG elapsed = static_cast<LONG>(static_cast<DWORD>(Now()) - static_cast<DWORD>(m_StartTime));
    return elapsed >= m_TimeOut;
}
