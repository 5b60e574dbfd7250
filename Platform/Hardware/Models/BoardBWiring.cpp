// Argument text of the class-B board models and the loop-back wiring it can ask for: the model
// code, then optionally "loopback", which wires the digital outputs to the digital inputs of the
// same numbers and analog-output channel 0 to analog-input channel 0, or "loopback=AO:AI",
// which does the same with analog-output channel AO and analog-input channel AI. A program
// writing outputs then reads its own effects back through the inputs.
#include "BoardBModel.h"
#include "BoardBModelInternal.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace hw::boardb {

namespace {

constexpr std::string_view kLoopback = "loopback";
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
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) return parsed;
    if (rest.substr(0, kLoopback.size()) != kLoopback) {
        throw std::invalid_argument("class-B board: \"loopback\" or \"loopback=AO:AI\" expected after the model code, not '" +
                                    std::string(rest) + "'");
    }
    rest.remove_prefix(kLoopback.size());
    parsed.wiring.digital = true;
    parsed.wiring.analog = BoardBModel::AnalogWire{0, 0};
    if (rest.empty()) return parsed;
    const size_t colon = rest.find(':');
    if (rest.front() != '=' || colon == std::string_view::npos) {
        throw std::invalid_argument("class-B board: \"loopback=AO:AI\" expected, not 'loopback" + std::string(rest) + "'");
    }
    parsed.wiring.analog->aoChannel = Number(rest.substr(1, colon - 1), kAnalogChannels, "analog-output channel");
    parsed.wiring.analog->aiChannel = Number(rest.substr(colon + 1), kAnalogChannels, "analog-input channel");
    return parsed;
}

}  // namespace hw::boardb

namespace hw {

void BoardBModel::SetWiring(const Wiring& wiring)
{
    std::lock_guard lock(mutex_);
    wiring_ = wiring;
}

}  // namespace hw
