// The class-A models as data: each model's text, group, identity and limits, the range codes
// it accepts with the ones set at initialisation, and its capability list. The initialisation
// reads these tables, and the API library answers its device information from them; nothing
// else decides a class-A model's limits.
#pragma once

#include "Base/Types.h"

inline constexpr ULONG BRDA_NO_LIMIT = 0xFFFFFFFF;     // a clock limit with no upper bound
inline constexpr USHORT BRDA_NO_RANGE = 0xFFFF;         // ends a shorter range list; "none" as initial range
inline constexpr ULONG BRDA_LIST_MODELS = 8;            // models sharing one row at most
inline constexpr ULONG BRDA_LIST_RANGES = 9;            // range codes of one list at most

// The model group of a code: 0 up to 999, 1 for 1000-1999, 2 for 2000-2999, 5 for 10000.
USHORT BrdAGroupOf(USHORT ModelCode);

// The model text of a class-A code ("BRD-101"; two texts for the codes two boards share), or
// nullptr for a code that is not class A.
const CHAR* BrdAModelText(USHORT ModelCode);

// Identity and limits (clocks in microseconds). Memory sizes in samples; the AI memory is the
// on-board memory on models with board memory, the driver ring otherwise.
typedef struct _BRDA_MODEL_IDENTITY {
    USHORT models[BRDA_LIST_MODELS];     // 0xFFFF ends a shorter list (what follows it is not read)
    USHORT aiChannels, aiBits;
    USHORT aoChannels, aoBits;
    USHORT diBits, doBits;
    ULONG aiMemory;
    ULONG aoMemory;
    USHORT boardMemory;
    USHORT inputMethod;
    USHORT inputMethodSelectable;
    USHORT levels;                       // start-level and stop-level triggers
    ULONG scanInitial, scanMin, scanMax;
    ULONG samplingMin, samplingMax;
    ULONG aoClockMin, aoClockMax;
} BRDA_MODEL_IDENTITY;

// The identity row of a model code, or nullptr when it is not class A.
const BRDA_MODEL_IDENTITY* BrdAFindIdentity(USHORT ModelCode);

// Range codes: the listed ones, or with `all` every code 0 to 255; the initial range is
// BRDA_NO_RANGE where the model sets none.
typedef struct _BRDA_RANGE_LIST {
    USHORT codes[BRDA_LIST_RANGES];      // BRDA_NO_RANGE ends a shorter list (what follows it is not read)
    USHORT all;
    USHORT initial;
} BRDA_RANGE_LIST;

typedef struct _BRDA_MODEL_RANGES {
    USHORT models[BRDA_LIST_MODELS];
    BRDA_RANGE_LIST ai;
    BRDA_RANGE_LIST ao;
} BRDA_MODEL_RANGES;

// The range row of a model code, or nullptr when it is not class A.
const BRDA_MODEL_RANGES* BrdAFindRanges(USHORT ModelCode);

// The capability list of a model, as inclusive ranges of API operation numbers; the common
// entries (0, 1, 3 to 9) for a code outside every list.
typedef struct _BRDA_OPERATION_RANGE {
    USHORT first;
    USHORT last;
} BRDA_OPERATION_RANGE;
typedef struct _BRDA_CAPABILITY_LIST {
    const BRDA_OPERATION_RANGE* ranges;
    ULONG count;
} BRDA_CAPABILITY_LIST;
BRDA_CAPABILITY_LIST BrdACapabilityList(USHORT ModelCode);
