// Argument text of the class-B board models and the loop-back wiring it can ask for: the model
// code, then, separated by blanks and each at most once, "loopback", which wires the digital
// outputs to the digital inputs of the same numbers and analog-output channel 0 to analog-input
// channel 0, or "loopback=AO:AI", which does the same with analog-output channel AO and
// analog-input channel AI; and "clocklimit=NS", the shortest sampling clock in nanoseconds the
// board's converters take (a faster one is the units' clock error, BoardBModel.h). A program
// writing outputs then reads its own effects back through the inputs. The analog wire carries
// volts, so the converters' ranges in force (AI and AO command 8) are kept here too.
#include "BoardBModel.h"
#include "BoardBModelInternal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

namespace hw::boardb {

namespace {

constexpr std::string_view kLoopback = "loopback";
constexpr std::string_view kClockLimit = "clocklimit=";
constexpr unsigned kAnalogChannels = 256;   // channel numbers the converters' tables hold

unsigned Number(std::string_view text, unsigned limit, std::string_view what)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value >= limit) {
        throw std::invalid_argument("class-B board: " + std::string(what) + " expected, not '" + std::string(text) + "'");
    }
    return value;
}

}  // namespace

BoardArguments ParseBoardArguments(std::string_view args, uint16_t fallbackModel)
{
    BoardArguments parsed{fallbackModel, {}};
    const size_t blank = args.find(' ');
    const std::string_view code = args.substr(0, blank);
    if (!code.empty()) parsed.model = uint16_t(Number(code, 0x10000, "model code"));
    std::string_view rest = blank == std::string_view::npos ? std::string_view{} : args.substr(blank + 1);
    bool wired = false, limited = false;
    while (true) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty()) return parsed;
        const std::string_view word = rest.substr(0, rest.find(' '));
        rest.remove_prefix(word.size());
        if (!limited && word.substr(0, kClockLimit.size()) == kClockLimit) {
            limited = true;
            parsed.clockLimitNs = Number(word.substr(kClockLimit.size()), 0xFFFFFFFF, "clock limit in nanoseconds");
            continue;
        }
        if (wired || word.substr(0, kLoopback.size()) != kLoopback) {
            throw std::invalid_argument("class-B board: \"loopback\", \"loopback=AO:AI\" or \"clocklimit=NS\" expected after the model code, not '" +
                                        std::string(word) + "'");
        }
        wired = true;
        std::string_view wiring = word.substr(kLoopback.size());
        parsed.wiring.digital = true;
        parsed.wiring.analog = BoardBModel::AnalogWire{0, 0};
        if (wiring.empty()) continue;
        const size_t colon = wiring.find(':');
        if (wiring.front() != '=' || colon == std::string_view::npos) {
            throw std::invalid_argument("class-B board: \"loopback=AO:AI\" expected, not 'loopback" + std::string(wiring) + "'");
        }
        parsed.wiring.analog->aoChannel = Number(wiring.substr(1, colon - 1), kAnalogChannels, "analog-output channel");
        parsed.wiring.analog->aiChannel = Number(wiring.substr(colon + 1), kAnalogChannels, "analog-input channel");
    }
}

}  // namespace hw::boardb

namespace hw {

namespace {

// A range code of command 8: bit 0 makes it unipolar (0 to the top) instead of bipolar (minus the
// top to the top); bits 1-2 choose the gain that divides the converters' 10 V full scale. The
// high-gain inputs of models 26 and 28 step the gain by ten, every other converter by two.
constexpr double kFullScaleVolts = 10.0;
constexpr double kGains[] = {1, 2, 4, 8};
constexpr double kHighGains[] = {1, 10, 100, 1000};

struct Span {
    double low;
    double high;
};

Span SpanOf(uint16_t range, bool highGain)
{
    // The table is chosen first, then indexed: GCC 12 without optimisation indexes a conditional
    // expression of two arrays wrongly (it gave 0 to 10 V for range 5 in the sanitizer build).
    const double* const gains = highGain ? kHighGains : kGains;
    const double top = kFullScaleVolts / gains[(range >> 1) & 3];
    return (range & 1) != 0 ? Span{0.0, top} : Span{-top, top};
}

}  // namespace

void BoardBModel::SetWiring(const Wiring& wiring)
{
    std::lock_guard lock(mutex_);
    wiring_ = wiring;
}

void BoardBModel::SetRange(unsigned unit, const CommandRecord& r)
{
    if (unit == Ao) {
        aoRange_[r.halves[0] & 0xFF] = r.halves[1];
    } else if (model_ == 30) {
        aiRange_[r.halves[0] & 0xFF] = r.halves[1];   // one range per channel
    } else {
        aiRange_.fill(r.halves[0]);                    // one range for every channel
    }
}

// The adjustment registers (AI and AO command 32) trim the converters. A pair is an offset at
// an even address and a gain at the next; the address is the range bits of the range in force
// (4 x gain step, + 2 when unipolar), + 32 per channel on model 30 for the input (set 0) and
// + 16 per channel for the output, as the drivers address them. The board leaves the factory
// converting true with the words its user bank ships with (offset the cell number, gain 0x80):
// a register still holding its shipped word, or never written, trims nothing. Each step away
// moves the result by two codes: the offset everywhere, the gain at the full-scale end of a
// bipolar range (proportionally from 0 V), so a stepping program sees the code follow its
// register near every target, monotonic.
namespace {
constexpr double kOffsetCodesPerStep = 2.0;
constexpr double kGainCodesPerStep = 2.0;     // at half the converter's codes away from 0 V
constexpr uint16_t kShippedGain = 0x80;

unsigned RangeBits(uint16_t range) { return 4u * ((range >> 1) & 3u) + ((range & 1u) != 0 ? 2u : 0u); }
}  // namespace

double BoardBModel::Trim(unsigned unit, unsigned cellIndex, unsigned item) const
{
    const auto& adjustments = units_[unit].adjustments;
    const auto it = adjustments.find(uint16_t(cellIndex + item));
    if (it == adjustments.end()) return 0.0;
    const int shipped = item == 0 ? int(cellIndex & 0xFF) : kShippedGain;
    return double(int(it->second & 0xFF) - shipped);
}

// Code c of n bits stands for low + c x span / 2^n on either converter (both have the board's
// resolution); the input rounds to the nearest code and clips at the ends of its range.
uint16_t BoardBModel::AiCode(unsigned aiChannel, double volts) const
{
    const uint32_t steps = 1u << ResolutionBits();
    const uint16_t range = aiRange_[aiChannel];
    const Span in = SpanOf(range, model_ == 26 || model_ == 28);
    const unsigned cell = RangeBits(range) + (model_ == 30 ? 32u * (aiChannel & 3u) : 0u);
    const double ideal = (volts - in.low) * steps / (in.high - in.low);
    const double zero = -in.low * steps / (in.high - in.low);
    const double gain = 1.0 + Trim(Ai, cell, 1) * kGainCodesPerStep * 2.0 / steps;
    const double code = std::round(zero + (ideal - zero) * gain + Trim(Ai, cell, 0) * kOffsetCodesPerStep);
    if (std::isnan(code)) return 0;
    return uint16_t(std::clamp(code, 0.0, double(steps - 1)));
}

double BoardBModel::AoLevel(unsigned aoChannel) const
{
    const uint32_t steps = 1u << ResolutionBits();
    const uint16_t range = aoRange_[aoChannel];
    const Span out = SpanOf(range, false);
    const unsigned cell = (16u * aoChannel + RangeBits(range)) & 0xFFu;
    const double perCode = (out.high - out.low) / steps;
    const double ideal = out.low + (aoOutput_[aoChannel] & (steps - 1)) * perCode;
    const double gain = 1.0 + Trim(Ao, cell, 1) * kGainCodesPerStep * 2.0 / steps;
    return ideal * gain + Trim(Ao, cell, 0) * kOffsetCodesPerStep * perCode;
}

uint16_t BoardBModel::WiredSample(unsigned aiChannel) const
{
    return AiCode(aiChannel, AoLevel(wiring_.analog->aoChannel));
}

}  // namespace hw
