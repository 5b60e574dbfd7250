// Test fixture of the class-A register layer and board object: one class-A board model mapped
// into the simulated I/O space, the traffic log on, and a compact form of the expected
// traffic.
#pragma once

#include "BoardAModel.h"
#include "Hardware/Clock.h"
#include "Hardware/Hardware.h"
#include "RegA.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace regatest {

constexpr USHORT kBase = 0xC000;        // port range 0 of the board under test
constexpr uint32_t kRangeLength = hw::BoardAModel::kRangeLength;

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

// Dialect E register write: index, then the data bytes least significant first.
inline std::vector<Io> EReg(uint8_t index, uint32_t value, unsigned bytes)
{
    std::vector<Io> out{W(1, 6, index)};
    for (unsigned i = 0; i < bytes; ++i) out.push_back(W(1, 7, (value >> (8 * i)) & 0xFF));
    return out;
}

// Dialect Q/O command with data bytes at +12, +13.
inline std::vector<Io> QBytes(uint8_t command, std::vector<uint32_t> bytes)
{
    std::vector<Io> out{W(1, 8, command)};
    for (size_t i = 0; i < bytes.size(); ++i) out.push_back(W(1, 12 + uint32_t(i), bytes[i]));
    return out;
}

// Dialect Q/O command with data words at +12, +14.
inline std::vector<Io> QWords(uint8_t command, uint32_t low, uint32_t high)
{
    return {W(1, 8, command), W(2, 12, low), W(2, 14, high)};
}

inline std::vector<Io> Cat(std::initializer_list<std::vector<Io>> parts)
{
    std::vector<Io> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class BoardATest : public ::testing::Test {
protected:
    void TearDown() override { Unmap(); }

    // Maps a fresh model of the code at kBase and starts a clean log.
    hw::BoardAModel& Use(uint16_t modelCode)
    {
        Unmap();
        hw::Clock::UseVirtual(1'000'000);
        board_ = hw::MakeBoardA(modelCode);
        if (!board_) throw std::invalid_argument("no class-A model " + std::to_string(modelCode));
        hw::IoSpace::Instance().Map(kBase, kRangeLength, board_.get(), 0);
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

    // Reads of one port in the traffic since the last call.
    size_t ReadsOf(uint32_t offset)
    {
        size_t n = 0;
        for (const Io& io : Traffic()) n += io.kind == 'R' && io.offset == offset ? 1 : 0;
        return n;
    }

    hw::BoardAModel& Board() { return *board_; }

private:
    void Unmap()
    {
        if (board_) hw::IoSpace::Instance().UnmapBoard(board_.get());
        hw::IoSpace::Instance().EnableLog(false);
        hw::IoSpace::Instance().TakeLog();
        board_.reset();
    }

    std::unique_ptr<hw::BoardAModel> board_;
};

}  // namespace regatest
