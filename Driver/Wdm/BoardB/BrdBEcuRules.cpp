// Event-controller route rules of the class-B boards: which source the event-controller
// request may route to which destination, per model group, and the destination and source
// checks it makes before. The units' own routes do not pass these rules.
#include "BrdB.h"
#include "BrdBModels.h"

namespace {

// Groups of models that share one set of routes, coarser than the model groups of BrdBGroupOf.
// kNone has no row in the table, so a model that ends there is refused every route.
enum RuleGroup : UCHAR { kNone, kDirect, kCommand, kModel30, kModel38, kWord };

// Folds the model groups into rule groups: the three command groups share kCommand and the two
// modular groups share kWord. There is no default case, so a model group not listed here falls
// through to kNone and loses all its routes until it is added.
RuleGroup RuleGroupOf(USHORT modelCode)
{
    switch (BrdBGroupOf(modelCode)) {
    case BRDB_GROUP_DIRECT: return kDirect;
    case BRDB_GROUP_COMMAND_AIAO:
    case BRDB_GROUP_COMMAND_AI:
    case BRDB_GROUP_AO_ONLY: return kCommand;
    case BRDB_GROUP_MODEL30: return kModel30;
    case BRDB_GROUP_MODEL38: return kModel38;
    case BRDB_GROUP_MODULAR_AI:
    case BRDB_GROUP_MODULAR_AO: return kWord;
    case BRDB_GROUP_NONE: break;
    }
    return kNone;
}

// Inclusive source ranges; an unused entry matches nothing.
struct Sources {
    // The default has first above last, so no source can satisfy both comparisons. Rows shorter
    // than the array are filled with these defaults; with zeros instead, the filler would read as
    // the range 0 to 0 and accept source 0 everywhere.
    USHORT first = 0xFFFF;
    USHORT last = 0;
};
// The longest row, destination 34 of kDirect, uses all 12 entries. A row with more ranges does not
// compile until this is raised.
constexpr ULONG kMaxSourceRanges = 12;

// One row lists everything a destination accepts within one group. The ranges are tested one by
// one, so their order does not affect the result; a single source is written as a range with equal
// ends, such as {144, 144}.
struct RouteRule {
    RuleGroup group;
    USHORT destination;
    Sources sources[kMaxSourceRanges];
};

// One row per group and destination; a destination without a row accepts no source, not
// even 0.
// clang-format off
constexpr RouteRule kRules[] = {
    {kDirect, 0, {{0, 0}, {28, 28}, {80, 80}, {136, 138}, {144, 144}, {147, 148}, {288, 289}, {352, 353}, {360, 360}, {384, 384}}},
    {kDirect, 1, {{0, 0}, {17, 17}, {29, 29}, {80, 80}, {136, 138}, {145, 145}, {147, 148}, {288, 289}, {352, 353}, {360, 360}, {384, 384}}},
    {kDirect, 2, {{0, 0}, {17, 18}, {29, 29}, {80, 80}, {136, 138}, {145, 145}, {147, 148}, {288, 289}, {352, 353}, {360, 360}, {384, 384}}},
    {kDirect, 4, {{0, 0}, {4, 4}, {66, 66}, {136, 138}, {146, 146}, {149, 149}, {272, 273}}},
    {kDirect, 32, {{0, 0}, {17, 18}, {28, 29}, {136, 138}, {144, 145}, {147, 147}, {288, 289}, {322, 322}, {329, 329}, {384, 384}}},
    {kDirect, 34, {{0, 0}, {17, 18}, {28, 29}, {80, 80}, {136, 138}, {144, 145}, {148, 148}, {288, 289}, {322, 322}, {329, 329}, {352, 352}, {384, 384}}},
    {kDirect, 36, {{0, 0}, {4, 4}, {66, 66}, {136, 138}, {146, 146}, {149, 149}, {272, 273}}},
    {kDirect, 104, {{0, 0}, {4, 4}, {17, 18}, {28, 29}, {66, 66}, {80, 80}, {272, 273}, {288, 289}, {352, 352}, {384, 385}}},
    {kDirect, 105, {{0, 0}, {4, 4}, {17, 18}, {28, 29}, {66, 66}, {80, 80}, {272, 273}, {288, 289}, {352, 352}, {384, 385}}},
    {kDirect, 106, {{0, 0}, {4, 4}, {17, 18}, {28, 29}, {66, 66}, {80, 80}, {272, 273}, {288, 289}, {352, 352}, {384, 385}}},
    {kDirect, 107, {{0, 0}, {3, 3}, {34, 34}, {65, 65}, {93, 93}, {321, 321}}},
    {kDirect, 108, {{0, 0}, {3, 3}, {34, 34}, {65, 65}, {93, 93}, {321, 321}}},
    {kDirect, 112, {{0, 0}, {48, 50}}},
    {kDirect, 113, {{0, 0}, {48, 50}}},
    {kDirect, 114, {{0, 0}, {112, 113}}},
    {kDirect, 115, {{0, 0}, {112, 113}}},
    {kDirect, 116, {{0, 0}, {305, 305}}},
    {kDirect, 117, {{0, 0}, {136, 138}, {306, 306}}},
    {kDirect, 128, {{0, 0}, {17, 18}, {28, 29}, {80, 80}, {136, 138}, {144, 145}, {147, 148}, {352, 352}, {384, 384}}},
    {kDirect, 129, {{0, 0}, {17, 18}, {28, 29}, {80, 80}, {136, 138}, {144, 145}, {147, 148}, {352, 352}, {384, 384}}},
    {kDirect, 130, {{0, 0}, {17, 18}, {28, 29}, {80, 80}, {136, 138}, {144, 145}, {147, 148}, {352, 352}, {384, 384}}},
    {kDirect, 131, {{0, 0}, {17, 18}, {28, 29}, {80, 80}, {136, 138}, {144, 145}, {147, 148}, {352, 352}, {384, 384}}},
    {kDirect, 132, {{0, 0}, {288, 288}, {384, 384}}},
    {kDirect, 133, {{0, 0}, {289, 289}, {385, 385}}},
    {kDirect, 134, {{0, 0}, {4, 4}, {66, 66}, {150, 150}, {272, 272}, {288, 288}}},
    {kDirect, 135, {{0, 0}, {4, 4}, {66, 66}, {152, 152}, {273, 273}, {289, 289}}},
    {kDirect, 136, {{0, 0}, {4, 4}, {66, 66}, {151, 151}, {272, 272}, {288, 288}}},
    {kDirect, 137, {{0, 0}, {4, 4}, {66, 66}, {153, 153}, {273, 273}, {289, 289}}},
    {kDirect, 165, {{0, 0}, {17, 18}, {29, 29}, {80, 80}, {136, 138}, {144, 145}, {148, 148}, {288, 289}, {352, 352}}},
    {kCommand, 0, {{0, 0}, {144, 144}, {384, 384}}},
    {kCommand, 2, {{0, 0}, {17, 17}, {145, 145}, {384, 384}}},
    {kCommand, 4, {{0, 0}, {4, 4}}},
    {kCommand, 32, {{0, 0}, {147, 147}, {384, 384}}},
    {kCommand, 34, {{0, 0}, {80, 80}, {148, 148}, {384, 384}}},
    {kCommand, 36, {{0, 0}, {66, 66}, {149, 149}}},
    {kCommand, 116, {{0, 0}, {288, 288}, {305, 305}}},
    {kCommand, 128, {{0, 0}, {384, 384}}},
    {kCommand, 130, {{0, 0}, {384, 384}}},
    {kCommand, 134, {{0, 0}, {150, 150}, {272, 272}, {288, 288}}},
    {kModel30, 0, {{0, 0}, {28, 28}, {136, 138}, {144, 144}, {384, 384}}},
    {kModel30, 2, {{0, 0}, {17, 17}, {29, 29}, {136, 138}, {145, 145}, {384, 385}}},
    {kModel30, 4, {{0, 0}, {4, 4}, {136, 138}, {146, 146}}},
    {kModel30, 104, {{0, 0}, {4, 4}, {17, 17}, {28, 29}, {384, 385}}},
    {kModel30, 105, {{0, 0}, {4, 4}, {17, 17}, {28, 29}, {384, 385}}},
    {kModel30, 106, {{0, 0}, {4, 4}, {17, 17}, {28, 29}, {384, 385}}},
    {kModel30, 107, {{0, 0}, {139, 139}, {464, 464}}},
    {kModel30, 108, {{0, 0}, {464, 464}}},
    {kModel30, 112, {{0, 0}, {4, 4}}},
    {kModel30, 128, {{0, 0}, {384, 384}}},
    {kModel30, 130, {{0, 0}, {384, 385}}},
    {kModel30, 134, {{0, 0}, {4, 4}, {272, 272}}},
    {kModel38, 0, {{0, 0}, {136, 138}, {144, 144}, {284, 287}, {292, 293}, {296, 297}, {384, 385}}},
    {kModel38, 2, {{0, 0}, {17, 17}, {136, 138}, {145, 145}, {284, 287}, {292, 297}, {384, 385}}},
    {kModel38, 4, {{0, 0}, {136, 138}, {146, 146}, {284, 293}, {296, 297}}},
    {kModel38, 32, {{0, 0}, {136, 138}, {148, 148}, {284, 287}, {292, 293}, {296, 297}, {384, 385}}},
    {kModel38, 34, {{0, 0}, {80, 80}, {136, 138}, {148, 148}, {284, 287}, {292, 297}, {384, 385}}},
    {kModel38, 36, {{0, 0}, {66, 66}, {136, 138}, {149, 149}, {284, 293}, {296, 297}}},
    {kWord, 0, {{0, 0}, {384, 384}}},
    {kWord, 2, {{0, 0}, {17, 17}, {384, 384}}},
    {kWord, 4, {{0, 0}, {4, 4}}},
    {kWord, 32, {{0, 0}, {384, 384}}},
    {kWord, 34, {{0, 0}, {80, 80}, {384, 384}}},
    {kWord, 36, {{0, 0}, {66, 66}}},
};
// clang-format on

constexpr bool EachDestinationOncePerGroup()
{
    // Runs at compile time and compares each row with the whole table. This matters because the
    // lookup below stops at the first row that fits: a second row for the same group and
    // destination would never be read.
    for (const RouteRule& a : kRules) {
        ULONG seen = 0;
        for (const RouteRule& b : kRules) seen += a.group == b.group && a.destination == b.destination;
        // The inner loop also meets the row itself, so a unique row counts exactly 1 and a
        // duplicated one 2 or more.
        if (seen != 1 || a.destination >= BRDB_ECU_DESTINATIONS) return false;
        for (const Sources& s : a.sources) {
            // Filler entries are recognised by first being 0xFFFF and skipped, since their
            // reversed ends would otherwise fail the test. For real ranges, checking last against
            // the source limit covers first too, because first is not above last.
            if (s.first != 0xFFFF && (s.last < s.first || s.last >= BRDB_ECU_SOURCES)) return false;
        }
    }
    return true;
}
static_assert(EachDestinationOncePerGroup(), "one rule per group and destination, in range");

}  // namespace

// A range check only, with the same answer for every model. Passing it does not mean that a route
// exists: destination 3 is in range but has no row in any group.
USHORT BrdBIsEcuDestinationValid(PBOARD_B_CONTEXT Board, USHORT Destination)
{
    (void)Board;
    return Destination < BRDB_ECU_DESTINATIONS ? 1 : 0;
}

USHORT BrdBIsEcuSourceValid(PBOARD_B_CONTEXT Board, USHORT Source)
{
    (void)Board;
    // The limit is exclusive. Table sources reach 464, and the compile-time check keeps each of
    // them below this limit.
    return Source < BRDB_ECU_SOURCES ? 1 : 0;
}

// Finds the one row for the board's group and the destination, then searches its ranges. The
// answer depends only on the stored model code and the table: nothing is written, and routes
// already set are not considered.
USHORT BrdBIsEcuRouteAllowed(PBOARD_B_CONTEXT Board, USHORT Destination, USHORT Source)
{
    const RuleGroup group = RuleGroupOf(Board->modelCodeCopy);
    for (const RouteRule& rule : kRules) {
        if (rule.group != group || rule.destination != Destination) continue;
        for (const Sources& s : rule.sources) {
            // Both ends count. For destination 0 of kDirect, source 137 lies in 136 to 138 and
            // gives 1, while 139 lies between that range and 144 and gives 0.
            if (Source >= s.first && Source <= s.last) return 1;
        }
        // The row that fits decides alone, so the search can end here without looking at later
        // rows.
        return 0;
    }
    // Reached when the group has no row for the destination. On model 30, destination 32 ends here
    // even for source 0, although source 0 is accepted in every row that exists.
    return 0;
}
