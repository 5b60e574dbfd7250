// The request dispatch of vanq.sys.
#include "Dispatch.h"

#include "AoClassA.h"

#include "DeviceRequests.h"
#include "EventRequests.h"
#include "IoctlCodes.h"
#include "RequestCopy.h"
#include "SharedServices.h"

#include <cstring>

namespace {

// The four family blocks every request gets from nonpaged pool, freed when the dispatch returns.
// A request held pending keeps no pointer to them. A block whose allocation failed is null.
class RequestPool {
public:
    RequestPool()
        : ai_(Allocate<AI_REQUEST>(POOL_TAG_AI_REQUEST)), ao_(Allocate<AO_REQUEST>(POOL_TAG_AO_REQUEST)),
          cnt_(Allocate<CNT_REQUEST>(POOL_TAG_CNT_REQUEST)), tm_(Allocate<TM_REQUEST>(POOL_TAG_TM_REQUEST))
    {
    }
    ~RequestPool()
    {
        Free(ai_, POOL_TAG_AI_REQUEST);
        Free(ao_, POOL_TAG_AO_REQUEST);
        Free(cnt_, POOL_TAG_CNT_REQUEST);
        Free(tm_, POOL_TAG_TM_REQUEST);
    }
    RequestPool(const RequestPool&) = delete;
    RequestPool& operator=(const RequestPool&) = delete;

    AI_REQUEST* ai() const { return ai_; }
    AO_REQUEST* ao() const { return ao_; }
    CNT_REQUEST* cnt() const { return cnt_; }
    TM_REQUEST* tm() const { return tm_; }

    // Whether the block a kind works on is there (kinds without a block always are).
    bool Holds(IoctlKind kind) const
    {
        switch (kind) {
        case IoctlKind::Ai:
        case IoctlKind::AiWait: return ai_ != nullptr;
        case IoctlKind::Ao:
        case IoctlKind::AoWait: return ao_ != nullptr;
        case IoctlKind::Cnt:
        case IoctlKind::CntWait: return cnt_ != nullptr;
        case IoctlKind::Tm:
        case IoctlKind::TmWait: return tm_ != nullptr;
        default: return true;
        }
    }

private:
    template <typename Block>
    static Block* Allocate(ULONG tag)
    {
        return static_cast<Block*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Block), tag));
    }
    static VOID Free(PVOID block, ULONG tag)
    {
        if (block) ExFreePoolWithTag(block, tag);
    }

    AI_REQUEST* ai_;
    AO_REQUEST* ao_;
    CNT_REQUEST* cnt_;
    TM_REQUEST* tm_;
};

// Conversion of each family block.
template <typename Block> struct Convert;
template <> struct Convert<AI_REQUEST> {
    static constexpr auto In = DevCopyInAi;
    static constexpr auto Out = DevCopyOutAi;
};
template <> struct Convert<AO_REQUEST> {
    static constexpr auto In = DevCopyInAo;
    static constexpr auto Out = DevCopyOutAo;
};
template <> struct Convert<CNT_REQUEST> {
    static constexpr auto In = DevCopyInCnt;
    static constexpr auto Out = DevCopyOutCnt;
};
template <> struct Convert<TM_REQUEST> {
    static constexpr auto In = DevCopyInTm;
    static constexpr auto Out = DevCopyOutTm;
};

// The request carries its whole block as input and has room for the reply as output.
bool BuffersHold(PIRP irp, const IoctlRow& row, bool caller32)
{
    if (row.kind == IoctlKind::BmTransfer) return irp->MdlAddress != nullptr;
    const auto& parameters = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    const ULONG block = row.block.For(caller32);
    if (block != 0 && irp->AssociatedIrp.SystemBuffer == nullptr) return false;
    return parameters.InputBufferLength >= block && parameters.OutputBufferLength >= row.reply.For(caller32);
}

// In place and family kinds: the request completes with the handler's result and the reply size.
NTSTATUS Finish(PIRP irp, ULONG result, ULONG_PTR information)
{
    return DevCompleteIrp(irp, static_cast<NTSTATUS>(result), information);
}

// The identification-register request carries only the value that comes back (4 bytes): the
// handler works on a whole block of the dispatch's own, which starts with the caller's value
// and a zero status, and only the value goes back into the request's buffer. A handler that
// leaves the value alone (an error state) so returns the caller's own first four bytes.
NTSTATUS RunIdRegister(PDEVICE_EXTENSION ext, PIRP irp, IdRegisterHandler handler, ULONG reply)
{
    const PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    ID_REGISTER_REQUEST block{};
    RtlCopyMemory(&block.idValue, buffer, ID_REGISTER_REPLY_SIZE);
    const ULONG result = handler(ext, &block);
    RtlCopyMemory(buffer, &block.idValue, ID_REGISTER_REPLY_SIZE);
    return Finish(irp, result, reply);
}

// A 64-bit caller's block is already the handler's layout, and its conversion in and out is a
// copy of the whole block each way: the handler works on the request's buffer itself, which
// ends holding the same bytes as the copy back would leave there (the buffer holds the whole
// block, and the handler sees nothing else of the request). The pool block is still taken, as
// for every request, and its failure still refuses the request before this.
template <typename Block, typename Handler>
NTSTATUS RunFamily(PDEVICE_EXTENSION ext, PIRP irp, Block* block, Handler handler)
{
    if (!IoIs32bitProcess(irp)) {
        const ULONG result = handler(ext, static_cast<Block*>(irp->AssociatedIrp.SystemBuffer));
        return Finish(irp, result, sizeof(Block));
    }
    const ULONG information = Convert<Block>::In(block, irp);
    const ULONG result = handler(ext, block);
    Convert<Block>::Out(block, irp);
    return Finish(irp, result, information);
}

// Event wait of analog input, analog output or a counter channel: the request is stored in its
// slot and held pending before the handler runs, so a completion raised as soon as the handler
// starts the hardware finds it there. The handler leaves it pending or completes it through the
// slot; either way the dispatch returns STATUS_PENDING and nothing comes back but the status.
template <typename Block, typename Handler>
NTSTATUS RunEventWait(PDEVICE_EXTENSION ext, PIRP irp, Block* block, Handler handler,
                      PIRP* (*slotOf)(PDEVICE_EXTENSION, const Block&))
{
    Convert<Block>::In(block, irp);
    PIRP* slot = slotOf(ext, *block);
    if (slot == nullptr) return DevCompleteIrp(irp, DEV_STATUS_NO_SUCH_CHANNEL, 0);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    if (*slot != nullptr) {
        KeReleaseSpinLock(&ext->lock, irql);
        return DevCompleteIrp(irp, DEV_STATUS_WAIT_BUSY, 0);
    }
    *slot = irp;
    const BOOLEAN held = EvtPendSlotIrp(slot);
    KeReleaseSpinLock(&ext->lock, irql);
    // From here on the request belongs to its slot: it may already be completed.
    if (held) handler(ext, block);
    return STATUS_PENDING;
}

// A device whose board class is not B has its analog-output requests served by the class-A
// handler of the code (AoClassA.h), in place of the driver's own handler of the row (a table
// of other handlers, as a test routes, keeps its own).
AoHandler AoHandlerOf(PDEVICE_EXTENSION ext, const IoctlRow& row)
{
    if (ext->boardClass != BOARD_CLASS_B) {
        const IoctlRow* own = IoctlFind(row.code);
        AoHandler classA = IoctlAoClassAFor(row.code);
        if (classA != nullptr && own != nullptr && own->handler.ao == row.handler.ao) return classA;
    }
    return row.handler.ao;
}

PIRP* AiSlot(PDEVICE_EXTENSION ext, const AI_REQUEST&) { return &ext->aiEventIrp; }
PIRP* AoSlot(PDEVICE_EXTENSION ext, const AO_REQUEST&) { return &ext->aoEventIrp; }
PIRP* CntSlot(PDEVICE_EXTENSION ext, const CNT_REQUEST& block) { return EvtCntSlot(ext, block.channel); }

// Timer wait: converted, stored and decided in one hold of `lock`, so the handler's answer and
// the request's fate cannot be separated by an event or a timer start.
NTSTATUS RunTimerWait(PDEVICE_EXTENSION ext, PIRP irp, TM_REQUEST* block, TmHandler handler)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    DevCopyInTm(block, irp);
    PIRP* slot = EvtTmSlot(ext, block->channel);
    const NTSTATUS refused = slot == nullptr ? DEV_STATUS_NO_SUCH_CHANNEL : *slot != nullptr ? DEV_STATUS_WAIT_BUSY : 0;
    if (refused != 0) {
        KeReleaseSpinLock(&ext->lock, irql);
        return DevCompleteIrp(irp, refused, 0);
    }
    *slot = irp;
    if (handler(ext, block) == 0) {
        DevCompleteIrp(irp, STATUS_SUCCESS, 0);
        *slot = nullptr;
        KeReleaseSpinLock(&ext->lock, irql);
        return STATUS_SUCCESS;
    }
    EvtPendSlotIrp(slot);
    KeReleaseSpinLock(&ext->lock, irql);
    return STATUS_PENDING;
}

// Counter-module wait: the module keeps the request in its process slot or answers at once.
NTSTATUS RunCntmWait(PDEVICE_EXTENSION ext, PIRP irp, const IoctlRow& row)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    irp->IoStatus.Information = row.reply.For(false);
    const ULONG result = row.handler.cntmWait(ext, irp->AssociatedIrp.SystemBuffer, irp);
    const bool kept = result == static_cast<ULONG>(STATUS_PENDING);
    if (!kept) DevCompleteIrp(irp, STATUS_SUCCESS, 0);
    KeReleaseSpinLock(&ext->lock, irql);
    return kept ? STATUS_PENDING : STATUS_SUCCESS;
}

// Bus-master transfer: the handler attaches the request's buffer to the transfer and keeps the
// request pending with its own cancel routine. From the handler call on the request belongs to
// the transfer (it may already be completed), so the dispatch neither completes it nor reads the
// handler's answer.
NTSTATUS RunBmTransfer(PDEVICE_EXTENSION ext, PIRP irp, BmTransferHandler handler)
{
    irp->IoStatus.Information = 0;
    handler(ext, irp);
    return STATUS_PENDING;
}

// Digital-input byte 0 of the board, read as the digital-input byte request does; 0 when that
// request has no handler or refuses.
USHORT ReadDigitalInputByte0(PDEVICE_EXTENSION ext, IoctlRows table)
{
    const IoctlRow* dio = IoctlFind(table, IOCTL_DIO_BYTE);
    if (dio == nullptr || !dio->HasHandler()) return 0;
    DIO_REQUEST request{};
    request.portNumber = 0;
    request.setGet = 1;
    dio->handler.dio(ext, &request);
    return request.status == 0 ? request.inputValue : 0;
}

ULONG ReadUlong(const UCHAR* at)
{
    ULONG value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

// The counter module reports its input bits without the board's digital inputs: when its
// handler succeeded, the dispatch merges digital-input byte 0 into the reply.
VOID MergeDigitalInputByte(PDEVICE_EXTENSION ext, IoctlRows table, UCHAR* block)
{
    if (ReadUlong(block + 4) != 0) return;
    block[2] = static_cast<UCHAR>(ReadDigitalInputByte0(ext, table) & 3);
}

VOID MergeDigitalInputBit(PDEVICE_EXTENSION ext, IoctlRows table, UCHAR* block)
{
    if (ReadUlong(block + 8) != 0) return;
    const ULONG channel = block[0] & 0x1F;
    const LONG input = static_cast<SHORT>(ReadDigitalInputByte0(ext, table));
    const ULONG bit = static_cast<ULONG>(input >> channel) & 1;
    const ULONG status = (ReadUlong(block + 4) & ~1u) | bit;
    std::memcpy(block + 4, &status, sizeof(status));
}

}  // namespace

NTSTATUS DevDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    return DevDispatchBy(DeviceObject, Irp, IoctlAllRows());
}

NTSTATUS DevDispatchBy(PDEVICE_OBJECT DeviceObject, PIRP Irp, IoctlRows Table)
{
    const RequestPool blocks;
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    const IoctlRow* row = stack->MajorFunction == IRP_MJ_DEVICE_CONTROL
                              ? IoctlFind(Table, stack->Parameters.DeviceIoControl.IoControlCode)
                              : nullptr;
    // Each open and close is traced to its process: the close of a process's last open ends a
    // registration the process left behind. An open the table has no room for is refused.
    if (stack->MajorFunction == IRP_MJ_CREATE && !DevTrackOpen(DevExtension(DeviceObject), stack->FileObject))
        return DevCompleteIrp(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    if (stack->MajorFunction == IRP_MJ_CLOSE) DevTrackClose(DevExtension(DeviceObject), stack->FileObject);
    // Create, close, other major functions, unknown codes and codes whose handler is not there.
    if (row == nullptr || !row->HasHandler()) return DevCompleteIrp(Irp, STATUS_SUCCESS, 0);

    const PDEVICE_EXTENSION ext = DevExtension(DeviceObject);
    const bool caller32 = IoIs32bitProcess(Irp);
    if (!BuffersHold(Irp, *row, caller32)) return DevCompleteIrp(Irp, DEV_STATUS_SHORT_BUFFER, 0);
    if (!blocks.Holds(row->kind)) return DevCompleteIrp(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);

    const auto& h = row->handler;
    const ULONG reply = row->reply.For(caller32);
    const PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
    switch (row->kind) {
    case IoctlKind::Dev: return Finish(Irp, h.dev(ext, static_cast<DEV_REQUEST*>(buffer)), reply);
    case IoctlKind::Process: return Finish(Irp, h.process(ext, static_cast<PROCESS_REQUEST*>(buffer)), reply);
    case IoctlKind::Dio: return Finish(Irp, h.dio(ext, static_cast<DIO_REQUEST*>(buffer)), reply);
    case IoctlKind::ModelInfo: return Finish(Irp, h.modelInfo(ext, static_cast<MODEL_INFO_REQUEST*>(buffer)), reply);
    case IoctlKind::IdRegister: return RunIdRegister(ext, Irp, h.idRegister, reply);
    case IoctlKind::Cntm: return Finish(Irp, h.cntm(ext, buffer), reply);
    case IoctlKind::CntmInputDiByte: {
        const ULONG result = h.cntm(ext, buffer);
        MergeDigitalInputByte(ext, Table, static_cast<UCHAR*>(buffer));
        return Finish(Irp, result, reply);
    }
    case IoctlKind::CntmReadStatusEx: {
        const ULONG result = h.cntm(ext, buffer);
        MergeDigitalInputBit(ext, Table, static_cast<UCHAR*>(buffer));
        return Finish(Irp, result, reply);
    }
    case IoctlKind::Ai: return RunFamily(ext, Irp, blocks.ai(), h.ai);
    case IoctlKind::Ao: return RunFamily(ext, Irp, blocks.ao(), AoHandlerOf(ext, *row));
    case IoctlKind::Cnt: return RunFamily(ext, Irp, blocks.cnt(), h.cnt);
    case IoctlKind::Tm: return RunFamily(ext, Irp, blocks.tm(), h.tm);
    case IoctlKind::AiWait: return RunEventWait(ext, Irp, blocks.ai(), h.ai, AiSlot);
    case IoctlKind::AoWait: return RunEventWait(ext, Irp, blocks.ao(), AoHandlerOf(ext, *row), AoSlot);
    case IoctlKind::CntWait: return RunEventWait(ext, Irp, blocks.cnt(), h.cnt, CntSlot);
    case IoctlKind::TmWait: return RunTimerWait(ext, Irp, blocks.tm(), h.tm);
    case IoctlKind::CntmWait: return RunCntmWait(ext, Irp, *row);
    case IoctlKind::BmTransfer: return RunBmTransfer(ext, Irp, h.bmTransfer);
    case IoctlKind::BmCancel:
        // A running channel refuses (5); the request still succeeds.
        h.bmCancel(&ext->bm, row->direction);
        return DevCompleteIrp(Irp, STATUS_SUCCESS, 0);
    }
    return DevCompleteIrp(Irp, STATUS_SUCCESS, 0);
}
