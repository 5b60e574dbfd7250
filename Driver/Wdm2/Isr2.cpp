// The interrupt service body: which units interrupted, each unit's handler in turn (see
// Isr2.h and Units2.h). The board interrupt register is only read: each unit's interrupt
// register is cleared by its handler's one read.

#include "Isr2.h"

#include "Ai2.h"
#include "Board.h"
#include "BusMaster2.h"
#include "DeviceServices.h"
#include "EventRequestBlocks2.h"
#include "Events2.h"
#include "Units2.h"

namespace {

constexpr USHORT kBmOverflow = 0x20;        // channel 1's status bits as the port board's module reports them
constexpr USHORT kBmTransferCount = 0x1;

// The units' handlers for the bits of the board interrupt register: whether any ran.
bool ServiceUnits(BOARD_STATE2* board, ULONG units, PUCHAR requestDpc)
{
    bool claimed = false;
    if ((units & ISR2_UNIT_AI) != 0) {
        (void)Isr2ServiceAi(board, requestDpc);
        claimed = true;
    }
    if ((units & ISR2_UNIT_AO) != 0) {
        (void)Isr2ServiceAo(board, requestDpc);
        claimed = true;
    }
    if ((units & ISR2_UNIT_CT) != 0) {
        (void)Isr2ServiceCounterTimer(board, requestDpc);
        claimed = true;
    }
    return claimed;
}

// The analog-input transfer count of the port board for its module's events: 0 until the
// module's position can be read.
ULONG PortTransferCount(BOARD_STATE2* board)
{
    ULONG count = 0;
    return Ai2GetTransferCount(board, &count) == 0 ? count : 0;
}

}  // namespace

ULONG Isr2ServiceInterrupt(BOARD_STATE2* Board, PUCHAR RequestDpc)
{
    if (__atomic_load_n(&Board->initialised, __ATOMIC_ACQUIRE) == 0 || Board->model == nullptr) return 0;
    AI_STATE2& ai = Board->ai;
    switch (Board->model->busKind) {
    case BUS_KIND_PCI_PORT: {
        USHORT status1 = 0, status2 = 0;
        bool claimed = Bm2ReadInterruptStatus(&Board->bm, &status1, &status2) != 0;
        if (ai.aiTransferMode == 1) {
            if ((status1 & kBmOverflow) != 0 && (ai.aiStatus & AI2_OVERFLOW) == 0) {
                ai.aiStatus |= AI2_OVERFLOW;
                if ((ai.aiEventMask & EVENT2_OVERFLOW) != 0)
                    Evt2Append(&ai.aiEvents, EVENT2_OVERFLOW, PortTransferCount(Board), RequestDpc);
            }
            if ((status1 & kBmTransferCount) != 0 && (ai.aiEventMask & EVENT2_TRANSFER_COUNT) != 0)
                Evt2Append(&ai.aiEvents, EVENT2_TRANSFER_COUNT, PortTransferCount(Board), RequestDpc);
            // Each occurrence is recorded once: the next interrupt of another source does not
            // report these again.
            Board->bm.channel1.accumulatedStatus &= ~ULONG(kBmOverflow | kBmTransferCount);
        }
        const ULONG units = Dev2ReadRegister(Board, REG2_BOARD_INTERRUPT, 2);
        if (ServiceUnits(Board, units, RequestDpc)) claimed = true;
        return claimed ? 1 : 0;
    }
    case BUS_KIND_PCIE: {
        const ULONG units = Dev2ReadRegister(Board, REG2_BOARD_INTERRUPT, 2);
        const ULONG transfer = Dev2ReadRegister(Board, REG2_TRANSFER_INTERRUPT, 4);
        bool claimed = ServiceUnits(Board, units, RequestDpc);
        if ((transfer & ISR2_TRANSFER) != 0) {
            (void)Isr2ServiceTransfer(Board, transfer, RequestDpc);
            claimed = true;
        }
        return claimed ? 1 : 0;
    }
    default:
        return 0;   // the demo row raises no interrupt
    }
}
