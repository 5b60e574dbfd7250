// Per-device state of the second driver: DEVICE_EXTENSION2, with the board state
// BOARD_STATE2 and the device-class callback table inside it.
//
// The frame knows the board only through the callback table: its hooks identify, start and
// stop the board, serve the requests and the interrupt. The unit areas of BOARD_STATE2 grow
// with the units; the extension stays within the 23,520 bytes the device object carries.
#pragma once

#include "Kernel/Wdm.h"

#include "BusMaster2.h"
#include "ModelTable2.h"

// Device error states of the frame; besides them initError may hold a board-initialisation
// status (STATUS_INSUFFICIENT_RESOURCES, 20001).
inline constexpr ULONG DEV2ERR_NONE = 0;
inline constexpr ULONG DEV2ERR_NO_RESOURCES = 1;     // no resources, no model row, a window too short,
                                                     // a common buffer missing; also once removal began
inline constexpr ULONG DEV2ERR_NO_INTERRUPT = 2;     // the interrupt could not be connected
inline constexpr ULONG DEV2ERR_REGISTRY_WRITE = 3;   // a driver-key value could not be written
inline constexpr ULONG DEV2ERR_CONFIG_READ = 4;      // the driver key could not be opened; no DMA adapter
inline constexpr ULONG DEV2ERR_POWERED_DOWN = 7;     // back in D0: cleared by the next process registration
inline constexpr ULONG DEV2ERR_NOT_SUPPORTED = 20001;

// The cancel hook's answer when no pending slot held the request (the value of the system's
// STATUS_NOT_FOUND).
inline constexpr NTSTATUS DEV2_NOT_HELD = NTSTATUS(0xC0000225);

// Device types from the enumerator.
inline constexpr ULONG DEVICE_TYPE_ISA = 0;
inline constexpr ULONG DEVICE_TYPE_PCMCIA = 2;
inline constexpr ULONG DEVICE_TYPE_USB = 3;
inline constexpr ULONG DEVICE_TYPE_NET = 6;           // demo, network or expansion unit
inline constexpr ULONG DEVICE_TYPE_PCI2 = 7;
inline constexpr ULONG DEVICE_TYPE_UNKNOWN = 0xFFFFFFFF;

// Plug and Play states (pnpState).
inline constexpr USHORT PNP2_NOT_STARTED = 0;
inline constexpr USHORT PNP2_STARTED = 1;
inline constexpr USHORT PNP2_STOP_PENDING = 2;
inline constexpr USHORT PNP2_STOPPED = 3;
inline constexpr USHORT PNP2_REMOVE_PENDING = 4;
inline constexpr USHORT PNP2_REMOVED = 5;

inline constexpr ULONG DEV2_EXTENSION_BYTES = 23520;
inline constexpr ULONG DEV2_PROCESS_SLOTS = 16;
inline constexpr ULONG DEV2_COMMON_BUFFER_BYTES = 0x4000;

struct DEVICE_EXTENSION2;
typedef DEVICE_EXTENSION2* PDEVICE_EXTENSION2;

// The hooks of the device class. The frame calls each only when its slot is filled; an empty
// slot does nothing (an empty device-control slot completes the request with success and no
// bytes, as an unknown control code does).
struct DEVICE_CLASS_CALLBACKS {
    const GUID* interfaceGuid;
    WCHAR namePrefix[4];
    NTSTATUS (*start)(PDEVICE_EXTENSION2 Ext, PDEVICE_OBJECT Pdo);       // result ignored; outcome in initError
    NTSTATUS (*stop)(PDEVICE_EXTENSION2 Ext);                            // result ignored
    VOID (*powerDown)(PDEVICE_EXTENSION2 Ext);
    VOID (*powerUp)(PDEVICE_EXTENSION2 Ext);
    VOID (*create)(PDEVICE_EXTENSION2 Ext, PIRP Irp);
    VOID (*close)(PDEVICE_EXTENSION2 Ext, PIRP Irp);
    NTSTATUS (*deviceControl)(ULONG Code, PVOID SystemBuffer, PULONG_PTR Information, PDEVICE_EXTENSION2 Ext, PIRP Irp);
    NTSTATUS (*cancel)(PDEVICE_EXTENSION2 Ext, PIRP Irp);              // runs under `lock`: STATUS_SUCCESS when a
                                                                        // slot held the request, DEV2_NOT_HELD when
                                                                        // none did, STATUS_PENDING when a unit keeps it
    BOOLEAN (*interrupt)(PDEVICE_EXTENSION2 Ext, PUCHAR RequestDpc);    // at device IRQL
    VOID (*dpc)(PDEVICE_EXTENSION2 Ext);
    LONG (*queryConfigFixup)(PDEVICE_EXTENSION2 Ext, PUSHORT Fixup);
    LONG (*queryBoardIdSource)(PDEVICE_EXTENSION2 Ext, PUCHAR Source);
};

// One common buffer of a PCI Express board: its virtual and its logical (bus) address.
struct COMMON_BUFFER2 {
    PVOID virtualAddress;
    PHYSICAL_ADDRESS logicalAddress;
};

// The unit areas: what the device-level requests and the frame read or keep of each unit now;
// the units' own state joins each area with its unit.

// One unit's (or channel's) event queue: the codes and values the interrupt service recorded,
// in order, until the unit's fetch empties it. Written at interrupt time and by routines
// synchronised with the interrupt; the waits and the DPC read the count under `lock` alone.
inline constexpr ULONG DEV2_EVENT_QUEUE_LENGTH = 256;
struct EVENT_QUEUE {
    ULONG codes[DEV2_EVENT_QUEUE_LENGTH];
    LONG count;
    ULONG values[DEV2_EVENT_QUEUE_LENGTH];
};
// A scatter/gather entry of the caller's buffer (bus-master PCI Express row): no entry is
// longer than 4096 bytes or crosses a 4 KB boundary.
struct AI_SG_ENTRY2 {
    ULONG addressLow;
    ULONG addressHigh;
    ULONG length;
};
inline constexpr ULONG AI2_CHANNELS_MAX = 256;

// The analog-input unit, in the order its fields are specified.
struct AI_STATE2 {
    AI_SG_ENTRY2* aiSgList;          // over the direct request's buffer (BRD-120); built by the
    ULONG aiSgCount;                 //   bus-master transfers
    PVOID aiUserBuffer;              // caller buffer of the user-buffer transfer or of a fetch
    ULONG aiUserBufferSize;          // in samples
    ULONG aiSampleWidth;             // bytes per stored sample (4)
    PIRP aiDirectIrp;                // pending IOCTL2_AI_BM_TRANSFER
    PMDL aiWriteMdl;                 // its pages locked for writing (Bm2LockForWriting): what the
                                     //   board and the driver write goes through this lock
    COMMON_BUFFER2 commonBuffer0;    // receives the board memory's passes
    ULONG aiDmaPosition;             // BRD-120's descriptor walk; aiRingReadPosition: bus-master
    ULONG aiRingReadPosition;        //   rows, the 16-bit unit up to which fetches have taken data
    ULONG aiDmaLaps;
    ULONG aiBoardReadPosition;
    ULONG aiDescriptorOffset;
    ULONG aiWindowOffset;
    ULONG aiSgIndex;
    ULONG aiSgEnd;
    ULONG aiKeptSamplePosition;      // BRD-120's last single sample of a FIFO run, read by the
    USHORT aiKeptSample;             //   processor at the end; stored into the caller's buffer at
    UCHAR aiSampleKept;              //   the release, after the flush (see Ai2ReleaseTransfer)
    ULONGLONG aiFetchedTotal;        // bus-master rows: 16-bit units taken since the start
    PVOID aiMappedBuffer;            // system address of the direct request's buffer
    ULONG aiMappedBytes;             // its length: no write goes past it
    PMDL aiMapMdl;                   // BRD-120: the held buffer mapped through map registers for the
    PVOID aiMapRegisterBase;         //   board's own transfers, until they are flushed and freed at the
    ULONG aiMapRegisterCount;        //   transfer's end (the MDL forgotten once its data are flushed)
    UCHAR aiMapTransferred;          // BRD-120: a list was mapped over the MDL since its last flush
    KEVENT aiChannelReady;
    KSPIN_LOCK aiTransferLock;       // guards the user-buffer fields above
    ULONG aiStatus;                  // bit 0: sampling runs (the busy test of the settings)
    ULONG aiEventMask;
    EVENT_QUEUE aiEvents;
    USHORT aiChannelCount;
    USHORT aiChannelList[AI2_CHANNELS_MAX];       // enabled channels, ascending
    USHORT aiChannelSequence[AI2_CHANNELS_MAX];   // channel of each sequence index
    USHORT aiTransferMode;           // 0 device buffer, 1 user buffer
    USHORT aiAttachedCount;          // attached-data words per scan
    USHORT aiMemoryType;             // 0 FIFO, 1 ring
    ULONG aiMemorySize;              // bus-master rows
    USHORT aiStartTrigger;
    LONG aiStartLevel;
    LONG aiStartInRange[2];
    LONG aiStartOutRange[2];
    USHORT aiClockType;              // 0 internal, 1 external, 10 event controller
    USHORT aiEdgeSelect;
    ULONGLONG aiScanClock;           // whole microseconds high, nanoseconds low
    ULONGLONG aiSamplingClock;       // whole microseconds high, picoseconds low
    USHORT aiStopTrigger;
    LONG aiStopLevel;
    LONG aiStopInRange[2];
    LONG aiStopOutRange[2];
    ULONG aiStopDelayTimes;
    ULONG aiRepeatTimes;
    ULONG aiEventSamplingTimes;
    ULONG aiEventTransferTimes;
    ULONG aiTransferEventCount;
    ULONG aiTransferTotal;
    ULONG aiLastHardwareCount;
    LONG aiTransferBlock;
    USHORT aiTransferBlockMode;
    ULONG aiReadPosition;            // samples copied out by the current fetch
    ULONG aiRingWriteIndex;
    ULONG aiStopTriggerPosition;
    ULONG aiTransferLaps;
    PIRP aiEventIrp;                 // pending requests, each forgotten by the cancel hook
    PIRP aiEndIrp;
    ULONG aiEndSignalled;
    ULONG aiTransferPrepared;        // port board: a bus-master transfer was set up, not yet started
    LONG aiAdjustCoef[2][AI2_CHANNELS_MAX];       // software adjustment, item 0 then item 1
    ULONG aiMemoryReset;             // port board: set by the memory reset, cleared by start
};
// The analog-output unit, in the order its fields are specified.
struct AO_STATE2 {
    PVOID aoUserBuffer;              // the caller's buffer address the transfer data recorded;
                                     //   also whether one is recorded
    PIRP aoDirectIrp;                // pending IOCTL2_AO_BM_TRANSFER
    COMMON_BUFFER2 commonBuffer1;    // the output moves go through it
    ULONG aoUserBufferSize;          // in 32-bit items
    PVOID aoMappedBuffer;            // system address of the direct request's buffer
    ULONG aoMappedBytes;             // its length: no read goes past it
    KSPIN_LOCK aoTransferLock;       // guards the direct request and the five fields above
    ULONG aoStatus;                  // bit 0 runs, bit 1 waits for the start trigger, bit 4 data count
    ULONG aoEventMask;
    EVENT_QUEUE aoEvents;
    USHORT aoChannelCount;
    USHORT aoTransferMode;           // 0 device buffer, 1 user buffer
    USHORT aoAttachedCount;          // attached 32-bit items per sample
    USHORT aoMemoryType;             // 0 FIFO, 1 ring
    USHORT aoStartTrigger;
    USHORT aoClockType;              // 0 internal, 1 external, 10 event controller
    USHORT aoFunc324Value;
    ULONGLONG aoSamplingClock;       // whole microseconds high, nanoseconds low
    USHORT aoStopTrigger;
    LONG aoRepeatTimes;              // 0 endless
    LONG aoEventSamplingTimes;
    LONG aoEventTransferTimes;
    USHORT aoFunc353Mode;            // 0 the value given, 1 the value computed
    LONG aoFunc353Value;
    ULONG aoDataIndex;               // values taken from the current sample-data request
    ULONG aoUserPosition;            // next item of the caller's buffer to copy
    ULONG aoUserLaps;                // complete passes over it
    PIRP aoEventIrp;                 // pending wait
};
inline constexpr ULONG DEV2_COUNTER_CHANNELS = 2;
inline constexpr ULONG DEV2_TIMER_CHANNELS = 2;
// Digital I/O: the direction value last set (0 after the board reset) and whether the 16
// lines are split into inputs (low byte) and outputs (high byte), from the row's default at
// the reset until a direction setting ends it.
struct DIO_STATE2 {
    ULONG dioDirection;
    ULONG dioSplitMode;
};
// Counter channels: status (bit 0 running, 0x10 match, 0x10000 match again, 0x20000 carry),
// event mask, comparison mode (bit 0 reload from the preset and walk the preset list, bit 1
// walk the comparison list) and the two lists the interrupt service walks, one entry per
// match. Written synchronised with the interrupt; read by the interrupt service.
inline constexpr ULONG DEV2_COUNTER_LIST_LENGTH = 256;
struct COUNTER_LIST2 {
    ULONG values[DEV2_COUNTER_LIST_LENGTH];
    ULONG count;                     // entries held
    ULONG repeat;                    // 1: back to entry 0 after the last
    ULONG next;                      // entry the next match loads
};
struct CNT_STATE2 {
    PIRP cntEventIrp[DEV2_COUNTER_CHANNELS];
    ULONG cntStatus[DEV2_COUNTER_CHANNELS];
    ULONG cntEventMask[DEV2_COUNTER_CHANNELS];
    EVENT_QUEUE cntEvents[DEV2_COUNTER_CHANNELS];
    USHORT cntComparisonMode[DEV2_COUNTER_CHANNELS];
    COUNTER_LIST2 cntPresets[DEV2_COUNTER_CHANNELS];
    COUNTER_LIST2 cntComparisons[DEV2_COUNTER_CHANNELS];
};
// Timer channels: bit 0 of each flag is set while the interval timer, the time count or a
// wait runs on the channel.
struct TM_STATE2 {
    PIRP tmEventIrp[DEV2_TIMER_CHANNELS];
    ULONG tmEventMask[DEV2_TIMER_CHANNELS];
    EVENT_QUEUE tmEvents[DEV2_TIMER_CHANNELS];
    ULONG tmTimerActive[DEV2_TIMER_CHANNELS];
    ULONG tmCountActive[DEV2_TIMER_CHANNELS];
    ULONG tmWaitActive[DEV2_TIMER_CHANNELS];
};

// Destinations whose last routed source the event controller remembers, in this order.
inline constexpr USHORT DEV2_ROUTED_DESTINATIONS[] = {0,   1,   2,   4,   32,  34,  36,  104, 105, 106,
                                                       128, 129, 130, 131, 132, 133, 134, 135, 136, 137};
inline constexpr ULONG DEV2_ROUTED_COUNT = sizeof DEV2_ROUTED_DESTINATIONS / sizeof DEV2_ROUTED_DESTINATIONS[0];
struct ECU_STATE2 {
    USHORT routedSources[DEV2_ROUTED_COUNT];
};

struct BOARD_STATE2 {
    USHORT initialised;                       // 1 once a model row has been selected
    const MODEL_TABLE2* model;                // the selected row; null when none
    ULONG_PTR registerBase;                   // port number or mapped address of the register block
    ULONG_PTR portBase1Copy;                  // port boards: the second port range
    ULONG_PTR window0;                        // memory boards: register window; port boards: first range
    ULONG_PTR window1;                        // memory boards: second window; port boards: second range
    PKINTERRUPT interruptObject;
    PUCHAR interruptEnabledFlag;              // the extension's interruptEnabled
    ULONG_PTR registers[MODEL2_REGISTERS];    // absolute address per used offset-table entry
    AI_STATE2 ai;
    AO_STATE2 ao;
    DIO_STATE2 dio;
    CNT_STATE2 cnt;
    TM_STATE2 tm;
    ECU_STATE2 ecu;
    BM_CONTEXT2 bm;                           // the PCI port board's bus-master engine
    PDMA_ADAPTER dmaAdapter;                  // PCI Express boards
    UCHAR commonBuffersReady;
    UCHAR deviceRevision;                     // low byte of board word 1
    UCHAR deviceSubRevision;                  // high byte of board word 1
    // Bounds of raw register access: the register block the board decodes, and the windows
    // (memory boards) or port ranges (port boards) behind window0 and window1.
    ULONG registerBlockLength;
    ULONG window0Length;
    ULONG window1Length;
};
inline constexpr ULONG DEV2_BOARD_STATE_BYTES = 21976;
static_assert(sizeof(BOARD_STATE2) <= DEV2_BOARD_STATE_BYTES, "the board state fits its 21,976 bytes");

struct PROCESS_SLOT2 {
    ULONG processId;                          // 0: free
};

struct DEVICE_EXTENSION2 {
    WCHAR modelName[100];                     // device description behind its first blank
    WCHAR rowModelName[50];                   // tableName of the selected row
    WCHAR deviceName[256];                    // "RYN%03d"; empty for a "net" device
    USHORT boardId;
    USHORT pciDeviceId;
    ULONG deviceType;
    ULONG portBase0;
    ULONG portLength0;
    ULONG portBase1;
    ULONG portLength1;
    PVOID memBase[2];                         // after identification slot 0 holds the register window
    ULONG memLength[2];
    ULONG interruptLevel;
    ULONG interruptVector;
    KAFFINITY interruptAffinity;
    PKINTERRUPT interruptObject;
    UCHAR interruptConnected;
    UCHAR interruptEnabled;                   // written at start, and cleared under `lock` when the
                                              // interrupt is disconnected; read by the interrupt entry,
                                              // which holds no `lock`: both sides whole (atomically)
    UCHAR surpriseRemoved;                    // the board left the bus: nothing touches it any more
    UCHAR boardRevision;                      // high byte of board word 0
    USHORT openCount;
    USHORT processCount;
    KSPIN_LOCK lock;                          // the device spin lock (initialised at AddDevice: a handle
                                              // opened before START may hold it across the START)
    KEVENT boardGate;                         // held at PASSIVE_LEVEL by a request that reaches the board
                                              // in steps (a reset waiting for ready between them), so
                                              // that no other request's steps fall in between; taken
                                              // before the cancel spin lock and `lock`
    BOARD_STATE2 board;
    ULONG initError;                          // DEV2ERR_* or a board-initialisation status
    PROCESS_SLOT2 processTable[DEV2_PROCESS_SLOTS];
    DEVICE_CLASS_CALLBACKS callbacks;
    PDEVICE_OBJECT pdo;
    PDEVICE_OBJECT fdo;
    PDEVICE_OBJECT lowerDevice;
    UNICODE_STRING interfaceName;
    IO_REMOVE_LOCK removeLock;
    USHORT pnpState;
    USHORT previousPnpState;
    WCHAR driverKeyInstance[10];              // the instance part of the driver key name
    DEVICE_CAPABILITIES capabilities;
    ULONG devicePowerState;                   // 1 (D0) to 4 (D3); read by the interrupt entry without a
                                              // lock. D3 from the moment the units were stopped for it
                                              // until the board has power again and is preset
    PIRP pendingSystemPowerIrp;
    PVOID openTag;
    KDPC dpc;                                 // the device object's DPC
};
static_assert(sizeof(DEVICE_EXTENSION2) <= DEV2_EXTENSION_BYTES, "the extension fits its 23,520 bytes");

inline PDEVICE_EXTENSION2 Dev2Extension(PDEVICE_OBJECT DeviceObject)
{
    return static_cast<PDEVICE_EXTENSION2>(DeviceObject->DeviceExtension);
}
