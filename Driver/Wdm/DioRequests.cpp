// Digital I/O requests: one bit or one byte in or out, and the digital-input filter. Every
// port access happens holding `lock`, in one hold with the board object's lookup; the input
// paths first enable the eight digital-input lines.
#include "DioRequests.h"

#include "ApiStatus.h"
#include "BoardA/BrdA.h"
#include "BoardB/BrdB.h"
#include "DeviceRequests.h"

namespace {

constexpr ULONG APIERR_DI_BIT = 24000;
constexpr ULONG APIERR_DI_PORT = 24010;
constexpr ULONG APIERR_DO_BIT = 24020;
constexpr ULONG APIERR_DO_PORT = 24030;
constexpr ULONG APIERR_DI_FILTER_VALUE = 24041;

constexpr USHORT kOpInputBit = 500;
constexpr USHORT kOpOutputBit = 501;
constexpr USHORT kOpInputByte = 502;
constexpr USHORT kOpOutputByte = 503;
constexpr USHORT kOpSetDiFilter = 504;
constexpr USHORT kOpGetDiFilter = 505;

constexpr ULONG kDigitalInputLines = 0xFF;   // signal-line enable bits of digital inputs 0-7
constexpr USHORT kFilterKindDi = 1;

// Runs Work on the class-B object; the status it gives, or the missing-object status (also for
// class A, whose digital lines come with its board object).
template <typename Work>
ULONG WithBoard(PDEVICE_EXTENSION ext, Work&& work)
{
    ULONG status = APIERR_NO_BOARD_OBJECT;
    if (ext->boardClass == BOARD_CLASS_B) DevWithBoardB(ext, [&](PBOARD_B_CONTEXT board) { status = work(board); });
    return status;
}

// Class A: the lines of the board object, read and written synchronised with the device
// interrupt as well as under `lock`, since a dialect-E output goes through the index register
// the interrupt path also uses. Nothing else in this file is needed: a missing object gives
// its status, the capability and line checks theirs.
ULONG DioClassA(PDEVICE_EXTENSION ext, DIO_REQUEST* block, bool byte)
{
    const bool input = block->setGet != 0;
    ULONG status = APIERR_NO_BOARD_OBJECT;
    DevWithBoardA(ext, [&](PBOARD_A_CONTEXT board) {
        const USHORT operation = byte ? (input ? kOpInputByte : kOpOutputByte) : (input ? kOpInputBit : kOpOutputBit);
        if (!BrdAIsFunctionSupported(board, operation)) {
            status = APIERR_NOT_SUPPORTED;
            return;
        }
        const bool demo = BrdAGetModelCode(board) == BRDA_MODEL_DEMO;
        if (byte) {
            const ULONG port = block->portNumber;
            if (demo ? port >= BRDA_DEMO_IO_BYTES : port != 0) {
                status = input ? APIERR_DI_PORT : APIERR_DO_PORT;
                return;
            }
            if (input) block->inputValue = demo ? BrdAReadDemoDiByte(board, port) : BrdAReadDiByte(board, 0);
            else if (demo) BrdAWriteDemoDoByte(board, port, block->outputValue);
            else BrdAWriteDoByte(board, 0, block->outputValue);
        } else {
            const ULONG bit = block->bitNumber;
            if (bit >= (input ? BrdAGetDiBits(board) : BrdAGetDoBits(board))) {
                status = input ? APIERR_DI_BIT : APIERR_DO_BIT;
                return;
            }
            if (input) block->inputValue = demo ? BrdAReadDemoDiBit(board, bit) : BrdAReadDiBit(board, bit);
            else if (demo) BrdAWriteDemoDoBit(board, bit, block->outputValue);
            else BrdAWriteDoBit(board, bit, block->outputValue);
        }
        status = APIERR_SUCCESS;
    });
    return status;
}

VOID EnableDigitalInputs(PBOARD_B_CONTEXT board)
{
    BrdBSetSignalEnable(board, BrdBGetSignalEnable(board) | kDigitalInputLines);
}

}  // namespace

ULONG IoctlDioBit(PDEVICE_EXTENSION Ext, DIO_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) {
        Block->status = devError;
        return 0;
    }
    if (Ext->boardClass != BOARD_CLASS_B) {
        Block->status = DioClassA(Ext, Block, false);
        return 0;
    }
    const bool input = Block->setGet != 0;
    Block->status = WithBoard(Ext, [&](PBOARD_B_CONTEXT board) -> ULONG {
        if (!BrdBIsFuncSupported(board, input ? kOpInputBit : kOpOutputBit)) return APIERR_NOT_SUPPORTED;
        const ULONG bit = Block->bitNumber;
        if (input) {
            if (bit >= BrdBGetDiBits(board)) return APIERR_DI_BIT;
            EnableDigitalInputs(board);
            Block->inputValue = static_cast<USHORT>((BrdBReadDi(board) >> bit) & 1);
        } else {
            if (bit >= BrdBGetDoBits(board)) return APIERR_DO_BIT;
            const ULONG mask = 1u << bit;
            const ULONG value = BrdBGetDoValue(board);
            BrdBOutputDo(board, Block->outputValue == 1 ? value | mask : value & ~mask);
        }
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlDioByte(PDEVICE_EXTENSION Ext, DIO_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) {
        Block->status = devError;
        return 0;
    }
    if (Ext->boardClass != BOARD_CLASS_B) {
        Block->status = DioClassA(Ext, Block, true);
        return 0;
    }
    const bool input = Block->setGet != 0;
    Block->status = WithBoard(Ext, [&](PBOARD_B_CONTEXT board) -> ULONG {
        if (!BrdBIsFuncSupported(board, input ? kOpInputByte : kOpOutputByte)) return APIERR_NOT_SUPPORTED;
        if (Block->portNumber != 0) return input ? APIERR_DI_PORT : APIERR_DO_PORT;
        if (input) {
            const USHORT bits = BrdBGetDiBits(board);
            const USHORT mask = bits >= 16 ? 0xFFFF : static_cast<USHORT>((1u << bits) - 1);
            EnableDigitalInputs(board);
            Block->inputValue = static_cast<USHORT>(BrdBReadDi(board) & mask);
        } else {
            BrdBOutputDo(board, static_cast<ULONG>(static_cast<LONG>(static_cast<SHORT>(Block->outputValue))));
        }
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlDioDiFilter(PDEVICE_EXTENSION Ext, DIO_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) {
        Block->status = devError;
        return 0;
    }
    // No class-A model lists the filter.
    if (Ext->boardClass != BOARD_CLASS_B) {
        Block->status = DevWithBoardA(Ext, [](PBOARD_A_CONTEXT) {}) ? APIERR_NOT_SUPPORTED : APIERR_NO_BOARD_OBJECT;
        return 0;
    }
    const bool get = Block->setGet != 0;
    Block->status = WithBoard(Ext, [&](PBOARD_B_CONTEXT board) -> ULONG {
        if (!BrdBIsFuncSupported(board, get ? kOpGetDiFilter : kOpSetDiFilter)) return APIERR_NOT_SUPPORTED;
        Block->bitNumber = 0;
        if (get) {
            Block->filterValue = BrdBGetFilter(board, kFilterKindDi, 0);
        } else {
            if (!BrdBIsFilterValueValid(board, Block->filterValue)) return APIERR_DI_FILTER_VALUE;
            BrdBSetFilter(board, kFilterKindDi, 0, Block->filterValue);
        }
        return APIERR_SUCCESS;
    });
    return 0;
}
