// A board model with work on the simulated clock (sampling, output, counting). The model
// catches up with hw::Clock on every register access; Service() lets it catch up without one,
// so that a board raises its interrupt line by itself. A pacer thread on the real clock, a test
// or the fuzz target on virtual time calls it.
#pragma once

namespace hw {

class PacedBoard {
public:
    virtual ~PacedBoard() = default;
    // Catches up with the clock now; true while something on the board runs on the clock, so
    // that a pacer may ask less often while nothing does.
    virtual bool Service() = 0;
};

}  // namespace hw
