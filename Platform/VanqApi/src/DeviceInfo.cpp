// Device information by model text: the model code from the first driver's own model table,
// the values per model from the board identity of its two board classes (each from the
// driver's own model tables), and the device type the driver published for a listed device of
// that model.
//
// Codes that no board table fills, and the values chosen for them here:
//   100          flag word: 0 for every model (the report's main file list)
//   200          0 for every model (single reads use RynSingleAi)
//   10004 bit 2  loopback input: offered by no model of the first driver
//
// A model text the first driver does not know is looked up among the second driver's models
// (its public rows): counts, input methods (loop-back included), ranges with the reset range as
// the default, target type 1 and the adjust scheme of its calibration addressing.
//   10018/20017  calibration target type: 1 (offset 16, gain 2^b - 16, mid-range 2^(b-1))
//   10019        adjust scheme: 1 (per range), 2 (per channel and range) on class-B model 30
//   20018        adjust scheme: 1 (per range) on class-A boards, 2 (per channel and range) on class B
#include "Library.h"

#include "Wdm/BrdAModels.h"
#include "Wdm/BrdBModels.h"
#include "Wdm/ModelTable.h"
#include "Wdm2/Models2.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr USHORT kPerChannelInputModel = 30;   // class-B model with an input pair per channel

constexpr WORD kRangeListLength = 100;   // list indexes the programs may ask for: 0 to 99

// A run of range codes: the listed ones, or every code from `first` to `last`.
struct Ranges {
    std::vector<WORD> codes;
    WORD initial = 0;
    static Ranges Span(WORD first, WORD last, WORD initial)
    {
        Ranges r;
        for (WORD c = first; c <= last; ++c) r.codes.push_back(c);
        r.initial = initial;
        return r;
    }
};

// Input-method bits of code 10004.
constexpr WORD kSingleEnded = 1, kDifferential = 2;

struct ModelInfo {
    WORD diBits = 0, doBits = 0, counters = 0;
    WORD inputMethods = 0;
    Ranges ai, ao;
    WORD aiAdjustScheme = 0;   // 0: by the first driver's board class
};

// The model code of a model text (a device description after its first blank); 0xFFFF when
// the first driver does not know it. The driver's table holds whole descriptions, so a row
// matches when its own text after the first blank begins the model text.
USHORT ModelCode(LPCSTR model)
{
    // Compared in place: programs ask for several entries of a model in a row (a range list is
    // one call per entry), and a copy of each row's text cost more than the answer.
    const size_t length = strnlen(model, 256);
    if (length == 0) return 0xFFFF;
    for (const auto& row : g_ModelTable) {
        const std::u16string_view rowText(reinterpret_cast<const char16_t*>(row.text));
        const size_t blank = rowText.find(u' ');
        const std::u16string_view rowModel = blank == std::u16string_view::npos ? rowText : rowText.substr(blank + 1);
        if (rowModel.size() > length) continue;
        size_t i = 0;
        while (i < rowModel.size() && rowModel[i] == char16_t(static_cast<unsigned char>(model[i]))) ++i;
        if (i == rowModel.size()) return row.modelCode;
    }
    return 0xFFFF;
}

// A class-B model's information, from the driver's identity and limit rows; the first range
// of the AI list is the one the board starts with.
std::unique_ptr<ModelInfo> ClassBInfo(USHORT code)
{
    const BRDB_MODEL_IDENTITY* identity = BrdBFindIdentity(code);
    if (identity == nullptr) return nullptr;
    auto info = std::make_unique<ModelInfo>();
    info->diBits = identity->diBits;
    info->doBits = identity->doBits;
    info->counters = identity->cntChannels;
    if (const BRDB_AI_LIMITS* ai = BrdBFindAiLimits(code); ai != nullptr && identity->aiChannels != 0) {
        for (USHORT r : ai->ranges)
            if (r != BRDB_NO_RANGE) info->ai.codes.push_back(r);
        info->ai.initial = info->ai.codes.empty() ? 0 : info->ai.codes.front();
        info->inputMethods = ai->inputMethods & (kSingleEnded | kDifferential);
    }
    if (const BRDB_AO_LIMITS* ao = BrdBFindAoLimits(code); ao != nullptr && identity->aoChannels != 0) {
        for (USHORT r : ao->ranges)
            if (r != BRDB_NO_RANGE) info->ao.codes.push_back(r);
        info->ao.initial = ao->initialRange;
    }
    return info;
}

// A class-A range list as the driver's table gives it.
Ranges ClassARanges(const BRDA_RANGE_LIST& list)
{
    if (list.all != 0) return Ranges::Span(0, 255, list.initial);
    Ranges r;
    for (USHORT c : list.codes) {
        if (c == BRDA_NO_RANGE) break;
        r.codes.push_back(c);
    }
    r.initial = list.initial;
    return r;
}

// A class-A model's information, from the driver's identity and range rows: an input method
// that may be changed offers both, a fixed one itself.
std::unique_ptr<ModelInfo> ClassAInfo(USHORT code)
{
    const BRDA_MODEL_IDENTITY* identity = BrdAFindIdentity(code);
    const BRDA_MODEL_RANGES* ranges = BrdAFindRanges(code);
    if (identity == nullptr || ranges == nullptr) return nullptr;
    auto info = std::make_unique<ModelInfo>();
    info->diBits = identity->diBits;
    info->doBits = identity->doBits;
    if (identity->aiChannels != 0) {
        info->inputMethods = identity->inputMethodSelectable != 0 ? (kSingleEnded | kDifferential)
                                                                   : (identity->inputMethod == 1 ? kDifferential : kSingleEnded);
        info->ai = ClassARanges(ranges->ai);
    }
    if (identity->aoChannels != 0) info->ao = ClassARanges(ranges->ao);
    return info;
}

// A second-driver model's information, from its public row; nullptr for a text no row has whole.
std::unique_ptr<ModelInfo> SecondDriverInfo(LPCSTR model)
{
    std::u16string text;
    for (size_t i = 0; i < 256 && model[i] != '\0'; ++i) text.push_back(static_cast<unsigned char>(model[i]));
    const MODEL_INFO2* row = Dev2ModelInfo(text.c_str());
    if (row == nullptr) return nullptr;
    auto info = std::make_unique<ModelInfo>();
    info->diBits = row->diBits;
    info->doBits = row->doBits;
    info->counters = row->counters;
    if (row->aiBits != 0) {
        info->inputMethods = row->aiInputMethods;
        info->ai.codes.assign(row->aiRanges, row->aiRanges + row->aiRangeCount);
        info->ai.initial = row->aiResetRange;
        info->aiAdjustScheme = row->aiAdjustScheme;
    }
    if (row->aoRangeCount != 0) {
        info->ao.codes.assign(row->aoRanges, row->aoRanges + row->aoRangeCount);
        info->ao.initial = row->aoResetRange;
    }
    return info;
}

std::unique_ptr<ModelInfo> InfoOf(USHORT code)
{
    if (DevBoardClassFromModel(code) == 1) return ClassBInfo(code);
    return ClassAInfo(code);
}

template <class T>
void Put(void* out, T value)
{
    std::memcpy(out, &value, sizeof value);
}

LONG RangeEntry(const Ranges& ranges, void* index, void* code, void* isDefault)
{
    if (index == nullptr || code == nullptr) return RYN_ERR_ARGUMENT;
    WORD i;
    std::memcpy(&i, index, sizeof i);
    if (i >= kRangeListLength || i >= ranges.codes.size()) return RYN_ERR_NO_INFO;
    Put<WORD>(code, ranges.codes[i]);
    if (isDefault != nullptr) Put<LONG>(isDefault, ranges.codes[i] == ranges.initial ? 1 : 0);
    return 0;
}

LONG Word(void* out, WORD value)
{
    if (out == nullptr) return RYN_ERR_ARGUMENT;
    Put<WORD>(out, value);
    return 0;
}

}  // namespace

extern "C" VANQ_API LONG RynGetDeviceInfo(LPCSTR Model, WORD InfoCode, void* Param1, void* Param2, void* Param3)
{
    if (Model == nullptr) return RYN_ERR_ARGUMENT;
    const USHORT code = ModelCode(Model);
    const auto info = code != 0xFFFF ? InfoOf(code) : SecondDriverInfo(Model);
    if (info == nullptr) return RYN_ERR_UNKNOWN_MODEL;
    const bool classB = DevBoardClassFromModel(code) == 1;
    const bool hasAi = !info->ai.codes.empty(), hasAo = !info->ao.codes.empty();
    switch (InfoCode) {
    case 3: return Word(Param1, info->diBits);
    case 4: return Word(Param1, info->doBits);
    case 5: return Word(Param1, info->counters);
    case 100: return Word(Param1, 0);
    case 200: return Word(Param1, 0);
    case 10002: return hasAi ? RangeEntry(info->ai, Param1, Param2, Param3) : RYN_ERR_NO_INFO;
    case 20002: return hasAo ? RangeEntry(info->ao, Param1, Param2, Param3) : RYN_ERR_NO_INFO;
    case 10004: return hasAi ? Word(Param1, info->inputMethods) : RYN_ERR_NO_INFO;
    case 10018: return hasAi ? Word(Param1, 1) : RYN_ERR_NO_INFO;
    case 20017: return hasAo ? Word(Param1, 1) : RYN_ERR_NO_INFO;
    // Class-B inputs keep one pair per range whatever the channel, except model 30, whose four
    // channels have pairs of their own; class-B outputs keep a pair per channel and range.
    case 10019:
        if (!hasAi) return RYN_ERR_NO_INFO;
        if (info->aiAdjustScheme != 0) return Word(Param1, info->aiAdjustScheme);
        return Word(Param1, classB && code == kPerChannelInputModel ? 2 : 1);
    case 20018: return hasAo ? Word(Param1, classB ? 2 : 1) : RYN_ERR_NO_INFO;
    default: return RYN_ERR_NO_INFO;
    }
}

extern "C" VANQ_API LONG RynGetDeviceType(LPCSTR Model, short* DeviceType)
{
    if (Model == nullptr || DeviceType == nullptr) return RYN_ERR_ARGUMENT;
    vanq::Road* road = vanq::TheRoad();
    if (road == nullptr) return vanq::NoRoadStatus();
    const std::string wanted(Model, strnlen(Model, 256));
    for (const auto& listed : road->Devices()) {
        const size_t blank = listed.description.find(' ');
        if (blank == std::string::npos || listed.description.substr(blank + 1) != wanted || !listed.hasDeviceType)
            continue;
        *DeviceType = static_cast<short>(listed.deviceType);
        return 0;
    }
    return RYN_ERR_UNKNOWN_MODEL;
}
