// Handlers of the digital I/O requests (see DioRequests.h).

#include "DioRequests.h"

#include "DeviceServices.h"
#include "Dio2.h"
#include "RequestBlocks2.h"

namespace {

}  // namespace

// Connects each digital I/O request to its board routine. A handler names the block's type and
// gives Dev2CommonHandler a lambda that picks the fields out of the block and returns the
// routine's status code. The lambdas capture nothing, so all they work on comes from the board
// state and the block. Argument checks are left to the Dio2 routines.
NTSTATUS IoctlDioInputDiBit(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<DIO_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, DIO_REQUEST2* r) { return Dio2InputBit(b, r->number, &r->value); });
}

NTSTATUS IoctlDioInputDiByte(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<DIO_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, DIO_REQUEST2* r) { return Dio2InputByte(b, r->number, &r->value); });
}

NTSTATUS IoctlDioSetDiFilter(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The signal is passed on as received; Dio2SetFilter refuses any but DIO2_FILTER_SIGNAL.
    return Dev2CommonHandler<FILTER_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, FILTER_REQUEST2* r) { return Dio2SetFilter(b, r->signal, r->filterValue); });
}

NTSTATUS IoctlDioGetDiFilter(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<FILTER_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, FILTER_REQUEST2* r) { return Dio2GetFilter(b, r->signal, &r->filterValue); });
}

NTSTATUS IoctlDioOutputDoBit(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The value goes by copy here, whereas the input handlers pass its address to receive the
    // result.
    return Dev2CommonHandler<DIO_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, DIO_REQUEST2* r) { return Dio2OutputBit(b, r->number, r->value); });
}

NTSTATUS IoctlDioOutputDoByte(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<DIO_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, DIO_REQUEST2* r) { return Dio2OutputByte(b, r->number, r->value); });
}

NTSTATUS IoctlDioSetDirection(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<DIO_DIRECTION_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, DIO_DIRECTION_REQUEST2* r) { return Dio2SetDirection(b, r->direction); });
}

NTSTATUS IoctlDioGetDirection(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Dio2GetDirection fills the field only when it returns 0, so the status must be checked
    // before direction is used.
    return Dev2CommonHandler<DIO_DIRECTION_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, DIO_DIRECTION_REQUEST2* r) { return Dio2GetDirection(b, &r->direction); });
}
