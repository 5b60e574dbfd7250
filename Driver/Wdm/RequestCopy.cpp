// Conversion of the four family request blocks between the caller's layout and the 64-bit block
// the handlers work on. A 64-bit caller's block is copied whole; a 32-bit caller's block is
// converted field by field, walking the same rows that declare the two layouts.
#include "RequestBlocks.h"

#include <cstring>
#include <iterator>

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

struct Layout {
    const FieldMap* begin;
    const FieldMap* end;
    ULONG size64;
    ULONG size32;
};

template <typename Block, typename Block32, size_t N>
constexpr Layout LayoutOf(const FieldMap (&map)[N])
{
    return {map, map + N, sizeof(Block), sizeof(Block32)};
}

constexpr Layout kAi = LayoutOf<AI_REQUEST, AI_REQUEST32>(kAiMap);
constexpr Layout kAo = LayoutOf<AO_REQUEST, AO_REQUEST32>(kAoMap);
constexpr Layout kCnt = LayoutOf<CNT_REQUEST, CNT_REQUEST32>(kCntMap);
constexpr Layout kTm = LayoutOf<TM_REQUEST, TM_REQUEST32>(kTmMap);

ULONG CopyIn(void* block, PIRP irp, const Layout& layout)
{
    const auto* wire = static_cast<const UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    auto* native = static_cast<UCHAR*>(block);
    if (!IoIs32bitProcess(irp)) {
        std::memcpy(native, wire, layout.size64);
        return layout.size64;
    }
    // Pool blocks arrive with stale contents: bytes no field fills must not reach the caller.
    std::memset(native, 0, layout.size64);
    for (const FieldMap* f = layout.begin; f != layout.end; ++f) {
        switch (f->role) {
        case Role::Field:
            std::memcpy(native + f->at64, wire + f->at32, f->bytes);
            break;
        case Role::Address: {
            LONG narrow;
            std::memcpy(&narrow, wire + f->at32, sizeof(narrow));
            const LONG64 wide = narrow;
            std::memcpy(native + f->at64, &wide, sizeof(wide));
            break;
        }
        case Role::Status:
            break;
        }
    }
    return layout.size32;
}

ULONG CopyOut(const void* block, PIRP irp, const Layout& layout)
{
    auto* wire = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    const auto* native = static_cast<const UCHAR*>(block);
    if (!IoIs32bitProcess(irp)) {
        std::memcpy(wire, native, layout.size64);
        return layout.size64;
    }
    // The caller keeps its own address values: they stay as it sent them in the buffer.
    for (const FieldMap* f = layout.begin; f != layout.end; ++f)
        if (f->role != Role::Address) std::memcpy(wire + f->at32, native + f->at64, f->bytes);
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
