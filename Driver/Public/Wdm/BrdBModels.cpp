// The class-B model tables: identity, analog-input and analog-output limits, clock-edge
// revision rule and capability lists, one row per line. The counts of the capability lists
// are checked by the compiler; the tests pin the rows against lists written out by hand.
#include "BrdBModels.h"

namespace {

// One more than kCommandMaxClock, so the two are not interchangeable. The direct models use it for
// both AI and AO.
constexpr ULONG kDirectMaxClock = 0x6666667;    // 107,374,183 us
constexpr ULONG kCommandMaxClock = 0x6666666;   // 107,374,182 us
// Exactly half of kCommandMaxClock.
constexpr ULONG kModel30MaxClock = 0x3333333;   // 53,687,091 us
// Input methods are stored as bits, so a model with both has 0x3. The initialInputMethod column
// holds the method's number instead: models 12000 and 12001 have the bit 0x2 and the number 1.
constexpr USHORT kMethod0 = 0x1;
constexpr USHORT kMethod1 = 0x2;
// Fills the unused slots of a `ranges` list. They must be written out, because a slot left to zero
// would read as range code 0, which is a real one.
constexpr USHORT X = BRDB_NO_RANGE;

// clang-format off
constexpr BRDB_MODEL_IDENTITY kIdentity[] = {
    {.model = 10,    .group = BRDB_GROUP_DIRECT,       .aiChannels = 32, .aiBits = 16, .aiMemory = 65536,  .aoChannels = 2,  .aoBits = 16, .aoMemory = 65536,  .cntChannels = 2, .tmChannels = 2, .diBits = 8, .doBits = 8, .extSignalLines = 1},
    {.model = 20,    .group = BRDB_GROUP_DIRECT,       .aiChannels = 32, .aiBits = 16, .aiMemory = 65536,  .aoChannels = 2,  .aoBits = 16, .aoMemory = 65536,  .cntChannels = 2, .tmChannels = 2, .diBits = 8, .doBits = 8, .extSignalLines = 1},
    {.model = 21,    .group = BRDB_GROUP_DIRECT,       .aiChannels = 32, .aiBits = 16, .aiMemory = 65536,  .aoChannels = 2,  .aoBits = 16, .aoMemory = 65536,  .cntChannels = 2, .tmChannels = 2, .diBits = 8, .doBits = 8, .extSignalLines = 1},
    {.model = 4000,  .group = BRDB_GROUP_DIRECT,       .aiChannels = 32, .aiBits = 16, .aiMemory = 65536,  .aoChannels = 2,  .aoBits = 16, .aoMemory = 65536,  .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 11,    .group = BRDB_GROUP_COMMAND_AIAO, .aiChannels = 8,  .aiBits = 16, .aiMemory = 1024,   .aoChannels = 2,  .aoBits = 16, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 13,    .group = BRDB_GROUP_COMMAND_AIAO, .aiChannels = 8,  .aiBits = 16, .aiMemory = 1024,   .aoChannels = 2,  .aoBits = 16, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 22,    .group = BRDB_GROUP_COMMAND_AIAO, .aiChannels = 8,  .aiBits = 16, .aiMemory = 1024,   .aoChannels = 2,  .aoBits = 16, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 26,    .group = BRDB_GROUP_COMMAND_AIAO, .aiChannels = 16, .aiBits = 12, .aiMemory = 1024,   .aoChannels = 2,  .aoBits = 12, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 27,    .group = BRDB_GROUP_COMMAND_AIAO, .aiChannels = 16, .aiBits = 12, .aiMemory = 1024,   .aoChannels = 2,  .aoBits = 12, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 35,    .group = BRDB_GROUP_COMMAND_AIAO, .aiChannels = 8,  .aiBits = 16, .aiMemory = 1024,   .aoChannels = 2,  .aoBits = 16, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 4001,  .group = BRDB_GROUP_COMMAND_AIAO, .aiChannels = 8,  .aiBits = 16, .aiMemory = 1024,   .aoChannels = 2,  .aoBits = 16, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 12,    .group = BRDB_GROUP_COMMAND_AI,   .aiChannels = 16, .aiBits = 16, .aiMemory = 1024,   .aoChannels = 0,  .aoBits = 0,  .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 14,    .group = BRDB_GROUP_COMMAND_AI,   .aiChannels = 16, .aiBits = 16, .aiMemory = 1024,   .aoChannels = 0,  .aoBits = 0,  .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 15,    .group = BRDB_GROUP_COMMAND_AI,   .aiChannels = 64, .aiBits = 16, .aiMemory = 1024,   .aoChannels = 0,  .aoBits = 0,  .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 23,    .group = BRDB_GROUP_COMMAND_AI,   .aiChannels = 16, .aiBits = 16, .aiMemory = 1024,   .aoChannels = 0,  .aoBits = 0,  .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 28,    .group = BRDB_GROUP_COMMAND_AI,   .aiChannels = 16, .aiBits = 12, .aiMemory = 1024,   .aoChannels = 0,  .aoBits = 0,  .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 29,    .group = BRDB_GROUP_COMMAND_AI,   .aiChannels = 16, .aiBits = 12, .aiMemory = 1024,   .aoChannels = 0,  .aoBits = 0,  .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 36,    .group = BRDB_GROUP_COMMAND_AI,   .aiChannels = 16, .aiBits = 16, .aiMemory = 1024,   .aoChannels = 0,  .aoBits = 0,  .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 37,    .group = BRDB_GROUP_COMMAND_AI,   .aiChannels = 64, .aiBits = 16, .aiMemory = 1024,   .aoChannels = 0,  .aoBits = 0,  .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 30,    .group = BRDB_GROUP_MODEL30,      .aiChannels = 4,  .aiBits = 12, .aiMemory = 0,      .aoChannels = 0,  .aoBits = 0,  .aoMemory = 0,      .cntChannels = 0, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 1},
    {.model = 38,    .group = BRDB_GROUP_MODEL38,      .aiChannels = 16, .aiBits = 12, .aiMemory = 262144, .aoChannels = 1,  .aoBits = 12, .aoMemory = 262144, .cntChannels = 2, .tmChannels = 0, .diBits = 8, .doBits = 8, .extSignalLines = 1},
    {.model = 505,   .group = BRDB_GROUP_AO_ONLY,      .aiChannels = 0,  .aiBits = 0,  .aiMemory = 1024,   .aoChannels = 4,  .aoBits = 16, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 506,   .group = BRDB_GROUP_AO_ONLY,      .aiChannels = 0,  .aiBits = 0,  .aiMemory = 1024,   .aoChannels = 4,  .aoBits = 16, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 507,   .group = BRDB_GROUP_AO_ONLY,      .aiChannels = 0,  .aiBits = 0,  .aiMemory = 1024,   .aoChannels = 16, .aoBits = 16, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 508,   .group = BRDB_GROUP_AO_ONLY,      .aiChannels = 0,  .aiBits = 0,  .aiMemory = 1024,   .aoChannels = 8,  .aoBits = 16, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 509,   .group = BRDB_GROUP_AO_ONLY,      .aiChannels = 0,  .aiBits = 0,  .aiMemory = 1024,   .aoChannels = 4,  .aoBits = 16, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 510,   .group = BRDB_GROUP_AO_ONLY,      .aiChannels = 0,  .aiBits = 0,  .aiMemory = 1024,   .aoChannels = 8,  .aoBits = 16, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 511,   .group = BRDB_GROUP_AO_ONLY,      .aiChannels = 0,  .aiBits = 0,  .aiMemory = 1024,   .aoChannels = 16, .aoBits = 16, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 512,   .group = BRDB_GROUP_AO_ONLY,      .aiChannels = 0,  .aiBits = 0,  .aiMemory = 1024,   .aoChannels = 4,  .aoBits = 16, .aoMemory = 1024,   .cntChannels = 1, .tmChannels = 1, .diBits = 4, .doBits = 4, .extSignalLines = 0},
    {.model = 12000, .group = BRDB_GROUP_MODULAR_AI,   .aiChannels = 8,  .aiBits = 16, .aiMemory = 8192,   .aoChannels = 0,  .aoBits = 0,  .aoMemory = 4096,   .cntChannels = 0, .tmChannels = 0, .diBits = 0, .doBits = 0, .extSignalLines = 0},
    {.model = 12001, .group = BRDB_GROUP_MODULAR_AI,   .aiChannels = 8,  .aiBits = 16, .aiMemory = 8192,   .aoChannels = 0,  .aoBits = 0,  .aoMemory = 4096,   .cntChannels = 0, .tmChannels = 0, .diBits = 0, .doBits = 0, .extSignalLines = 0},
    {.model = 12100, .group = BRDB_GROUP_MODULAR_AO,   .aiChannels = 0,  .aiBits = 0,  .aiMemory = 8192,   .aoChannels = 4,  .aoBits = 16, .aoMemory = 4096,   .cntChannels = 0, .tmChannels = 0, .diBits = 0, .doBits = 0, .extSignalLines = 0},
    {.model = 12101, .group = BRDB_GROUP_MODULAR_AO,   .aiChannels = 0,  .aiBits = 0,  .aiMemory = 8192,   .aoChannels = 4,  .aoBits = 16, .aoMemory = 4096,   .cntChannels = 0, .tmChannels = 0, .diBits = 0, .doBits = 0, .extSignalLines = 0},
};

// Holds exactly the models whose identity row has AI channels; the AO-only ones are absent,
// although their aiMemory is not zero. Unused `models` slots stay zero, which is no class-B code.
// The microsecond and nanosecond columns belong together: model 30 has 0 and 100, so the first
// alone would show no minimum. Where scanMin and scanMax are equal, as 10 and 10 for model 11, the
// scan clock has a single value. Each row sets either driverRing or userBuffer, not both, and only
// model 30, with no AI memory, has no deviceBuffer.
constexpr BRDB_AI_LIMITS kAiLimits[] = {
    {.models = {10, 21},   .minClockUs = 2,   .minClockNs = 0,   .maxClock = kDirectMaxClock,  .scanMinUs = 2,   .scanMinNs = 0,   .scanMax = 1638, .scanInitialUs = 2,   .scanInitialNs = 0,   .inputMethods = kMethod0 | kMethod1, .initialInputMethod = 0, .ranges = {0, 1, 2, 50, 51, 53, X, X},       .driverRing = 0, .userBuffer = 1, .deviceBuffer = 1},
    {.models = {20},       .minClockUs = 1,   .minClockNs = 250, .maxClock = kDirectMaxClock,  .scanMinUs = 1,   .scanMinNs = 250, .scanMax = 1638, .scanInitialUs = 1,   .scanInitialNs = 250, .inputMethods = kMethod0 | kMethod1, .initialInputMethod = 0, .ranges = {0, 1, 2, 50, 51, 53, X, X},       .driverRing = 0, .userBuffer = 1, .deviceBuffer = 1},
    {.models = {4000},     .minClockUs = 2,   .minClockNs = 0,   .maxClock = kDirectMaxClock,  .scanMinUs = 2,   .scanMinNs = 0,   .scanMax = 1638, .scanInitialUs = 2,   .scanInitialNs = 0,   .inputMethods = kMethod0 | kMethod1, .initialInputMethod = 0, .ranges = {0, X, X, X, X, X, X, X},          .driverRing = 0, .userBuffer = 1, .deviceBuffer = 1},
    {.models = {11, 13, 22, 35, 4001, 12, 14, 23, 36},
                           .minClockUs = 10,  .minClockNs = 0,   .maxClock = kCommandMaxClock, .scanMinUs = 10,  .scanMinNs = 0,   .scanMax = 10,   .scanInitialUs = 10,  .scanInitialNs = 0,   .inputMethods = kMethod0,            .initialInputMethod = 0, .ranges = {0, X, X, X, X, X, X, X},          .driverRing = 1, .userBuffer = 0, .deviceBuffer = 1},
    {.models = {15, 37},   .minClockUs = 10,  .minClockNs = 0,   .maxClock = kCommandMaxClock, .scanMinUs = 10,  .scanMinNs = 0,   .scanMax = 10,   .scanInitialUs = 10,  .scanInitialNs = 0,   .inputMethods = kMethod0 | kMethod1, .initialInputMethod = 0, .ranges = {0, X, X, X, X, X, X, X},          .driverRing = 1, .userBuffer = 0, .deviceBuffer = 1},
    {.models = {26, 28},   .minClockUs = 150, .minClockNs = 0,   .maxClock = kCommandMaxClock, .scanMinUs = 150, .scanMinNs = 0,   .scanMax = 150,  .scanInitialUs = 150, .scanInitialNs = 0,   .inputMethods = kMethod0,            .initialInputMethod = 0, .ranges = {0, 4, 10, 14, 50, 55, 58, 62},    .driverRing = 1, .userBuffer = 0, .deviceBuffer = 1},
    {.models = {27, 29},   .minClockUs = 10,  .minClockNs = 0,   .maxClock = kCommandMaxClock, .scanMinUs = 10,  .scanMinNs = 0,   .scanMax = 10,   .scanInitialUs = 10,  .scanInitialNs = 0,   .inputMethods = kMethod0,            .initialInputMethod = 0, .ranges = {0, 1, 2, 3, 50, 51, 53, 54},      .driverRing = 1, .userBuffer = 0, .deviceBuffer = 1},
    {.models = {30},       .minClockUs = 0,   .minClockNs = 100, .maxClock = kModel30MaxClock, .scanMinUs = 0,   .scanMinNs = 100, .scanMax = 0,    .scanInitialUs = 2,   .scanInitialNs = 0,   .inputMethods = kMethod0,            .initialInputMethod = 0, .ranges = {0, 1, 2, 3, 50, 51, 53, X},       .driverRing = 0, .userBuffer = 1, .deviceBuffer = 0},
    {.models = {38},       .minClockUs = 10,  .minClockNs = 0,   .maxClock = kCommandMaxClock, .scanMinUs = 10,  .scanMinNs = 0,   .scanMax = 10,   .scanInitialUs = 10,  .scanInitialNs = 0,   .inputMethods = kMethod0,            .initialInputMethod = 0, .ranges = {0, X, X, X, X, X, X, X},          .driverRing = 1, .userBuffer = 0, .deviceBuffer = 1},
    {.models = {12000},    .minClockUs = 10,  .minClockNs = 0,   .maxClock = kCommandMaxClock, .scanMinUs = 10,  .scanMinNs = 0,   .scanMax = 10,   .scanInitialUs = 10,  .scanInitialNs = 0,   .inputMethods = kMethod1,            .initialInputMethod = 1, .ranges = {0, X, X, X, X, X, X, X},          .driverRing = 1, .userBuffer = 0, .deviceBuffer = 1},
    {.models = {12001},    .minClockUs = 10,  .minClockNs = 0,   .maxClock = kCommandMaxClock, .scanMinUs = 10,  .scanMinNs = 0,   .scanMax = 10,   .scanInitialUs = 10,  .scanInitialNs = 0,   .inputMethods = kMethod1,            .initialInputMethod = 1, .ranges = {100, X, X, X, X, X, X, X},        .driverRing = 1, .userBuffer = 0, .deviceBuffer = 1},
};

// Holds exactly the models whose identity row has AO channels. Model 26 is apart from the other
// command models because its shortest clock is 150 instead of 10, and 12100 and 12101 differ in
// their one range code. The initial range need not be the first one listed: models 10, 20 and 21
// start with 53. The rows without a driver ring are the ones with retriggerEachRepeat set.
constexpr BRDB_AO_LIMITS kAoLimits[] = {
    {.models = {10, 20, 21}, .minClock = 10,  .maxClock = kDirectMaxClock,  .ranges = {0, 1, 2, 3, 50, 51, 53, X}, .initialRange = 53,  .driverRing = 0, .retriggerEachRepeat = 1},
    {.models = {4000},       .minClock = 10,  .maxClock = kDirectMaxClock,  .ranges = {0, X, X, X, X, X, X, X},    .initialRange = 0,   .driverRing = 0, .retriggerEachRepeat = 1},
    {.models = {11, 13, 22, 27, 35, 4001, 38, 505, 506, 507, 508, 509, 510, 511, 512},
                             .minClock = 10,  .maxClock = kCommandMaxClock, .ranges = {0, X, X, X, X, X, X, X},    .initialRange = 0,   .driverRing = 1, .retriggerEachRepeat = 0},
    {.models = {26},         .minClock = 150, .maxClock = kCommandMaxClock, .ranges = {0, X, X, X, X, X, X, X},    .initialRange = 0,   .driverRing = 1, .retriggerEachRepeat = 0},
    {.models = {12100},      .minClock = 10,  .maxClock = kCommandMaxClock, .ranges = {100, X, X, X, X, X, X, X},  .initialRange = 100, .driverRing = 1, .retriggerEachRepeat = 0},
    {.models = {12101},      .minClock = 10,  .maxClock = kCommandMaxClock, .ranges = {0, X, X, X, X, X, X, X},    .initialRange = 0,   .driverRing = 1, .retriggerEachRepeat = 0},
};

// Capability lists per group (inclusive ranges of API operation numbers).
constexpr BRDB_OPERATION_RANGE kDirectOps[] = {
    {0, 1}, {3, 13}, {100, 165}, {167, 207}, {300, 328}, {331, 359}, {500, 505}, {600, 616}, {700, 710}};
// A subset of kDirectOps, 40 operations smaller: 12 and 13 are gone, and there are gaps in the
// 100s, at 200, 201 and 205, and between 344 and 354.
constexpr BRDB_OPERATION_RANGE kCommandAiAoOps[] = {
    {0, 1}, {3, 11}, {100, 118}, {123, 130}, {135, 159}, {162, 165}, {167, 174}, {179, 180}, {185, 186},
    {196, 199}, {202, 204}, {206, 207}, {300, 328}, {331, 344}, {349, 349}, {354, 359}, {500, 505},
    {600, 616}, {700, 710}};
// The same as kCommandAiAoOps up to 207 and from 500 on; of the 300s only 302, 305 and 357 remain,
// which makes 47 fewer.
constexpr BRDB_OPERATION_RANGE kCommandAiOps[] = {
    {0, 1}, {3, 11}, {100, 118}, {123, 130}, {135, 159}, {162, 165}, {167, 174}, {179, 180}, {185, 186},
    {196, 199}, {202, 204}, {206, 207}, {302, 302}, {305, 305}, {357, 357}, {500, 505}, {600, 616},
    {700, 710}};
// Not a subset of kDirectOps: 208 and 209 appear in this list only. The 600s are absent.
constexpr BRDB_OPERATION_RANGE kModel30Ops[] = {
    {0, 1}, {3, 13}, {100, 108}, {111, 118}, {123, 130}, {135, 159}, {162, 175}, {178, 199}, {202, 209},
    {302, 302}, {305, 305}, {357, 357}, {500, 505}, {700, 710}};
// Compared with kCommandAiAoOps it adds 12, 13, 160, 161 and the 800s without 814, and drops the
// 600s and 700s: 172 + 4 + 39 - 28 = 187.
constexpr BRDB_OPERATION_RANGE kModel38Ops[] = {
    {0, 1}, {3, 13}, {100, 118}, {123, 130}, {135, 165}, {167, 174}, {179, 180}, {185, 186}, {196, 199},
    {202, 204}, {206, 207}, {300, 328}, {331, 344}, {349, 349}, {354, 359}, {500, 505}, {800, 813},
    {815, 839}};
// From 300 on it equals kCommandAiAoOps; of the 100s and 200s it keeps 158, 159 and 202.
constexpr BRDB_OPERATION_RANGE kAoOnlyOps[] = {
    {0, 1}, {3, 11}, {158, 159}, {202, 202}, {300, 328}, {331, 344}, {349, 349}, {354, 359}, {500, 505},
    {600, 616}, {700, 710}};
// Neither modular list goes beyond the 300s. Their models have no counter, timer or digital lines
// in kIdentity.
constexpr BRDB_OPERATION_RANGE kModularAiOps[] = {
    {0, 1}, {3, 11}, {100, 108}, {111, 116}, {125, 128}, {137, 146}, {148, 149}, {156, 159}, {167, 174},
    {196, 196}, {202, 202}, {357, 357}};
// Shares only 0, 1, 3 to 11, 202 and 357 with the modular AI list.
constexpr BRDB_OPERATION_RANGE kModularAoOps[] = {
    {0, 1}, {3, 11}, {202, 202}, {300, 310}, {313, 328}, {331, 332}, {334, 335}, {337, 344}, {349, 349},
    {357, 357}};
// clang-format on

template <ULONG N>
constexpr ULONG Operations(const BRDB_OPERATION_RANGE (&ranges)[N])
{
    ULONG count = 0;
    // The lowest number the next range may start with; 0 lets the first range begin at operation
    // 0.
    USHORT next = 0;
    for (const BRDB_OPERATION_RANGE& r : ranges) {
        // The result 0 equals none of the counts expected below, so a malformed list stops the
        // build just as a wrong count does.
        if (r.first < next || r.last < r.first || r.last > 999) return 0;   // unsorted, overlapping or out of range
        // Both ends belong to the range: {3, 13} adds 11.
        count += r.last - r.first + 1u;
        // After {0, 1} the next range may start at 3. One starting at 2 is refused, since it
        // should be written as part of the first. The cast loses nothing, because `last` is at
        // most 999 here.
        next = static_cast<USHORT>(r.last + 2);   // adjacent ranges would be one range
    }
    return count;
}
// For example 2 + 11 + 66 + 41 + 29 + 29 + 6 + 17 + 11 = 212. A deliberate change to a list needs
// its number here changed as well. A swap that keeps the count, such as one operation for another,
// is not noticed.
static_assert(Operations(kDirectOps) == 212, "direct list");
static_assert(Operations(kCommandAiAoOps) == 172, "command AI and AO list");
static_assert(Operations(kCommandAiOps) == 125, "command AI-only list");
static_assert(Operations(kModel30Ops) == 127, "model 30 list");
static_assert(Operations(kModel38Ops) == 187, "model 38 list");
static_assert(Operations(kAoOnlyOps) == 98, "AO-only list");
static_assert(Operations(kModularAiOps) == 57, "modular AI list");
static_assert(Operations(kModularAoOps) == 53, "modular AO list");

// FindLimits returns the first row that lists a model, so a second entry further down would have
// no effect. This check turns such an entry into a build error. It compares codes within a row as
// well as between rows, but it does not notice a model that is missing.
template <typename Row, ULONG N>
constexpr bool EachModelOnce(const Row (&rows)[N])
{
    ULONG seen = 0;
    // Room for 64 codes over all rows; the AI table has 23 and the AO table 22. Since the check
    // runs in a static_assert, a 65th code would be a compile error, not a silent overrun.
    USHORT models[64] = {};
    for (const Row& row : rows) {
        for (USHORT model : row.models) {
            // The first zero ends the row's codes; a row that fills its array ends with the loop.
            if (model == 0) break;
            for (ULONG i = 0; i < seen; ++i) {
                if (models[i] == model) return false;
            }
            // Stored only after the comparison, or each code would find itself.
            models[seen++] = model;
        }
    }
    return true;
}
static_assert(EachModelOnce(kAiLimits), "a model in one AI limits row only");
static_assert(EachModelOnce(kAoLimits), "a model in one AO limits row only");

// One search for both limits tables. It goes through the rows in order and returns a pointer into
// the static table, so the caller has nothing to release.
template <typename Row, ULONG N>
const Row* FindLimits(const Row (&rows)[N], USHORT modelCode)
{
    // Zero marks an unused slot and is not a model, so it must not match the filler of a short
    // row.
    if (modelCode == 0) return nullptr;
    for (const Row& row : rows) {
        for (USHORT model : row.models) {
            // Leaves this row only; the search goes on with the next one.
            if (model == 0) break;
            if (model == modelCode) return &row;
        }
    }
    // Also the result for a known model without this direction, such as 12 in the AO table or 505
    // in the AI table.
    return nullptr;
}

// Wraps a static table without copying it. The count is that of the ranges, not of the operations:
// kDirectOps gives 9, not 212. A reader walks the ranges and treats both ends as included.
template <ULONG N>
constexpr BRDB_CAPABILITY_LIST List(const BRDB_OPERATION_RANGE (&ranges)[N])
{
    return {ranges, N};
}

// True only when the whole text matches. No text at all counts as not old, so the clock edge
// functions then return 0.
bool IsOldRevision(const CHAR* boardIdText)
{
    if (boardIdText == nullptr) return false;
    const CHAR old[] = "0000";
    // sizeof includes the terminating zero, so a longer text that merely starts the same does not
    // match. A shorter one differs at its own terminator, and the loop returns there without
    // reading past its end.
    for (ULONG i = 0; i < sizeof old; ++i) {
        if (boardIdText[i] != old[i]) return false;
    }
    return true;
}

}  // namespace

// Model 0 needs no special test, because each row holds one code and none is 0. Unlike the limits
// tables, this one has no build check for duplicates, and a second row for a model would never be
// found. To see whether a model has AI or AO, use the channel counts, not the memory sizes: model
// 12 has an aoMemory of 1024 but no AO channels.
const BRDB_MODEL_IDENTITY* BrdBFindIdentity(USHORT ModelCode)
{
    for (const BRDB_MODEL_IDENTITY& row : kIdentity) {
        if (row.model == ModelCode) return &row;
    }
    return nullptr;
}

// The group comes from the identity row, not from the number: 4000 is direct while 4001 is a
// command model. It selects the transfer modes and the capability list below, so changing a row's
// group changes both.
BRDB_GROUP BrdBGroupOf(USHORT ModelCode)
{
    const BRDB_MODEL_IDENTITY* row = BrdBFindIdentity(ModelCode);
    return row != nullptr ? row->group : BRDB_GROUP_NONE;
}

// A null result does not mean that the model is unknown; BrdBFindIdentity tells the two cases
// apart.
const BRDB_AI_LIMITS* BrdBFindAiLimits(USHORT ModelCode) { return FindLimits(kAiLimits, ModelCode); }
const BRDB_AO_LIMITS* BrdBFindAoLimits(USHORT ModelCode) { return FindLimits(kAoLimits, ModelCode); }

// Writes both elements on every path, so the caller need not clear them first. The parameter is
// really a pointer: the 2 is not enforced, and the caller must provide two elements.
VOID BrdBAoTransferModes(USHORT ModelCode, USHORT Supported[2])
{
    switch (BrdBGroupOf(ModelCode)) {
    // An unknown model supports neither mode, which is why it must not reach the default.
    case BRDB_GROUP_NONE: Supported[0] = 0, Supported[1] = 0; break;
    case BRDB_GROUP_DIRECT: Supported[0] = 1, Supported[1] = 1; break;
    case BRDB_GROUP_MODEL30: Supported[0] = 1, Supported[1] = 0; break;
    // Takes all remaining groups, so model 11 gets {0, 1}. That includes the AI-only groups, which
    // have no AO channels; the result therefore does not show that a model has analog output. A
    // group added later lands here too unless it gets its own case.
    default: Supported[0] = 0, Supported[1] = 1; break;
    }
}

// Returns 1 only when a ruled model has the old revision text, and 0 in every other case, unknown
// models and a null text included.
USHORT BrdBInitialAiClockEdge(USHORT ModelCode, const CHAR* BoardIdText)
{
    // Models 11 and 4001 are ruled for AI and AO alike. Model 12 is ruled here only, as it has no
    // AO channels.
    const bool ruled = ModelCode == 11 || ModelCode == 12 || ModelCode == 4001;
    // The conditional applies to the whole `&&`, and the text is not read for a model that is not
    // ruled.
    return ruled && IsOldRevision(BoardIdText) ? 1 : 0;
}

USHORT BrdBInitialAoClockEdge(USHORT ModelCode, const CHAR* BoardIdText)
{
    // Model 505 takes the place of 12: it has AO channels but no AI.
    const bool ruled = ModelCode == 11 || ModelCode == 505 || ModelCode == 4001;
    return ruled && IsOldRevision(BoardIdText) ? 1 : 0;
}

// Every model of a group gets the same list; there are no exceptions by model code. Models 10 and
// 4000, for example, both get kDirectOps although their identity rows differ.
BRDB_CAPABILITY_LIST BrdBCapabilityList(USHORT ModelCode)
{
    switch (BrdBGroupOf(ModelCode)) {
    case BRDB_GROUP_DIRECT: return List(kDirectOps);
    case BRDB_GROUP_COMMAND_AIAO: return List(kCommandAiAoOps);
    case BRDB_GROUP_COMMAND_AI: return List(kCommandAiOps);
    case BRDB_GROUP_MODEL30: return List(kModel30Ops);
    case BRDB_GROUP_MODEL38: return List(kModel38Ops);
    case BRDB_GROUP_AO_ONLY: return List(kAoOnlyOps);
    case BRDB_GROUP_MODULAR_AI: return List(kModularAiOps);
    case BRDB_GROUP_MODULAR_AO: return List(kModularAoOps);
    case BRDB_GROUP_NONE: break;
    }
    // An unknown model gets an empty list, unlike in the class-A lookup, which falls back to
    // common entries. The pointer is null, so a caller must go by the count before it reads a
    // range.
    return {nullptr, 0};
}
