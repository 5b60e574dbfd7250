// Conversion of the four family request blocks between the caller's layout and the 64-bit block
// the handlers work on. A 64-bit caller's block is copied whole; a 32-bit caller's block is
// converted field by field from the same rows that declare the two layouts (adjacent fields
// that move together are copied as one run).
#include "RequestCopy.h"

#include <cstring>

namespace {

enum class Role : UCHAR {
    Field,     // same width in both layouts, copied both ways
    Address,   // 4 bytes from a 32-bit caller, sign-extended to 8; never copied back
    Status,    // copied back only: the handler writes it
};

struct FieldMap {
    USHORT at64;
    USHORT at32;
    USHORT bytes;   // width in the 32-bit layout
    Role role;
};

#define MAP_FIELD(at64, at32, type, name, ...) {at64, at32, sizeof(type __VA_ARGS__), Role::Field},
#define MAP_ADDRESS(at64, at32, name) {at64, at32, sizeof(CALLER_ADDRESS32), Role::Address},
#define MAP_STATUS(at64, at32, name) {at64, at32, sizeof(ULONG), Role::Status},
#define MAP_NOTHING(...)

constexpr FieldMap kAiMap[] = {VANQ_AI_REQUEST_ROWS(MAP_FIELD, MAP_ADDRESS, MAP_STATUS, MAP_NOTHING)};
constexpr FieldMap kAoMap[] = {VANQ_AO_REQUEST_ROWS(MAP_FIELD, MAP_ADDRESS, MAP_STATUS, MAP_NOTHING)};
constexpr FieldMap kCntMap[] = {VANQ_CNT_REQUEST_ROWS(MAP_FIELD, MAP_ADDRESS, MAP_STATUS, MAP_NOTHING)};
constexpr FieldMap kTmMap[] = {VANQ_TM_REQUEST_ROWS(MAP_FIELD, MAP_ADDRESS, MAP_STATUS, MAP_NOTHING)};

#undef MAP_FIELD
#undef MAP_ADDRESS
#undef MAP_STATUS
#undef MAP_NOTHING

// A byte run copied in one piece: adjacent fields that keep the same distance between the two
// layouts. The runs are worked out at compile time from the rows.
struct Run {
    USHORT at64;
    USHORT at32;
    USHORT bytes;
};

template <size_t N>
struct Runs {
    Run run[N] = {};
    size_t count = 0;

    constexpr void Add(const FieldMap& f)
    {
        Run* last = count ? &run[count - 1] : nullptr;
        if (last && last->at64 + last->bytes == f.at64 && last->at32 + last->bytes == f.at32)
            last->bytes = static_cast<USHORT>(last->bytes + f.bytes);
        else
            run[count++] = {f.at64, f.at32, f.bytes};
    }
    const Run* begin() const { return run; }
    const Run* end() const { return run + count; }
};

template <size_t N>
constexpr Runs<N> Select(const FieldMap (&map)[N], Role a, Role b)
{
    Runs<N> runs;
    for (const FieldMap& f : map)
        if (f.role == a || f.role == b) runs.Add(f);
    return runs;
}

// How one block converts: its sizes, the runs copied in and out, and its address fields.
template <typename Block, typename Block32, size_t N>
struct Layout {
    static constexpr ULONG size64 = sizeof(Block);
    static constexpr ULONG size32 = sizeof(Block32);
    Runs<N> in;          // fields; a status only where the block has it as an ordinary field
    Runs<N> out;         // fields and the status
    Runs<N> addresses;   // one 4-byte run per address: never merged, an address is 8 bytes wide in the 64-bit layout
};

template <typename Block, typename Block32, size_t N>
constexpr Layout<Block, Block32, N> LayoutOf(const FieldMap (&map)[N])
{
    return {Select(map, Role::Field, Role::Field), Select(map, Role::Field, Role::Status),
            Select(map, Role::Address, Role::Address)};
}

constexpr auto kAi = LayoutOf<AI_REQUEST, AI_REQUEST32>(kAiMap);
constexpr auto kAo = LayoutOf<AO_REQUEST, AO_REQUEST32>(kAoMap);
constexpr auto kCnt = LayoutOf<CNT_REQUEST, CNT_REQUEST32>(kCntMap);
constexpr auto kTm = LayoutOf<TM_REQUEST, TM_REQUEST32>(kTmMap);
static_assert(kAi.addresses.count == 4 && kAo.addresses.count == 4 && kCnt.addresses.count == 4 &&
              kTm.addresses.count == 2);

template <typename L>
ULONG CopyIn(void* block, PIRP irp, const L& layout)
{
    const auto* wire = static_cast<const UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    auto* native = static_cast<UCHAR*>(block);
    if (!IoIs32bitProcess(irp)) {
        std::memcpy(native, wire, layout.size64);
        return layout.size64;
    }
    // Pool blocks arrive with stale contents: bytes no field fills must not reach the caller.
    std::memset(native, 0, layout.size64);
    for (const Run& r : layout.in) std::memcpy(native + r.at64, wire + r.at32, r.bytes);
    for (const Run& a : layout.addresses) {
        LONG narrow;
        std::memcpy(&narrow, wire + a.at32, sizeof(narrow));
        const LONG64 wide = narrow;
        std::memcpy(native + a.at64, &wide, sizeof(wide));
    }
    return layout.size32;
}

template <typename L>
ULONG CopyOut(const void* block, PIRP irp, const L& layout)
{
    auto* wire = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    const auto* native = static_cast<const UCHAR*>(block);
    if (!IoIs32bitProcess(irp)) {
        std::memcpy(wire, native, layout.size64);
        return layout.size64;
    }
    // The caller keeps its own address values: they stay as it sent them in the buffer.
    for (const Run& r : layout.out) std::memcpy(wire + r.at32, native + r.at64, r.bytes);
    return layout.size32;
}

}  // namespace

ULONG DevCopyInAi(AI_REQUEST* Block, PIRP Irp) { return CopyIn(Block, Irp, kAi); }
ULONG DevCopyInAo(AO_REQUEST* Block, PIRP Irp) { return CopyIn(Block, Irp, kAo); }
ULONG DevCopyInCnt(CNT_REQUEST* Block, PIRP Irp) { return CopyIn(Block, Irp, kCnt); }
ULONG DevCopyInTm(TM_REQUEST* Block, PIRP Irp) { return CopyIn(Block, Irp, kTm); }
ULONG DevCopyOutAi(const AI_REQUEST* Block, PIRP Irp) { return CopyOut(Block, Irp, kAi); }
ULONG DevCopyOutAo(const AO_REQUEST* Block, PIRP Irp) { return CopyOut(Block, Irp, kAo); }
ULONG DevCopyOutCnt(const CNT_REQUEST* Block, PIRP Irp) { return CopyOut(Block, Irp, kCnt); }
ULONG DevCopyOutTm(const TM_REQUEST* Block, PIRP Irp) { return CopyOut(Block, Irp, kTm); }
