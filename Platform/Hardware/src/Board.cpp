#include "Hardware/Hardware.h"

namespace hw {

void Board::PortReadString(unsigned range, uint32_t offset, unsigned width, uint32_t* values, size_t count)
{
    for (size_t i = 0; i < count; ++i) values[i] = PortRead(range, offset, width);
}

// Boards without memory windows: reads float high, writes go nowhere.
uint32_t Board::MemRead(unsigned, uint64_t, unsigned width)
{
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1u;
}

void Board::MemWrite(unsigned, uint64_t, unsigned, uint32_t) {}

}  // namespace hw
