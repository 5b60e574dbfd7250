// A reference model of the first driver's setting requests on a class-B board: from what an
// input's earlier requests set, it predicts the status and the get-half reply of the analog-input
// and analog-output settings and of the counter and timer rows, and names any difference.
//
// It judges only what the rules fix whatever the board: a channel outside the board's counter
// channels gets the row's channel status before any other test; the register lists and the
// counter filter have their own checks first; the shortest-clock queries answer 0 and change
// nothing unless asked with setGet 1; a setting a request stored is what the next get of it
// returns. A status of 20001 (not supported on this model) or 20002 (the unit runs) is taken as
// it comes: the model does not follow the units' running state.
//
// The settings live in the driver's board object, which the last close frees and a device reset
// re-initialises: Forget() then, and after anything whose order the model cannot know (requests
// of a concurrent block).
#pragma once

#include "Kernel/Wdm.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace fuzz {

class SettingsModel {
public:
    // Whether the model judges requests of this code (and so wants the block sent kept).
    static bool Judges(ULONG code);

    // One request that completed with success: the block as sent and as it came back (each at
    // least the code's block long), and the counter channels the driver reports for the board. The difference, or nothing.
    std::optional<std::string> Judge(ULONG code, bool is32Bit, const uint8_t* sent, const uint8_t* reply,
                                     unsigned counterChannels);

    void Forget() { stored_.clear(); }

private:
    using Key = std::tuple<ULONG, uint32_t, int>;   // code, channel or position, which field
    std::optional<std::string> Remembered(const Key& key, uint32_t replied, const char* what);
    void Store(const Key& key, uint32_t value) { stored_[key] = value; }
    std::map<Key, uint32_t> stored_;
};

}  // namespace fuzz
