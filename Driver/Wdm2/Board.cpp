// Board identification and the board's frame (see Board.h).

#include "Board.h"

#include "DeviceControl.h"
#include "DeviceRequests.h"
#include "DeviceServices.h"
#include "Driver2.h"
#include "Guids.h"

#include "DevText.h"

namespace {

// Identifies a board from its bus kind and model row, works out the address of every register it
// has, and brings its hardware up and down. The start hook branches on the bus kind: a PCI Express
// board is found by probing its two memory windows, and the rest go by port ranges. Both paths
// fill the same board state, whose model row and address table then steer each register access
// made through it. Failures on the way up are left in initError, while the stop hook releases what
// was acquired and clears the model, after which register calls do nothing. The model must
// therefore be selected before any table access, and cleared only once the hardware has been
// stopped.
constexpr ULONG kLastBlockEntry = 31;
constexpr UCHAR kDmaDescriptionVersion = 0;
// 0x8000 is 32768 bytes, the longest single transfer described to the DMA adapter.
constexpr ULONG kPcieMaximumTransfer = 0x8000;
constexpr ULONG kPcieMapRegisters = 0x8000;

// Entries 1-31 lie in the register block; 0, 10, 19 and 29 are not used.
bool IsUsedBlockEntry(ULONG entry)
{
    return entry >= 1 && entry <= kLastBlockEntry && entry != 10 && entry != 19 && entry != 29;
}

// Bytes a window must hold for every entry it carries (the widest access being 4 bytes).
ULONG WindowBytesNeeded(ULONG first, ULONG last, ULONG base)
{
    // Takes the largest reach and not that of the last entry, so the result does not depend on the
    // offsets rising with the entry number. With base 0xB000000, an entry at offset 0x10 asks for
    // 0xB000014 bytes.
    ULONG end = 0;
    for (ULONG entry = first; entry <= last; ++entry) {
        const ULONG reach = base + g_BoardRegisterOffsets2[entry] + 4;
        if (reach > end) end = reach;
    }
    return end;
}

}  // namespace

// Narrow reads come back zero-extended, so callers can compare or shift the result without masking
// it first. A width other than 1 or 2 is taken as 4.
ULONG Dev2ReadAt(UCHAR method, ULONG_PTR address, ULONG width)
{
    if (method == ACCESS_PORT) {
        switch (width) {
        case 1: return READ_PORT_UCHAR(PORT_ADDRESS(PUCHAR, address));
        case 2: return READ_PORT_USHORT(PORT_ADDRESS(PUSHORT, address));
        default: return READ_PORT_ULONG(PORT_ADDRESS(PULONG, address));
        }
    }
    if (method == ACCESS_MEMORY) {
        switch (width) {
        case 1: return READ_REGISTER_UCHAR(reinterpret_cast<volatile UCHAR*>(address));
        case 2: return READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(address));
        default: return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(address));
        }
    }
    return 0;
}

// The value is cut to the width: 0x1234 written with width 1 puts out 0x34. The port branch
// returns from inside its switch, so the barrier at the end belongs to memory writes alone.
VOID Dev2WriteAt(UCHAR method, ULONG_PTR address, ULONG width, ULONG value)
{
    if (method == ACCESS_PORT) {
        switch (width) {
        case 1: return WRITE_PORT_UCHAR(PORT_ADDRESS(PUCHAR, address), UCHAR(value));
        case 2: return WRITE_PORT_USHORT(PORT_ADDRESS(PUSHORT, address), USHORT(value));
        default: return WRITE_PORT_ULONG(PORT_ADDRESS(PULONG, address), value);
        }
    }
    if (method == ACCESS_MEMORY) {
        switch (width) {
        case 1: WRITE_REGISTER_UCHAR(reinterpret_cast<volatile UCHAR*>(address), UCHAR(value)); break;
        case 2: WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(address), USHORT(value)); break;
        default: WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(address), value); break;
        }
        KeMemoryBarrier();
    }
}

namespace {

// Without a model the method is 0, which neither Dev2ReadAt nor Dev2WriteAt acts on. That is what
// makes a stopped or unidentified board inert for the register calls.
UCHAR MethodOf(const BOARD_STATE2* board) { return board->model ? board->model->accessMethod : 0; }

LONG InitBoardByModel(BOARD_STATE2* board, PDEVICE_EXTENSION2 ext, UCHAR revision, ULONG_PTR registerBase,
                      PWCHAR rowModelName, PKINTERRUPT interruptObject, PUCHAR interruptEnabled, bool memory)
{
    if (board == nullptr || ext == nullptr || rowModelName == nullptr) return -1;
    // The memory variant must not wipe the state: StartPcieBoard has already stored the windows
    // and the device revision in it, and the loop below needs window1. The port variant can,
    // because its caller fills those fields afterwards.
    if (memory) {
        board->initialised = 0;
        board->model = nullptr;
    } else {
        // A restart after STOP_DEVICE finds requests still pending in the slots: they stay, so
        // that their completion, cancellation or the last close still finds them.
        const AI_STATE2 ai = board->ai;
        const AO_STATE2 ao = board->ao;
        const CNT_STATE2 cnt = board->cnt;
        const TM_STATE2 tm = board->tm;
        RtlZeroMemory(board, sizeof *board);
        board->ai.aiDirectIrp = ai.aiDirectIrp;
        board->ai.aiWriteMdl = ai.aiWriteMdl;
        board->ai.aiEventIrp = ai.aiEventIrp;
        board->ai.aiEndIrp = ai.aiEndIrp;
        board->ao.aoDirectIrp = ao.aoDirectIrp;
        board->ao.aoEventIrp = ao.aoEventIrp;
        // The counter and timer states are kept whole, while of the analog ones only the listed
        // request fields survive. The rest of those, the common buffer records included, starts
        // again from zero.
        board->cnt = cnt;
        board->tm = tm;
    }
    const MODEL_TABLE2* row = Dev2SelectModelRow(g_ModelTable2, ext->modelName, revision);
    if (row == nullptr) return -1;
    DevTextCopy(rowModelName, DevCountOf(ext->rowModelName), row->tableName);
    board->model = row;
    // The row is already set at this point but initialised is still 0, so a set model alone does
    // not mean that the selection succeeded.
    if (registerBase == 0 && (row->busKind & BUS_KIND_DEMO) == 0) return -1;

    board->registerBase = registerBase;
    // Every entry is written, with 0 for those the board lacks, because Dev2ReadRegister and
    // Dev2WriteRegister take address 0 as "no such register". Entry 5 becomes registerBase plus
    // its offset and entry 10 becomes 0. Entries of the second window get an address on memory
    // boards and 0 on port boards.
    for (ULONG entry = 0; entry < MODEL2_REGISTERS; ++entry) {
        ULONG_PTR address = 0;
        if (IsUsedBlockEntry(entry)) address = registerBase + row->registerOffsets[entry];
        else if (memory && entry >= MODEL2_FIRST_WINDOW1_ENTRY) address = board->window1 + row->registerOffsets[entry];
        board->registers[entry] = address;
    }
    board->interruptObject = interruptObject;
    board->interruptEnabledFlag = interruptEnabled;
    // Set last, once all addresses are in place; the failure returns after the clearing above
    // leave it at 0.
    board->initialised = 1;
    return 0;
}

// Splits two 16-bit words at the start of the block into four bytes. A first word of 0x0312 gives
// board ID 0x12 and board revision 3; the second word splits the same way into device revision
// (low byte) and sub-revision (high byte).
void ReadBoardWords(PDEVICE_EXTENSION2 ext, UCHAR method, ULONG_PTR block)
{
    const ULONG word0 = Dev2ReadAt(method, block, 2);
    const ULONG word1 = Dev2ReadAt(method, block + 2, 2);
    ext->boardId = USHORT(word0 & 0xFF);
    ext->boardRevision = UCHAR(word0 >> 8);
    ext->board.deviceRevision = UCHAR(word1 & 0xFF);
    ext->board.deviceSubRevision = UCHAR(word1 >> 8);
}

// The window that carries the register block shows the maker's vendor ID and the device's ID;
// a window too short to hold the whole block is not taken for it.
bool IsRegisterWindow(PDEVICE_EXTENSION2 ext, ULONG slot)
{
    // The length is tested before the ID words are read, since they lie more than 0xB000000 bytes
    // into the window and a read beyond a shorter mapping would fault.
    if (ext->memBase[slot] == nullptr || ext->memLength[slot] < WindowBytesNeeded(1, kLastBlockEntry, DEV2_REGISTER_BLOCK))
        return false;
    const auto block = reinterpret_cast<ULONG_PTR>(ext->memBase[slot]) + DEV2_REGISTER_BLOCK;
    return Dev2ReadAt(ACCESS_MEMORY, block + DEV2_BLOCK_VENDOR_ID, 2) == MODEL2_VENDOR_ID &&
           Dev2ReadAt(ACCESS_MEMORY, block + DEV2_BLOCK_DEVICE_ID, 2) == ext->pciDeviceId;
}

// The two memory windows may arrive in either order. Once this has sorted them, slot 0 holds the
// register block and slot 1 the second window, and all later address arithmetic relies on that.
// The outcome is reported through initError alone.
void StartPcieBoard(PDEVICE_EXTENSION2 ext, PDEVICE_OBJECT pdo)
{
    if (ext->memBase[0] == nullptr || ext->memBase[1] == nullptr) {
        ext->initError = DEV2ERR_NO_RESOURCES;
        return;
    }
    if (!IsRegisterWindow(ext, 0)) {
        if (!IsRegisterWindow(ext, 1)) {
            ext->initError = DEV2ERR_NO_RESOURCES;
            return;
        }
        const PVOID base = ext->memBase[0];   // slots and lengths swap together
        ext->memBase[0] = ext->memBase[1];
        ext->memBase[1] = base;
        const ULONG length = ext->memLength[0];
        ext->memLength[0] = ext->memLength[1];
        ext->memLength[1] = length;
    }
    // Every register of the second window must lie inside it.
    if (ext->memLength[1] < WindowBytesNeeded(MODEL2_FIRST_WINDOW1_ENTRY, MODEL2_REGISTERS - 1, 0)) {
        ext->initError = DEV2ERR_NO_RESOURCES;
        return;
    }
    const ULONG_PTR block = reinterpret_cast<ULONG_PTR>(ext->memBase[0]) + DEV2_REGISTER_BLOCK;
    // Read before the model selection, because the board revision found here is one of its inputs.
    // The access method is given outright, as there is no row yet to supply it.
    ReadBoardWords(ext, ACCESS_MEMORY, block);
    // The windows go into the state before the selection, which builds the addresses of the second
    // window's entries from window1.
    ext->board.window0 = reinterpret_cast<ULONG_PTR>(ext->memBase[0]);
    ext->board.window1 = reinterpret_cast<ULONG_PTR>(ext->memBase[1]);
    ext->board.window0Length = ext->memLength[0];
    ext->board.window1Length = ext->memLength[1];
    ext->board.registerBlockLength = DEV2_REGISTER_BLOCK_BYTES;
    if (Dev2InitBoardByModelMemory(&ext->board, ext, ext->boardRevision, block, ext->rowModelName,
                                   ext->interruptObject, &ext->interruptEnabled) != 0) {
        ext->initError = DEV2ERR_NOT_SUPPORTED;
        return;
    }
    const ULONG result = Dev2InitPcieBoard(&ext->board, pdo);
    if (result != 0) ext->initError = result;
}

// Serves port boards and the demo device. The demo row is the one that may have a zero register
// base; a real board without its first port range is turned down by the selection.
void StartPortBoard(PDEVICE_EXTENSION2 ext, PDEVICE_OBJECT pdo)
{
    if (Dev2InitBoardByModelPort(&ext->board, ext, ext->boardRevision, ext->portBase0, ext->rowModelName,
                                 ext->interruptObject, &ext->interruptEnabled) != 0) {
        ext->initError = DEV2ERR_NOT_SUPPORTED;
        return;
    }
    BOARD_STATE2& board = ext->board;
    // Stored only now because the port variant of the selection zero-fills the state and would
    // erase them.
    board.window0 = ext->portBase0;
    board.portBase1Copy = board.window1 = ext->portBase1;
    board.window0Length = ext->portLength0;
    board.window1Length = ext->portLength1;
    board.registerBlockLength = board.registerBase != 0 ? ext->portLength0 : 0;
    // The words can be read only after the selection: the access method comes from the row, and
    // the zero fill would have wiped the device revisions.
    ReadBoardWords(ext, MethodOf(&board), board.registerBase);
    // The demo device has no engine, no second port range and no board to set up: its board
    // routines answer for themselves.
    if ((board.model->busKind & BUS_KIND_DEMO) != 0) return;

    // The second port range goes in first, ahead of the register range. The result is translated
    // to the driver's own error codes, and any result not listed counts as not supported.
    switch (Bm2Initialize(&board.bm, ext->portBase1, ext->portBase0, pdo, ext->callbacks.namePrefix, ext->deviceName)) {
    case BM_OK: {
        // The address of the field is handed over, not its present value, so the bus-master part
        // sees the change when the field is emptied.
        board.bm.interruptObject = &board.interruptObject;   // emptied when the interrupt is disconnected
        board.bm.interruptEnabled = board.interruptEnabledFlag;
        // For a PCI port row this returns 0 without touching the hardware; a row that is neither
        // port nor PCI Express comes back as not supported.
        const ULONG result = Dev2InitPcieBoard(&board, pdo);
        if (result != 0) ext->initError = result;
        break;
    }
    case BM_BAD_ARGUMENT: ext->initError = DEV2ERR_NO_RESOURCES; break;
    case BM_NO_MEMORY: ext->initError = DEV2ERR_REGISTRY_WRITE; break;
    default: ext->initError = DEV2ERR_NOT_SUPPORTED; break;
    }
}

// How the value of one unit register of the PCI Express set-up is made.
enum class Value : UCHAR { Literal, Buffer0Low, Buffer1LowPlus, Buffer0High, Buffer1High };

// One step of the set-up: table entry, access width in bytes, and how the value is formed.
// `literal` is the value itself for Literal, the amount added for Buffer1LowPlus, and ignored for
// the other kinds.
struct UnitWrite {
    UCHAR entry;
    UCHAR width;
    Value kind;
    ULONG literal;
};

// The unit registers the set-up writes, in order (M: the mask window 7 read back).
constexpr UnitWrite kUnitWrites[] = {
    {37, 4, Value::Literal, 0}, {38, 4, Value::Literal, 0}, {39, 4, Value::Literal, 0}, {40, 4, Value::Literal, 0},
    {43, 2, Value::Literal, 0}, {44, 1, Value::Literal, 0}, {45, 1, Value::Literal, 0},
    {46, 2, Value::Literal, 0}, {47, 2, Value::Literal, 0},
    {48, 4, Value::Literal, 0}, {49, 4, Value::Literal, 0}, {50, 4, Value::Literal, 0}, {51, 4, Value::Literal, 0},
    {53, 4, Value::Literal, 0x7000000},
    {54, 4, Value::Buffer0Low, 0},                     // buffer 0 AND NOT M
    {55, 4, Value::Literal, 0},
    {56, 4, Value::Literal, 0x6000000},                // the offset of entry 36
    {59, 2, Value::Literal, 0}, {60, 1, Value::Literal, 1}, {61, 1, Value::Literal, 1},
    {62, 2, Value::Literal, 0}, {63, 2, Value::Literal, 0},
    {64, 4, Value::Literal, 0},
    {65, 4, Value::Buffer0High, 0},
    {66, 4, Value::Literal, 0},
    {67, 4, Value::Literal, 0x40000000},
    {70, 4, Value::Literal, 0x6000040}, {71, 4, Value::Literal, 0},
    {83, 4, Value::Literal, 0}, {84, 4, Value::Literal, 0}, {85, 4, Value::Literal, 0}, {86, 4, Value::Literal, 0},
    {89, 2, Value::Literal, 0}, {90, 1, Value::Literal, 0}, {91, 1, Value::Literal, 0},
    {92, 2, Value::Literal, 0}, {93, 2, Value::Literal, 0},
    {94, 4, Value::Literal, 0}, {95, 4, Value::Literal, 0}, {96, 4, Value::Literal, 0}, {97, 4, Value::Literal, 0},
    {99, 4, Value::Buffer1LowPlus, 0x4000},            // (buffer 1 AND NOT M) + 0x4000
    {100, 4, Value::Literal, 0x9000000},
    {101, 4, Value::Literal, 0},
    {102, 4, Value::Literal, 0x8000000},               // the offset of entry 82
    {105, 2, Value::Literal, 0}, {106, 1, Value::Literal, 1}, {107, 1, Value::Literal, 1},
    {108, 2, Value::Literal, 0}, {109, 2, Value::Literal, 0},
    {110, 4, Value::Buffer1High, 0},
    {111, 4, Value::Literal, 0}, {112, 4, Value::Literal, 0},
    {113, 4, Value::Literal, 0x40000000},
    {116, 4, Value::Literal, 0x8000040}, {117, 4, Value::Literal, 0},
};

// The low-half kinds keep just the address bits that the window mask does not cover, that is, the
// offset within a window. With mask 0xFFFFC000 and buffer 1 at 0x12346000, Buffer1LowPlus gives
// 0x2000 + 0x4000 = 0x6000. The added 0x4000 equals the 4 * 0x1000 bytes of windows 0-3, which
// come before those of buffer 1.
ULONG UnitValue(const UnitWrite& w, ULONG mask, const BOARD_STATE2& board)
{
    const LARGE_INTEGER b0 = board.ai.commonBuffer0.logicalAddress;
    const LARGE_INTEGER b1 = board.ao.commonBuffer1.logicalAddress;
    switch (w.kind) {
    case Value::Buffer0Low: return b0.u.LowPart & ~mask;
    case Value::Buffer1LowPlus: return (b1.u.LowPart & ~mask) + w.literal;
    case Value::Buffer0High: return ULONG(b0.u.HighPart);
    case Value::Buffer1High: return ULONG(b1.u.HighPart);
    default: return w.literal;
    }
}

// Length, logical address and the FALSE cache flag must match those of the allocation. The null
// test covers a buffer that was never obtained, and clearing the record keeps a second stop from
// freeing it twice.
void FreeCommonBuffer(PDMA_ADAPTER adapter, COMMON_BUFFER2& buffer)
{
    if (buffer.virtualAddress == nullptr) return;
    adapter->DmaOperations->FreeCommonBuffer(adapter, DEV2_COMMON_BUFFER_BYTES, buffer.logicalAddress,
                                             buffer.virtualAddress, FALSE);
    buffer.virtualAddress = nullptr;
    buffer.logicalAddress.QuadPart = 0;
}

}  // namespace

// A result of 0 may be the register's content or the sign of an entry the board lacks; the call
// does not tell them apart. Board must not be null, though its model may be.
ULONG Dev2ReadRegister(const BOARD_STATE2* Board, ULONG Entry, ULONG Width)
{
    if (Entry >= MODEL2_REGISTERS || Board->registers[Entry] == 0) return 0;
    return Dev2ReadAt(MethodOf(Board), Board->registers[Entry], Width);
}

VOID Dev2WriteRegister(const BOARD_STATE2* Board, ULONG Entry, ULONG Width, ULONG Value)
{
    if (Entry >= MODEL2_REGISTERS || Board->registers[Entry] == 0) return;
    Dev2WriteAt(MethodOf(Board), Board->registers[Entry], Width, Value);
}

LONG Dev2InitBoardByModelPort(BOARD_STATE2* Board, PDEVICE_EXTENSION2 Ext, UCHAR Revision, ULONG_PTR RegisterBase,
                              PWCHAR RowModelName, PKINTERRUPT InterruptObject, PUCHAR InterruptEnabled)
{
    return InitBoardByModel(Board, Ext, Revision, RegisterBase, RowModelName, InterruptObject, InterruptEnabled, false);
}

LONG Dev2InitBoardByModelMemory(BOARD_STATE2* Board, PDEVICE_EXTENSION2 Ext, UCHAR Revision, ULONG_PTR RegisterBase,
                                PWCHAR RowModelName, PKINTERRUPT InterruptObject, PUCHAR InterruptEnabled)
{
    return InitBoardByModel(Board, Ext, Revision, RegisterBase, RowModelName, InterruptObject, InterruptEnabled, true);
}

LONG Dev2GetBusKind(PDEVICE_EXTENSION2 Ext, PULONG BusKind)
{
    if (Dev2LookupBusKind(Ext->pciDeviceId, BusKind) == 0) return 0;
    Ext->initError = DEV2ERR_NO_RESOURCES;
    return -1;
}

LONG Dev2OnQueryConfigFixup(PDEVICE_EXTENSION2 Ext, PUSHORT Fixup)
{
    if (Dev2LookupConfigFixup(Ext->pciDeviceId, Fixup) == 0) return 0;
    Ext->initError = DEV2ERR_NO_RESOURCES;
    return -1;
}

LONG Dev2OnQueryBoardIdSource(PDEVICE_EXTENSION2 Ext, PUCHAR Source)
{
    if (Dev2LookupBoardIdSource(Ext->pciDeviceId, Source) == 0) return 0;
    Ext->initError = DEV2ERR_NO_RESOURCES;
    return -1;
}

// Returns STATUS_SUCCESS even when the board could not be identified or set up, so callers must
// look at initError. It is reset first because the steps below write it only on failure.
NTSTATUS Dev2StartHardware(PDEVICE_EXTENSION2 Ext, PDEVICE_OBJECT Pdo)
{
    Ext->openCount = 0;
    Ext->processCount = 0;
    Ext->initError = DEV2ERR_NONE;
    ULONG busKind = 0;
    // A device ID that no row carries ends the start here, with initError already set by the
    // lookup.
    if (Dev2GetBusKind(Ext, &busKind) != 0) return STATUS_SUCCESS;
    if (busKind == BUS_KIND_PCIE) StartPcieBoard(Ext, Pdo);
    else StartPortBoard(Ext, Pdo);
    return STATUS_SUCCESS;
}

// Gets the adapter and the two common buffers, points the address windows at them and then
// programs the units. A failure halfway leaves what was obtained recorded in the state, where
// Dev2StopBoardHardware finds and releases it.
ULONG Dev2InitPcieBoard(BOARD_STATE2* Board, PDEVICE_OBJECT Pdo)
{
    const ULONG busKind = Board->model ? Board->model->busKind : 0;
    if (busKind == BUS_KIND_PCI_PORT) return 0;
    if (busKind != BUS_KIND_PCIE) return DEV2ERR_NOT_SUPPORTED;
    if (Board->window1 == 0) return ULONG(STATUS_INSUFFICIENT_RESOURCES);

    Dev2PresetInterruptControl(Board);

    DEVICE_DESCRIPTION description;
    RtlZeroMemory(&description, sizeof description);
    description.Version = kDmaDescriptionVersion;
    description.Master = TRUE;
    description.ScatterGather = TRUE;
    // With 64-bit addressing allowed, a buffer may lie above 4 GB, which is why the high halves of
    // the logical addresses are programmed as well.
    description.Dma64BitAddresses = TRUE;
    description.InterfaceType = PCIBus;
    description.MaximumLength = kPcieMaximumTransfer;
    ULONG mapRegisters = kPcieMapRegisters;
    Board->dmaAdapter = IoGetDmaAdapter(Pdo, &description, &mapRegisters);
    if (Board->dmaAdapter == nullptr) return DEV2ERR_CONFIG_READ;

    COMMON_BUFFER2* buffers[2] = {&Board->ai.commonBuffer0, &Board->ao.commonBuffer1};
    for (COMMON_BUFFER2* buffer : buffers) {
        // Each buffer has two addresses: the virtual one for the processor, and the logical one,
        // which is what the windows and units are given.
        buffer->virtualAddress = Board->dmaAdapter->DmaOperations->AllocateCommonBuffer(
            Board->dmaAdapter, DEV2_COMMON_BUFFER_BYTES, &buffer->logicalAddress, FALSE);
        if (buffer->virtualAddress == nullptr) return DEV2ERR_NO_RESOURCES;
    }
    Board->commonBuffersReady = 1;

    // Eight 4 KB windows: 0-3 over buffer 0, 4-7 over buffer 1.
    ULONG mask = 0;
    // Window k has its register pair 8 * k bytes after that of window 0 and covers one 0x1000-byte
    // page. Window 6, for example, lies 48 bytes on and maps page 2 of buffer 1, at offset 0x2000.
    for (ULONG k = 0; k < DEV2_ADDRESS_WINDOWS; ++k) {
        const COMMON_BUFFER2& buffer = k < 4 ? Board->ai.commonBuffer0 : Board->ao.commonBuffer1;
        const ULONG page = (k % 4) * DEV2_ADDRESS_WINDOW_BYTES;
        const ULONG_PTR first = Board->registers[REG2_ADDRESS_WINDOW] + 8 * k;
        const ULONG_PTR second = Board->registers[REG2_ADDRESS_WINDOW_HIGH] + 8 * k;
        // Writing the sizing pattern and reading it back shows which address bits the window
        // register holds; the real address is then cut to those bits and bit 0 is set. If
        // 0xFFFFF000 comes back and buffer 1 starts at 0x00200000, window 6 receives 0x00202001.
        Dev2WriteAt(ACCESS_MEMORY, first, 4, DEV2_ADDRESS_WINDOW_SIZING);
        mask = Dev2ReadAt(ACCESS_MEMORY, first, 4);
        Dev2WriteAt(ACCESS_MEMORY, first, 4, (mask & (buffer.logicalAddress.u.LowPart + page)) | 1);
        Dev2WriteAt(ACCESS_MEMORY, second, 4, ULONG(buffer.logicalAddress.u.HighPart));
    }
    // Must follow the loop, because the values depend on the mask it leaves, the one read from the
    // last window. The writes go out in table order.
    for (const UnitWrite& w : kUnitWrites) Dev2WriteRegister(Board, w.entry, w.width, UnitValue(w, mask, *Board));
    return 0;
}

// Sets the low 16 bits of interrupt control and keeps the upper ones: 0x00010F0F becomes
// 0x0001FFFF. Nothing is written if they are all set already, so both the set-up and the power-up
// hook can call it. Port boards and boards without a model are passed over.
VOID Dev2PresetInterruptControl(BOARD_STATE2* Board)
{
    if (Board->model == nullptr || Board->model->busKind != BUS_KIND_PCIE || Board->window1 == 0) return;
    const ULONG control = Dev2ReadRegister(Board, REG2_INTERRUPT_CONTROL, 4);
    if ((control & DEV2_INTERRUPT_PRESET) != DEV2_INTERRUPT_PRESET)
        Dev2WriteRegister(Board, REG2_INTERRUPT_CONTROL, 4, control | DEV2_INTERRUPT_PRESET);
}

NTSTATUS Dev2StopBoardHardware(BOARD_STATE2* Board, BOOLEAN BoardPresent)
{
    if (Board->model == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    if (Board->model->busKind == BUS_KIND_PCI_PORT) {
        // The port board's resources are released even though the code returned is 20001. As an
        // NTSTATUS that number is positive, so NT_SUCCESS accepts it.
        Bm2Release(&Board->bm);
        return NTSTATUS(DEV2ERR_NOT_SUPPORTED);
    }
    if (Board->model->busKind != BUS_KIND_PCIE) return NTSTATUS(DEV2ERR_NOT_SUPPORTED);
    if (Board->window1 == 0) return STATUS_INSUFFICIENT_RESOURCES;
    // The registers are left alone once the board has gone from the bus, but the buffers and the
    // adapter below belong to the system and are given back either way.
    if (BoardPresent) {
        const ULONG control = Dev2ReadRegister(Board, REG2_INTERRUPT_CONTROL, 4);
        Dev2WriteRegister(Board, REG2_INTERRUPT_CONTROL, 4, control & ~DEV2_INTERRUPT_PRESET);
    }
    // The buffers go before the adapter, since they are freed through its operations table.
    // Clearing the pointer makes a repeated call skip this block.
    if (Board->dmaAdapter != nullptr) {
        FreeCommonBuffer(Board->dmaAdapter, Board->ai.commonBuffer0);
        FreeCommonBuffer(Board->dmaAdapter, Board->ao.commonBuffer1);
        Board->dmaAdapter->DmaOperations->PutDmaAdapter(Board->dmaAdapter);
        Board->dmaAdapter = nullptr;
    }
    Board->commonBuffersReady = 0;
    return STATUS_SUCCESS;
}

NTSTATUS Dev2StopHardware(PDEVICE_EXTENSION2 Ext)
{
    // Runs while the model is still set, because the row decides which resources there are to
    // release and how registers are reached.
    const NTSTATUS status = Dev2StopBoardHardware(&Ext->board, __atomic_load_n(&Ext->surpriseRemoved, __ATOMIC_ACQUIRE) == 0);
    // The mappings go next: nothing may reach the board through the state any more.
    __atomic_store_n(&Ext->board.initialised, USHORT(0), __ATOMIC_RELEASE);
    // From here the register calls find method 0 and do nothing, and a second stop returns before
    // it touches any resource.
    Ext->board.model = nullptr;
    return status;
}

VOID Dev2OnPowerUp(PDEVICE_EXTENSION2 Ext)
{
    Dev2PresetInterruptControl(&Ext->board);
}

VOID Dev2OnPowerDown(PDEVICE_EXTENSION2 Ext)
{
    // The units stop while the interrupt entry still serves the board, so that what their stops
    // raise is claimed; from D3 on it claims nothing, and a unit left running would hold its
    // line with nobody to serve it.
    Dev2StopBoardUnits(Ext, /*AfterGate=*/true);
}

VOID Dev2StopBoardUnits(PDEVICE_EXTENSION2 Ext, bool AfterGate)
{
    // The gate is taken before the spin lock because waiting for it can take long, which is not
    // allowed at the raised IRQL the lock brings. The two are let go in the reverse order.
    if (AfterGate) Dev2EnterBoardGate(Ext);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    // Tested under the lock, and before the row is dereferenced, as a stopped board has no model.
    if (Dev2BoardReachable(Ext)) {
        const MODEL_TABLE2& row = *Ext->board.model;
        if (row.aiChannels != 0) Dev2StopUnit(Ext, REG2_AI_INTERRUPT);
        if (row.aoChannels != 0) Dev2StopUnit(Ext, REG2_AO_INTERRUPT);
        // The counter/timer unit also on a board with timers but no counters: its interval
        // timer raises its match every interval.
        if (row.counters != 0 || row.timers != 0) Dev2StopUnit(Ext, REG2_CT_INTERRUPT);
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    if (AfterGate) Dev2LeaveBoardGate(Ext);
}

// Zeroed first, so a hook not assigned below stays null. The start of a port board passes
// namePrefix on to Bm2Initialize, so the table has to be filled before the start hook runs.
VOID Dev2InitClassCallbacks(DEVICE_CLASS_CALLBACKS* Callbacks)
{
    RtlZeroMemory(Callbacks, sizeof *Callbacks);
    Callbacks->interfaceGuid = &GUID_DEVINTERFACE_VANQ;
    DevTextCopy(Callbacks->namePrefix, DevCountOf(Callbacks->namePrefix), u"RYN");
    Callbacks->start = Dev2StartHardware;
    Callbacks->stop = Dev2StopHardware;
    Callbacks->powerDown = Dev2OnPowerDown;
    Callbacks->powerUp = Dev2OnPowerUp;
    Callbacks->queryConfigFixup = Dev2OnQueryConfigFixup;
    Callbacks->queryBoardIdSource = Dev2OnQueryBoardIdSource;
    Callbacks->create = Dev2OnCreate;
    Callbacks->close = Dev2OnClose;
    Callbacks->deviceControl = Dev2DispatchDeviceControl;
    Callbacks->cancel = Dev2OnCancel;
    Callbacks->interrupt = Dev2OnInterrupt;
    Callbacks->dpc = Dev2OnDpc;
}
