// Digital inputs and outputs of the class-A board object: one input and one output port per
// board (the port number is not used), the output shadow for bit writes, and the demo device's
// image of 256 lines that its outputs write and its inputs read back.
#include "BrdA.h"
#include "RegA.h"

namespace {
constexpr ULONG kShadowBits = 16;
}

USHORT BrdAReadDiBit(PBOARD_A_CONTEXT Board, ULONG Bit)
{
    return static_cast<USHORT>((RegAReadDi(Board->modelCode, Board->portBase) >> (Bit % 32)) & 1);
}

USHORT BrdAReadDiByte(PBOARD_A_CONTEXT Board, ULONG Port)
{
    (void)Port;   // one port per board
    return static_cast<USHORT>(RegAReadDi(Board->modelCode, Board->portBase));
}

VOID BrdAWriteDoBit(PBOARD_A_CONTEXT Board, ULONG Bit, ULONG Value)
{
    // 1 sets the line and any other value clears it, as on the demo device and class B: the
    // value is not shifted into the shadow, where a 2 would set the next line.
    const USHORT mask = static_cast<USHORT>(1u << (Bit % kShadowBits));
    Board->doShadow = static_cast<USHORT>(Value == 1 ? Board->doShadow | mask : Board->doShadow & ~mask);
    RegAWriteDo(Board->modelCode, Board->portBase, Board->doShadow);
}

VOID BrdAWriteDoByte(PBOARD_A_CONTEXT Board, ULONG Port, ULONG Value)
{
    (void)Port;
    Board->doShadow = static_cast<USHORT>(Value);
    RegAWriteDo(Board->modelCode, Board->portBase, Board->doShadow);
}

USHORT BrdAReadDemoDiBit(PBOARD_A_CONTEXT Board, ULONG Line)
{
    if (Line >= BRDA_DEMO_IO_BYTES * 8) return 0;
    return static_cast<USHORT>((Board->demoIo[Line / 8] >> (Line % 8)) & 1);
}

USHORT BrdAReadDemoDiByte(PBOARD_A_CONTEXT Board, ULONG Port)
{
    return Port < BRDA_DEMO_IO_BYTES ? Board->demoIo[Port] : 0;
}

VOID BrdAWriteDemoDoBit(PBOARD_A_CONTEXT Board, ULONG Line, ULONG Value)
{
    if (Line >= BRDA_DEMO_IO_BYTES * 8) return;
    const UCHAR mask = static_cast<UCHAR>(1u << (Line % 8));
    UCHAR& byte = Board->demoIo[Line / 8];
    byte = static_cast<UCHAR>(Value == 1 ? byte | mask : byte & ~mask);
}

VOID BrdAWriteDemoDoByte(PBOARD_A_CONTEXT Board, ULONG Port, ULONG Value)
{
    if (Port < BRDA_DEMO_IO_BYTES) Board->demoIo[Port] = static_cast<UCHAR>(Value);
}
