// The PCI Express board model's plain registers by themselves: what a window keeps where nothing
// acts on a write, in every width, across dword and page boundaries and far into the window; and
// the interrupt line, which follows the interrupt-control and transfer registers however they
// are written.
#include "PcieBoardModel.h"

#include <gtest/gtest.h>

namespace {

using hw::PcieBoard;

TEST(PcieBoard, PlainRegistersKeepWhatWasWrittenAtEveryOffsetAndWidth)
{
    PcieBoard board{PcieBoard::Options{}};
    const unsigned other = 1 - board.RegisterWindow();   // the window of plain storage
    struct Case {
        uint64_t offset;
        unsigned width;
        uint32_t value;
    };
    const Case cases[] = {
        {0x2000, 4, 0x11223344},  {0x2006, 2, 0xBEEF},       {0x2009, 1, 0x5A},
        {0x2FFE, 4, 0xA1B2C3D4},  // straddles two pages
        {0x0FFFFFFC, 4, 0x600DF00D}, {0x0FFFFFFE, 4, 0x0BADCAFE},   // the last page, then past it
        {0x10000000, 4, 0xFEEDFACE}, {0x7FFFFFF0, 2, 0x1234},     // above the pages
    };
    for (const Case& c : cases) {
        board.MemWrite(other, c.offset, c.width, c.value);
        EXPECT_EQ(board.MemRead(other, c.offset, c.width), c.value) << std::hex << c.offset;
    }
    // Bytes of a wide write read back one by one, and a register never written reads 0.
    board.MemWrite(other, 0x3000, 4, 0x44332211);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(board.MemRead(other, 0x3000 + i, 1), 0x11u * (i + 1)) << i;
    EXPECT_EQ(board.MemRead(other, 0x4000, 4), 0u);
    EXPECT_EQ(board.MemRead(other, 0x20000000, 4), 0u);
    EXPECT_EQ(board.MemRead(other, 0x0FFFFFFC, 4), 0xCAFE'F00Du) << "the low half of the straddling write";
}

// The line is asserted while the transfer interrupt is pending and the control register's low 16
// bits are all set: each step writes one of the two registers in another width or across its
// edge, and the line (and the control register as read back) follows at once.
TEST(PcieBoard, TheLineFollowsTheControlAndTransferRegistersInEveryWidth)
{
    PcieBoard board{PcieBoard::Options{}};
    const unsigned other = 1 - board.RegisterWindow();
    board.RaiseTransfer();
    EXPECT_FALSE(board.Irq().IsAsserted()) << "the control register is clear after power-on";
    struct Step {
        uint64_t offset;
        unsigned width;
        uint32_t value;
        bool asserted;
        uint32_t control;   // as read back after the step
    };
    const Step steps[] = {
        {PcieBoard::kInterruptControl, 2, 0xFFFF, true, 0x0000FFFF},
        {PcieBoard::kInterruptControl + 1, 1, 0x7F, false, 0x00007FFF},
        {PcieBoard::kInterruptControl - 2, 4, 0xFFFF0000, true, 0x0000FFFF},   // ends in the low half
        {PcieBoard::kInterruptControl + 2, 2, 0x1234, true, 0x1234FFFF},       // the high half changes nothing
        {PcieBoard::kTransferInterrupt, 1, 0x1, false, 0x1234FFFF},            // written back: acknowledged
    };
    for (const Step& s : steps) {
        board.MemWrite(other, s.offset, s.width, s.value);
        EXPECT_EQ(board.Irq().IsAsserted(), s.asserted) << std::hex << s.offset << " width " << s.width;
        EXPECT_EQ(board.InterruptControl(), s.control) << std::hex << s.offset << " width " << s.width;
    }
    board.RaiseTransfer();
    EXPECT_TRUE(board.Irq().IsAsserted()) << "a transfer raised again with the control register set";
    board.MemWrite(other, PcieBoard::kInterruptControl, 4, 0);
    EXPECT_FALSE(board.Irq().IsAsserted()) << "the driver's stop clears the control register";
}

}  // namespace
