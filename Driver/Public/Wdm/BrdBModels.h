// The class-B models as data: each model's group and identity, the analog-input and analog-
// output limits and defaults, the clock-edge revision rule and the capability lists. The
// initialisation steps read these tables; nothing else in the driver decides a model's limits.
#pragma once

#include "Base/Types.h"

// Model groups: every behaviour difference between class-B models is a switch on these.
typedef enum _BRDB_GROUP : UCHAR {
    BRDB_GROUP_NONE = 0,       // not a class-B model
    BRDB_GROUP_DIRECT,         // 10, 20, 21, 4000
    BRDB_GROUP_COMMAND_AIAO,   // 11, 13, 22, 26, 27, 35, 4001
    BRDB_GROUP_COMMAND_AI,     // 12, 14, 15, 23, 28, 29, 36, 37
    BRDB_GROUP_MODEL30,        // 30
    BRDB_GROUP_MODEL38,        // 38
    BRDB_GROUP_AO_ONLY,        // 505-512
    BRDB_GROUP_MODULAR_AI,     // 12000, 12001
    BRDB_GROUP_MODULAR_AO,     // 12100, 12101
} BRDB_GROUP;

// The group of a model code; BRDB_GROUP_NONE for any code that is not class B.
BRDB_GROUP BrdBGroupOf(USHORT ModelCode);

// Identity of one model: channels, resolutions, memory sizes in samples, counter and timer
// channels, digital bits, external signal lines.
typedef struct _BRDB_MODEL_IDENTITY {
    USHORT model;
    BRDB_GROUP group;
    USHORT aiChannels;
    USHORT aiBits;
    ULONG aiMemory;
    USHORT aoChannels;
    USHORT aoBits;
    ULONG aoMemory;
    USHORT cntChannels;
    USHORT tmChannels;
    USHORT diBits;
    USHORT doBits;
    USHORT extSignalLines;
} BRDB_MODEL_IDENTITY;

// The identity row of a model code, or nullptr when it is not class B.
const BRDB_MODEL_IDENTITY* BrdBFindIdentity(USHORT ModelCode);

// Up to this many model codes share a limits row; up to this many range codes per model.
inline constexpr ULONG BRDB_LIMIT_MODELS = 9;
inline constexpr ULONG BRDB_LIMIT_RANGES = 8;
inline constexpr USHORT BRDB_NO_RANGE = 0xFFFF;        // ends a shorter range list

// Analog-input limits and defaults. Clocks in microseconds with a nanosecond part; the
// maxima in whole microseconds. inputMethods: bit 0 method 0, bit 1 method 1.
typedef struct _BRDB_AI_LIMITS {
    USHORT models[BRDB_LIMIT_MODELS];      // 0 ends a shorter list
    ULONG minClockUs;
    ULONG minClockNs;
    ULONG maxClock;
    ULONG scanMinUs;
    ULONG scanMinNs;
    ULONG scanMax;
    ULONG scanInitialUs;
    ULONG scanInitialNs;
    USHORT inputMethods;
    USHORT initialInputMethod;
    USHORT ranges[BRDB_LIMIT_RANGES];      // BRDB_NO_RANGE ends a shorter list
    USHORT driverRing;                     // aiDriverBufferMode
    USHORT userBuffer;                     // transfer mode 0 (bus master) supported
    USHORT deviceBuffer;                   // transfer mode 1 supported
} BRDB_AI_LIMITS;

// The AI limits of a model code, or nullptr for a model without AI limits (the AO-only and
// modular AO models, and every non-class-B code).
const BRDB_AI_LIMITS* BrdBFindAiLimits(USHORT ModelCode);

// Analog-output limits and defaults.
typedef struct _BRDB_AO_LIMITS {
    USHORT models[16];                     // 0 ends a shorter list
    ULONG minClock;
    ULONG maxClock;
    USHORT ranges[BRDB_LIMIT_RANGES];      // BRDB_NO_RANGE ends a shorter list
    USHORT initialRange;
    USHORT driverRing;                     // aoDriverBufferMode
    USHORT retriggerEachRepeat;
} BRDB_AO_LIMITS;

// The AO limits of a model code, or nullptr for a model without an AO unit.
const BRDB_AO_LIMITS* BrdBFindAoLimits(USHORT ModelCode);

// Transfer modes the AO unit supports (index 0 user buffer, 1 device buffer): those of the
// AI unit of the same group (direct both, model 30 user buffer only, all others device buffer
// only). Both 0 for a code that is not class B.
VOID BrdBAoTransferModes(USHORT ModelCode, USHORT Supported[2]);

// Old-revision clock edges: 1 when the BoardID text is "0000" on the models the rule names
// (AI: 11, 12, 4001; AO: 11, 505, 4001), else 0. Where the AI edge starts at 1 this way the
// board's AI clock edge cannot be changed.
USHORT BrdBInitialAiClockEdge(USHORT ModelCode, const CHAR* BoardIdText);
USHORT BrdBInitialAoClockEdge(USHORT ModelCode, const CHAR* BoardIdText);

// The capability list of a model, as inclusive ranges of API operation numbers.
typedef struct _BRDB_OPERATION_RANGE {
    USHORT first;
    USHORT last;
} BRDB_OPERATION_RANGE;
typedef struct _BRDB_CAPABILITY_LIST {
    const BRDB_OPERATION_RANGE* ranges;
    ULONG count;
} BRDB_CAPABILITY_LIST;
// The list of a model code's group; empty for a code that is not class B.
BRDB_CAPABILITY_LIST BrdBCapabilityList(USHORT ModelCode);
