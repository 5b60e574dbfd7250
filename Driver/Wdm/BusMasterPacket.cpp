// Packet mode of the bus master: per direction a number of driver-owned common buffers (the
// packets) form the DMA ring, allocated at device start and kept until removal. Output words
// are copied into the packets at set-up; input words are copied out to the caller's buffer
// (through its system-space view) when the caller asks for the position and at the transfer's
// end. Word i of a transfer lies in packet i / w at word i mod w, w = packetSize / 4.
#include "BusMaster.h"

#include "DevRegistry.h"

#include <algorithm>

namespace {

constexpr ULONG kPage = 4096;
constexpr ULONG kDefaultCount = 10;
constexpr ULONG kDefaultSize = 102400;
constexpr ULONG64 kDirectionLimit = 0x4000000;   // 64 MiB of packets per direction at most
constexpr ULONG kFallbackCount = 655;             // 655 x 102400 bytes: just below the limit
constexpr ULONG kFallbackSize = 102400;

// A direction's packet values from the driver key. The size is cut to whole pages, so that the
// list's pages and the words' places agree; less than a page takes the default.
void ReadPacketValues(HANDLE key, PCWSTR countName, PCWSTR sizeName, ULONG* count, ULONG* size)
{
    *count = kDefaultCount;
    *size = kDefaultSize;
    if (key != nullptr) {
        DevQueryRegistryDword(key, countName, count);
        DevQueryRegistryDword(key, sizeName, size);
    }
    *size -= *size % kPage;
    if (*size == 0) *size = kDefaultSize;
    if (ULONG64(*count) * *size > kDirectionLimit) {
        *count = kFallbackCount;
        *size = kFallbackSize;
    }
}

// The packet's word `index` of the direction's ring.
ULONG* PacketWord(const BM_DIRECTION* d, ULONG64 index)
{
    const ULONG perPacket = d->packetSize / 4;
    return static_cast<ULONG*>(d->packetTable[index / perPacket].virtualAddress) + index % perPacket;
}

// Copies words [from, to) of the ring from the packets to the caller's buffer.
void CopyIn(const BM_DIRECTION* d, ULONG64 from, ULONG64 to)
{
    auto* caller = static_cast<ULONG*>(d->systemAddress);
    for (ULONG64 i = from; i < to; ++i) caller[i] = *PacketWord(d, i);
}

}  // namespace

USHORT BmAllocatePackets(BM_CONTEXT* bm, HANDLE DriverKey)
{
    ULONG counts[2], sizes[2];
    ReadPacketValues(DriverKey, u"BmInBufPacketNum", u"BmInBufPacketSize", &counts[0], &sizes[0]);
    ReadPacketValues(DriverKey, u"BmOutBufPacketNum", u"BmOutBufPacketSize", &counts[1], &sizes[1]);
    BM_DIRECTION* directions[2] = {&bm->ai, &bm->ao};
    for (int i = 0; i < 2; ++i) {
        directions[i]->packetSize = sizes[i];
        directions[i]->packetCount = 0;
        directions[i]->packetsUsed = 0;
        if (counts[i] == 0) continue;
        directions[i]->packetTable = static_cast<BM_PACKET*>(
            ExAllocatePoolWithTag(NonPagedPoolNx, SIZE_T(counts[i]) * sizeof(BM_PACKET), BM_POOL_TAG));
        if (directions[i]->packetTable == nullptr) {
            BmFreePackets(bm);
            return BM_NO_MEMORY;
        }
    }
    // Alternately one input and one output packet, each direction until its count or its
    // first refusal.
    bool open[2] = {counts[0] != 0, counts[1] != 0};
    while (open[0] || open[1]) {
        for (int i = 0; i < 2; ++i) {
            if (!open[i]) continue;
            BM_DIRECTION* d = directions[i];
            PHYSICAL_ADDRESS logical{};
            PVOID packet = bm->dmaAdapter->DmaOperations->AllocateCommonBuffer(bm->dmaAdapter, d->packetSize, &logical, FALSE);
            if (packet == nullptr) {
                open[i] = false;
                continue;
            }
            d->packetTable[d->packetCount++] = BM_PACKET{packet, ULONGLONG(logical.QuadPart)};
            if (d->packetCount == counts[i]) open[i] = false;
        }
    }
    return BM_OK;
}

VOID BmFreePackets(BM_CONTEXT* bm)
{
    for (BM_DIRECTION* d : {&bm->ai, &bm->ao}) {
        for (ULONG i = 0; i < d->packetCount; ++i) {
            PHYSICAL_ADDRESS logical;
            logical.QuadPart = LONGLONG(d->packetTable[i].logicalAddress);
            bm->dmaAdapter->DmaOperations->FreeCommonBuffer(bm->dmaAdapter, d->packetSize, logical,
                                                            d->packetTable[i].virtualAddress, FALSE);
        }
        if (d->packetTable != nullptr) ExFreePoolWithTag(d->packetTable, BM_POOL_TAG);
        d->packetTable = nullptr;
        d->packetCount = 0;
        d->packetsUsed = 0;
    }
}

USHORT BmBuildCommonBufferSgList(BM_DIRECTION* Direction)
{
    BM_DIRECTION* d = Direction;
    if (d->sgTable != nullptr) ExFreePoolWithTag(d->sgTable, BM_POOL_TAG);
    d->sgTable = nullptr;
    d->sgCount = 0;
    const ULONG64 total = ULONG64(d->elementSize) * d->count;
    if (ULONG64(d->packetCount) * d->packetSize < total) return BM_LIST_MISMATCH;
    const ULONG pagesPerPacket = d->packetSize / kPage;
    const ULONG64 entries = ULONG64(pagesPerPacket) * d->packetCount;
    if (entries == 0) return BM_BAD_ARGUMENT;
    auto* table = static_cast<BM_SG_ENTRY*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, SIZE_T(entries) * sizeof(BM_SG_ENTRY), BM_POOL_TAG));
    if (table == nullptr) return BM_NO_MEMORY;
    d->sgTable = table;
    ULONG64 covered = 0;
    ULONG n = 0;
    ULONG packets = 0;
    for (ULONG p = 0; p < d->packetCount && covered < total; ++p) {
        ++packets;
        for (ULONG page = 0; page < pagesPerPacket && covered < total; ++page) {
            const ULONGLONG address = d->packetTable[p].logicalAddress + ULONGLONG(page) * kPage;
            const auto length = ULONG(std::min<ULONG64>(kPage, total - covered));
            table[n++] = BM_SG_ENTRY{ULONG(address), ULONG(address >> 32), length};
            covered += length;
        }
    }
    d->packetsUsed = packets;
    d->sgCount = n;
    return BM_OK;
}

USHORT BmFillOutputPackets(BM_CONTEXT* bm)
{
    BM_DIRECTION* d = &bm->ao;
    if (d->packetsUsed == 0 || d->systemAddress == nullptr) return BM_BAD_ARGUMENT;
    const ULONG64 words = ULONG64(d->elementSize) * d->count / 4;
    const auto* caller = static_cast<const ULONG*>(d->systemAddress);
    for (ULONG64 i = 0; i < words; ++i) *PacketWord(d, i) = caller[i];
    return BM_OK;
}

USHORT BmPacketUpdate(BM_CONTEXT* bm, ULONG64 Position, PUCHAR Half)
{
    BM_DIRECTION* d = &bm->ai;
    *Half = 0;
    if (d->packetsUsed == 0 || d->systemAddress == nullptr || d->count == 0) return BM_BAD_ARGUMENT;
    const ULONG64 ring = ULONG64(d->elementSize) * d->count / 4;   // words
    const ULONG64 last = d->lastPosition;
    *Half = Position - last >= ring / 2 ? 1 : 0;
    const ULONG64 to = Position % ring;
    if (*Half == 1 || Position == 0) {
        CopyIn(d, to, ring);
        CopyIn(d, 0, to);
    } else {
        const ULONG64 from = last % ring;
        if (to >= from) {
            CopyIn(d, from, to);
        } else {
            CopyIn(d, from, ring);
            CopyIn(d, 0, to);
        }
    }
    d->lastPosition = Position;
    return BM_OK;
}

USHORT BmPacketUpdateLocked(BM_CONTEXT* bm, ULONG64 Position, PUCHAR Half)
{
    *Half = 0;
    // Packet mode is looked at in the hold that copies: a restart clears the context under it.
    KIRQL irql;
    KeAcquireSpinLock(&bm->bmLock, &irql);
    const bool packets = !bm->releasing && bm->packetMode == 1;
    if (packets) BmPacketUpdate(bm, Position, Half);
    KeReleaseSpinLock(&bm->bmLock, irql);
    return packets ? BM_OK : BM_BAD_ARGUMENT;
}
