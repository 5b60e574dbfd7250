// Test fixture of the class-B register layer: one class-B board model mapped into the
// simulated I/O space, the traffic log on, and a compact form of the expected traffic.
#pragma once

#include "BoardBModel.h"
#include "Hardware/Clock.h"
#include "Hardware/Hardware.h"
#include "RegB.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace regbtest {

constexpr USHORT kBase = 0xD000;        // window 0 of the board under test
constexpr uint32_t kWindowLength = 256;

// One expected access: 'R' or 'W', width in bytes, offset from the port base and, where it
// matters, the value (written, or answered by the board).
struct Io {
    char kind;
    unsigned width;
    uint32_t offset;
    std::optional<uint32_t> value;
    friend bool operator==(const Io&, const Io&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Io& io)
{
    os << io.kind << io.width << " +" << io.offset;
    if (io.value) os << " = 0x" << std::hex << *io.value << std::dec;
    return os;
}

inline Io W(unsigned width, uint32_t offset, uint32_t value) { return {'W', width, offset, value}; }
inline Io R(unsigned width, uint32_t offset) { return {'R', width, offset, std::nullopt}; }

class BoardBTest : public ::testing::Test {
protected:
    void TearDown() override { Unmap(); }

    // Maps a fresh model of the code at kBase and starts a clean log.
    hw::BoardBModel& Use(uint16_t modelCode)
    {
        Unmap();
        hw::Clock::UseVirtual(1'000'000);
        board_ = hw::MakeBoardB(modelCode);
        if (!board_) throw std::invalid_argument("no class-B model " + std::to_string(modelCode));
        hw::IoSpace::Instance().Map(kBase, kWindowLength, board_.get(), 0);
        hw::IoSpace::Instance().EnableLog(true);
        return *board_;
    }

    // The traffic since the last call, as offsets from kBase; read values kept only when asked.
    std::vector<Io> Traffic(bool withReadValues = false)
    {
        std::vector<Io> out;
        for (const hw::Access& a : hw::IoSpace::Instance().TakeLog()) {
            Io io{a.kind == hw::Access::Kind::Read ? 'R' : 'W', a.width, a.port - kBase, a.value};
            if (io.kind == 'R' && !withReadValues) io.value.reset();
            out.push_back(io);
        }
        return out;
    }

    void ClearTraffic() { hw::IoSpace::Instance().TakeLog(); }

    hw::BoardBModel& Board() { return *board_; }

private:
    void Unmap()
    {
        if (board_) hw::IoSpace::Instance().UnmapBoard(board_.get());
        hw::IoSpace::Instance().EnableLog(false);
        hw::IoSpace::Instance().TakeLog();
        board_.reset();
    }

    std::unique_ptr<hw::BoardBModel> board_;
};

}  // namespace regbtest
