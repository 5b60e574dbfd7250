// The counter module of model 38: its model row, context, channel records and per-process event
// slots, as they live in the device extension.
#pragma once

#include "Kernel/Wdm.h"

inline constexpr ULONG CNTM_MAX_CHANNELS = 8;
inline constexpr ULONG CNTM_MAX_COMPARES = 2;
inline constexpr ULONG CNTM_CONFIG_WORDS = 9;
inline constexpr ULONG CNTM_SLOTS = 16;
inline constexpr ULONG CNTM_QUEUE_ENTRIES = 1024;
inline constexpr ULONG CNTM_POOL_TAG = 0x6D746E43;   // "Cntm" in memory order: the event slots

// One row of the static model-row table; the table ends at the row whose match name is "End".
struct CNTM_MODEL_ROW {
    WCHAR matchName[100];     // compared with the device's model text
    WCHAR displayName[50];    // copied at binding; key of the row query
    ULONG flags;              // bit 30: index/data register style; bits 0-1: variant
    USHORT infoWord0;
    USHORT vendorId;
    USHORT deviceId;
    USHORT revision;          // a byte, compared with the board's revision byte
    ULONG infoDword;
    ULONG windowOffset;
    USHORT infoWord2;
    USHORT channelCount;      // at most CNTM_MAX_CHANNELS
    USHORT compareCount;      // at most CNTM_MAX_COMPARES
    SHORT config7Min;         // range of configuration word 7, compared signed
    SHORT config7Max;
    USHORT config2Caps;       // bit 0 allows 1, bit 1 allows 0, bit 2 allows 2
    USHORT switchCaps;        // 0: no channel switch
};

struct CNTM_CHANNEL {
    USHORT channelNo;
    USHORT config[CNTM_CONFIG_WORDS];   // word 0 is the signal type 1-3
    ULONG compare[CNTM_MAX_COMPARES];
    ULONG preset;                       // last value of the preset-register operation
    USHORT started;
    USHORT switchOn;
    USHORT inSelA;                      // input-event selections of input type 1
    USHORT inSelB;
    ULONG inType;                       // input-event type 0-3
    USHORT eventSelect1;                // bits 0-1 compare registers of match kind 1; bits 2-3 edges of type 2
    USHORT eventSelect2;                // the same for match kind 2 and input type 3
    USHORT channelFlag;                 // command-word bit 7
};

struct CNTM_CONTEXT {
    USHORT bound;                       // 1 once bound; 0 refuses every operation
    const CNTM_MODEL_ROW* modelRow;
    ULONG port;                         // base of the module's registers
    PKINTERRUPT* syncInterrupt;         // the device's interrupt object, read at every call
    PUCHAR syncConnected;               // the device's connected flag, read at every call
    ULONG intMask;                      // shadow of the mask register: a set bit masks
    ULONG timerValue;                   // timer interval x 10
    CNTM_CHANNEL channels[CNTM_MAX_CHANNELS];
};

// One process's notifications: the queues the interrupt service routine appends to, one entry
// per interrupt for all channels, and the process's kept wait request.
struct CNTM_EVENT_SLOT {
    ULONG processId;                    // 0: free
    ULONG matchValues[CNTM_QUEUE_ENTRIES][CNTM_MAX_COMPARES][CNTM_MAX_CHANNELS];
    USHORT matchFlags[CNTM_QUEUE_ENTRIES][CNTM_MAX_COMPARES][CNTM_MAX_CHANNELS];
    USHORT errorAQueue[CNTM_QUEUE_ENTRIES][CNTM_MAX_CHANNELS];
    USHORT errorBQueue[CNTM_QUEUE_ENTRIES][CNTM_MAX_CHANNELS];
    USHORT errorCQueue[CNTM_QUEUE_ENTRIES][CNTM_MAX_CHANNELS];
    USHORT carryBorrowQueue[CNTM_QUEUE_ENTRIES][CNTM_MAX_CHANNELS];
    USHORT timerCount;
    USHORT matchCount;
    USHORT errorACount;
    USHORT errorBCount;
    USHORT errorCCount;
    USHORT carryBorrowCount;
    ULONG notifyMask;                   // bit ch set: no count-match notification of channel ch
    ULONG timerStop;                    // 1: that notification is off
    ULONG errorStop;
    ULONG carryBorrowStop;
    PIRP notifyIrp;                     // kept wait request, or null
};
