// The reference model of the first driver's setting requests (SettingsModel.h).
#include "SettingsModel.h"

#include "Wdm/IoctlCodes.h"
#include "Wdm/RequestBlocks.h"

#include <cstring>

namespace fuzz {

namespace {

constexpr ULONG kNotSupported = 20001;
constexpr ULONG kBusy = 20002;

// Refusals of the device as a whole, before any row's own test: a device in its error state
// (whose code every request answers), no memory, an operation the model lacks, a process the
// table does not hold, the table or the bus-master set-up.
bool DeviceRefused(ULONG status)
{
    return (status != 0 && status < 20000) || status == 20000 || status == kNotSupported || status == 20003 ||
           (status >= 20100 && status < 21000);
}

template <typename T>
T At(const uint8_t* block, size_t at)
{
    T value;
    std::memcpy(&value, block + at, sizeof value);
    return value;
}

// Where the block of a 64- or 32-bit caller holds a field.
#define FIELD_AT(BLOCK, NAME) (is32Bit ? offsetof(BLOCK##32, NAME) : offsetof(BLOCK, NAME))

// A counter or timer row: its status for a channel outside the board's (set or lone half, get
// half; 0 when the row has no get half).
struct ChannelRow {
    ULONG code;
    ULONG badSet;
    ULONG badGet;
};
constexpr ChannelRow kCounterRows[] = {
    {IOCTL_CNT_COMPARISON_MODE, 25000, 25010}, {IOCTL_CNT_SET_PRESET_REG, 25020, 0}, {IOCTL_CNT_SET_COMPARISON_REG, 25040, 0},
    {IOCTL_CNT_INPUT_SIGNAL, 25060, 25070},    {IOCTL_CNT_EVENT, 25080, 25090},      {IOCTL_CNT_SET_CALLBACK_PROC, 25100, 0},
    {IOCTL_CNT_FILTER, 25120, 25131},          {IOCTL_CNT_START, 25140, 0},          {IOCTL_CNT_STOP, 25160, 0},
    {IOCTL_CNT_PRESET, 25180, 0},              {IOCTL_CNT_GET_STATUS, 25200, 0},     {IOCTL_CNT_GET_COUNT, 25220, 0},
    {IOCTL_CNT_RESET_STATUS, 25240, 0},
};
constexpr ChannelRow kTimerRows[] = {
    {IOCTL_TM_EVENT, 26000, 26010},      {IOCTL_TM_SET_CALLBACK_PROC, 26020, 0}, {IOCTL_TM_START_TIMER, 26040, 0},
    {IOCTL_TM_STOP_TIMER, 26060, 0},     {IOCTL_TM_START_COUNT, 26080, 0},       {IOCTL_TM_STOP_COUNT, 26100, 0},
    {IOCTL_TM_LAP_COUNT, 26120, 0},      {IOCTL_TM_RESET_COUNT, 26140, 0},       {IOCTL_TM_WAIT, 26160, 0},
    {IOCTL_TM_FUNC_710, 26180, 0},
};
// Rows with a get half: a set stores the value the get then returns.
constexpr ULONG kCounterPairs[] = {IOCTL_CNT_COMPARISON_MODE, IOCTL_CNT_INPUT_SIGNAL, IOCTL_CNT_EVENT, IOCTL_CNT_FILTER};

const ChannelRow* FindRow(const ChannelRow* begin, const ChannelRow* end, ULONG code)
{
    for (const ChannelRow* row = begin; row != end; ++row)
        if (row->code == code) return row;
    return nullptr;
}

std::string Text(ULONG value)
{
    return std::to_string(value);
}

// The AI and AO settings a set stores whole and the get returns, with the field each keeps.
enum class Width { U16, U32 };
struct ValueRow {
    ULONG code;
    size_t at64, at32;
    Width width;
    const char* name;
};
#define AI_ROW(CODE, NAME, WIDTH) {CODE, offsetof(AI_REQUEST, NAME), offsetof(AI_REQUEST32, NAME), Width::WIDTH, #NAME}
#define AO_ROW(CODE, NAME, WIDTH) {CODE, offsetof(AO_REQUEST, NAME), offsetof(AO_REQUEST32, NAME), Width::WIDTH, #NAME}
const ValueRow kValueRows[] = {
    AI_ROW(IOCTL_AI_MEMORY_TYPE, memoryType, U16),
    AI_ROW(IOCTL_AI_REPEAT_TIMES, repeatTimes, U32),
    AI_ROW(IOCTL_AI_START_TRIGGER, startTrigger, U16),
    AI_ROW(IOCTL_AI_STOP_TRIGGER, stopTrigger, U16),
    AI_ROW(IOCTL_AI_STOP_TIMES, stopTimes, U32),
    AI_ROW(IOCTL_AI_STOP_DELAY_TIMES, stopDelayTimes, U32),
    AI_ROW(IOCTL_AI_EVENT, eventMask, U32),
    AI_ROW(IOCTL_AI_EVENT_SAMPLING_TIMES, eventSamplingTimes, U32),
    AO_ROW(IOCTL_AO_MEMORY_TYPE, memoryType, U16),
    AO_ROW(IOCTL_AO_REPEAT_TIMES, repeatTimes, U32),
    AO_ROW(IOCTL_AO_START_TRIGGER, startTrigger, U16),
    AO_ROW(IOCTL_AO_STOP_TRIGGER, stopTrigger, U16),
    AO_ROW(IOCTL_AO_EVENT, eventMask, U32),
    AO_ROW(IOCTL_AO_EVENT_SAMPLING_TIMES, eventSamplingTimes, U32),
};
#undef AI_ROW
#undef AO_ROW

const ValueRow* FindValueRow(ULONG code)
{
    for (const ValueRow& row : kValueRows)
        if (row.code == code) return &row;
    return nullptr;
}

uint32_t Read(const uint8_t* block, const ValueRow& row, bool is32Bit)
{
    const size_t at = is32Bit ? row.at32 : row.at64;
    return row.width == Width::U16 ? At<USHORT>(block, at) : At<ULONG>(block, at);
}

}  // namespace

bool SettingsModel::Judges(ULONG code)
{
    return FindValueRow(code) || FindRow(std::begin(kCounterRows), std::end(kCounterRows), code) ||
           FindRow(std::begin(kTimerRows), std::end(kTimerRows), code) || code == IOCTL_CNT_QUERY_CHANNELS ||
           code == IOCTL_AI_CHANNELS || code == IOCTL_AO_CHANNELS || code == IOCTL_AI_CHANNEL_SEQUENCE ||
           code == IOCTL_AI_FUNC_202 || code == IOCTL_AO_FUNC_357 || code == IOCTL_AI_START_LEVEL || code == IOCTL_AI_STOP_LEVEL ||
           code == IOCTL_AI_SET_CALLBACK_PROC || code == IOCTL_AO_SET_CALLBACK_PROC || code == IOCTL_AI_STOP || code == IOCTL_AO_STOP ||
           (code >= IOCTL_AI_START_IN_RANGE && code <= IOCTL_AI_STOP_OUT_RANGE);
}

std::optional<std::string> SettingsModel::Remembered(const Key& key, uint32_t replied, const char* what)
{
    const auto found = stored_.find(key);
    if (found == stored_.end() || found->second == replied) return std::nullopt;
    return std::string("the get of ") + what + " returned " + Text(replied) + " where the last set stored " + Text(found->second);
}

std::optional<std::string> SettingsModel::Judge(ULONG code, bool is32Bit, const uint8_t* sent, const uint8_t* reply,
                                                unsigned counterChannels)
{
    const auto mismatch = [&](const std::string& what) { return "settings model, request " + Text(code) + ": " + what; };

    // Counter and timer rows: the channel test comes first (after the capability test).
    const ChannelRow* counterRow = FindRow(std::begin(kCounterRows), std::end(kCounterRows), code);
    const ChannelRow* timerRow = FindRow(std::begin(kTimerRows), std::end(kTimerRows), code);
    if (counterRow || timerRow || code == IOCTL_CNT_QUERY_CHANNELS) {
        const bool counter = counterRow != nullptr || code == IOCTL_CNT_QUERY_CHANNELS;
        const ULONG status = counter ? At<ULONG>(reply, FIELD_AT(CNT_REQUEST, status)) : At<ULONG>(reply, FIELD_AT(TM_REQUEST, status));
        if (code == IOCTL_CNT_QUERY_CHANNELS) {
            const USHORT channels = At<USHORT>(reply, FIELD_AT(CNT_REQUEST, channelCount));
            if (status == 0 && channels != counterChannels)
                return mismatch("the channel query answered " + Text(channels) + " channels; the board has " + Text(counterChannels));
            return std::nullopt;
        }
        const USHORT channel = counter ? At<USHORT>(sent, FIELD_AT(CNT_REQUEST, channel)) : At<USHORT>(sent, FIELD_AT(TM_REQUEST, channel));
        const bool get = (counter ? At<USHORT>(sent, FIELD_AT(CNT_REQUEST, setGet)) : At<USHORT>(sent, FIELD_AT(TM_REQUEST, setGet))) != 0;
        const ChannelRow& row = counter ? *counterRow : *timerRow;
        if (DeviceRefused(status)) return std::nullopt;
        ULONG expected = 0;   // 0: no status fixed by the rules
        if (code == IOCTL_CNT_FILTER && At<USHORT>(sent, FIELD_AT(CNT_REQUEST, filterSignal)) != 0xFFFF)
            expected = get ? 25130 : 25123;
        else if (channel >= counterChannels)
            expected = get && row.badGet ? row.badGet : row.badSet;
        else if (code == IOCTL_CNT_SET_PRESET_REG && At<ULONG>(sent, FIELD_AT(CNT_REQUEST, presetRegCount)) > 255)
            expected = 25021;
        else if (code == IOCTL_CNT_SET_COMPARISON_REG && At<ULONG>(sent, FIELD_AT(CNT_REQUEST, comparisonRegCount)) > 255)
            expected = 25041;
        if (expected != 0) {
            if (status != expected)
                return mismatch("channel " + Text(channel) + (get ? " (get)" : "") + " answered " + Text(status) + " where " +
                                Text(expected) + " was due");
            return std::nullopt;
        }
        if (status != 0) return std::nullopt;
        if (code == IOCTL_CNT_FILTER && At<USHORT>(reply, FIELD_AT(CNT_REQUEST, filterSignal)) != 3)
            return mismatch("a filter request that answered 0 returned filterSignal " +
                            Text(At<USHORT>(reply, FIELD_AT(CNT_REQUEST, filterSignal))) + " instead of 3");
        // The stored values: the counter's comparison mode, input signal and event mask per
        // channel, the filter value (one for the counters), the timer's event mask per channel.
        struct Field {
            ULONG code;
            size_t at;
            bool wide;
            bool perChannel;
        };
        const Field fields[] = {
            {IOCTL_CNT_COMPARISON_MODE, FIELD_AT(CNT_REQUEST, comparisonMode), true, true},
            {IOCTL_CNT_INPUT_SIGNAL, FIELD_AT(CNT_REQUEST, inputSignal), false, true},
            {IOCTL_CNT_EVENT, FIELD_AT(CNT_REQUEST, eventMask), true, true},
            {IOCTL_CNT_FILTER, FIELD_AT(CNT_REQUEST, filterValue), true, false},
            {IOCTL_TM_EVENT, FIELD_AT(TM_REQUEST, eventMask), true, true},
        };
        for (const Field& f : fields) {
            if (f.code != code) continue;
            const Key key{code, f.perChannel ? channel : 0, 0};
            const auto value = [&](const uint8_t* block) -> uint32_t { return f.wide ? At<ULONG>(block, f.at) : At<USHORT>(block, f.at); };
            if (get) return Remembered(key, value(reply), "a counter or timer setting");
            // An input signal other than 0 is accepted but stores nothing.
            if (code != IOCTL_CNT_INPUT_SIGNAL || value(sent) == 0) Store(key, value(sent));
        }
        // The event mask a stop with a mask of 0 clears, and the callback row that sets it.
        const bool clearsEvent = At<ULONG>(sent, counter ? FIELD_AT(CNT_REQUEST, eventMask) : FIELD_AT(TM_REQUEST, eventMask)) == 0;
        if (code == IOCTL_CNT_STOP && clearsEvent) Store({IOCTL_CNT_EVENT, channel, 0}, 0);
        if (code == IOCTL_TM_STOP_TIMER && clearsEvent) Store({IOCTL_TM_EVENT, channel, 0}, 0);
        if (code == IOCTL_CNT_SET_CALLBACK_PROC) Store({IOCTL_CNT_EVENT, channel, 0}, At<ULONG>(sent, FIELD_AT(CNT_REQUEST, eventMask)));
        if (code == IOCTL_TM_SET_CALLBACK_PROC) Store({IOCTL_TM_EVENT, channel, 0}, At<ULONG>(sent, FIELD_AT(TM_REQUEST, eventMask)));
        return std::nullopt;
    }

    const bool ai = code < IOCTL_AO_CHANNELS;
    const ULONG status = ai ? At<ULONG>(reply, FIELD_AT(AI_REQUEST, status)) : At<ULONG>(reply, FIELD_AT(AO_REQUEST, status));
    const bool get = (ai ? At<USHORT>(sent, FIELD_AT(AI_REQUEST, setGet)) : At<USHORT>(sent, FIELD_AT(AO_REQUEST, setGet))) != 0;

    // The shortest-clock queries do nothing unless asked with setGet 1.
    if (code == IOCTL_AI_FUNC_202 || code == IOCTL_AO_FUNC_357) {
        const USHORT setGet = ai ? At<USHORT>(sent, FIELD_AT(AI_REQUEST, setGet)) : At<USHORT>(sent, FIELD_AT(AO_REQUEST, setGet));
        if (setGet == 1 || DeviceRefused(status)) return std::nullopt;
        if (status != 0) return mismatch("the clock query with setGet " + Text(setGet) + " answered " + Text(status) + " instead of 0");
        const size_t statusAt = ai ? FIELD_AT(AI_REQUEST, status) : FIELD_AT(AO_REQUEST, status);
        const size_t size = ai ? (is32Bit ? sizeof(AI_REQUEST32) : sizeof(AI_REQUEST)) : (is32Bit ? sizeof(AO_REQUEST32) : sizeof(AO_REQUEST));
        for (size_t i = 0; i < size; ++i)
            if ((i < statusAt || i >= statusAt + 4) && sent[i] != reply[i])
                return mismatch("the clock query with setGet " + Text(setGet) + " changed the block at byte " + Text(ULONG(i)));
        return std::nullopt;
    }
    // A stop that passed the device's and the operation's tests clears the event mask when its
    // own mask is 0, whatever it then finds (an idle unit, a run it could not end).
    if (code == IOCTL_AI_STOP || code == IOCTL_AO_STOP) {
        const ULONG mask = ai ? At<ULONG>(sent, FIELD_AT(AI_REQUEST, eventMask)) : At<ULONG>(sent, FIELD_AT(AO_REQUEST, eventMask));
        if (!DeviceRefused(status) && mask == 0) Store({ai ? IOCTL_AI_EVENT : IOCTL_AO_EVENT, 0, 0}, 0);
        return std::nullopt;
    }
    if (DeviceRefused(status) || status == kBusy) return std::nullopt;

    // Requests that set what other rows keep: the callback rows the event mask; the range
    // triggers the mode of a level slot, whose direction a level get then no longer maps.
    if (code == IOCTL_AI_SET_CALLBACK_PROC || code == IOCTL_AO_SET_CALLBACK_PROC) {
        if (status == 0)
            Store({ai ? IOCTL_AI_EVENT : IOCTL_AO_EVENT, 0, 0},
                  ai ? At<ULONG>(sent, FIELD_AT(AI_REQUEST, eventMask)) : At<ULONG>(sent, FIELD_AT(AO_REQUEST, eventMask)));
        return std::nullopt;
    }
    if (code >= IOCTL_AI_START_IN_RANGE && code <= IOCTL_AI_STOP_OUT_RANGE) {
        // A count of state times from 256 up is refused (22044, 22064, 22084, 22104).
        const ULONG times = At<ULONG>(sent, FIELD_AT(AI_REQUEST, rangeStateTimes));
        if (!get && status == 0 && times > 255) return mismatch("a range trigger with " + Text(times) + " state times was accepted");
        if (!get && status == 0)
            stored_.erase({code <= IOCTL_AI_START_OUT_RANGE ? IOCTL_AI_START_LEVEL : IOCTL_AI_STOP_LEVEL, 0, 1});
        return std::nullopt;
    }

    if (code == IOCTL_AI_CHANNELS || code == IOCTL_AO_CHANNELS) {
        const ULONG warning = ai ? 21020 : 23060;
        const USHORT asked = ai ? At<USHORT>(sent, FIELD_AT(AI_REQUEST, channelCount)) : At<USHORT>(sent, FIELD_AT(AO_REQUEST, channelCount));
        const USHORT applied = ai ? At<USHORT>(reply, FIELD_AT(AI_REQUEST, channelCount)) : At<USHORT>(reply, FIELD_AT(AO_REQUEST, channelCount));
        const Key key{code, 0, 0};
        if (get) return status == 0 ? Remembered(key, applied, "the channel count") : std::nullopt;
        // A count of 0 is refused or clamped, as the driver chooses.
        if (status == warning && asked != 0 && applied >= asked)
            return mismatch("a channel count of " + Text(asked) + " was clamped (" + Text(warning) + ") to " + Text(applied));
        if (status == 0 && asked != 0 && applied != asked)
            return mismatch("a channel count of " + Text(asked) + " answered 0 and came back as " + Text(applied));
        if (status == 0 || status == warning) Store(key, applied);
        return std::nullopt;
    }
    if (code == IOCTL_AI_CHANNEL_SEQUENCE) {
        const USHORT position = At<USHORT>(sent, FIELD_AT(AI_REQUEST, sequencePosition));
        const Key key{code, position, 0};
        if (status != 0) return std::nullopt;
        if (get) return Remembered(key, At<USHORT>(reply, FIELD_AT(AI_REQUEST, channel)), "a channel-sequence position");
        Store(key, At<USHORT>(sent, FIELD_AT(AI_REQUEST, channel)));
        return std::nullopt;
    }
    if (code == IOCTL_AI_START_LEVEL || code == IOCTL_AI_STOP_LEVEL) {
        if (get || status != 0) {
            if (get && status == 0) {
                const Key key{code, 0, 0};
                if (auto wrong = Remembered(key, At<ULONG>(reply, FIELD_AT(AI_REQUEST, level)), "a trigger level")) return mismatch(*wrong);
                const Key direction{code, 0, 1};
                return Remembered(direction, At<USHORT>(reply, FIELD_AT(AI_REQUEST, levelDirection)), "a trigger level's direction");
            }
            return std::nullopt;
        }
        // 12- and 16-bit boards take levels up to 65535 at most; any other resolution none.
        const ULONG level = At<ULONG>(sent, FIELD_AT(AI_REQUEST, level));
        if (level > 0xFFFF) return mismatch("a trigger level of " + Text(level) + " was accepted");
        Store({code, 0, 0}, level);
        // The direction as the board keeps it: 0, 1 and 2 come back; any other is kept as 1.
        const USHORT direction = At<USHORT>(sent, FIELD_AT(AI_REQUEST, levelDirection));
        Store({code, 0, 1}, direction <= 2 ? direction : 1);
        return std::nullopt;
    }

    const ValueRow* row = FindValueRow(code);
    if (row == nullptr || status != 0) return std::nullopt;
    const Key key{code, 0, 0};
    if (get) {
        if (auto wrong = Remembered(key, Read(reply, *row, is32Bit), row->name)) return mismatch(*wrong);
        return std::nullopt;
    }
    Store(key, Read(sent, *row, is32Bit));
    return std::nullopt;
}

#undef FIELD_AT

}  // namespace fuzz
