// What the kernel stand-in's memory mappings and DMA adapters share with the rest of it: the
// books the leak checks read at a device's removal and between tests.
#pragma once

#include "Kernel/StandIn.h"

namespace kernel::internal {

// Mappings of the board's windows (all mappings for nullptr); released too when asked.
size_t CountMappings(const hw::Board* board, bool release);
// Adapters given for the PDO (all adapters for nullptr) and the common buffers they hold;
// released too when asked.
size_t CountAdapters(PDEVICE_OBJECT pdo, size_t* commonBuffers, bool release);

// Where the adapters reach [address, address + length) of the MDL's buffer from any thread:
// the address itself for the kernel's own memory, a view of locked caller pages otherwise.
// nullptr when the range is not the MDL's or its pages are not locked (nor nonpaged pool).
void* MdlDmaAddress(PMDL mdl, const void* address, size_t length);

// True when the MDL's caller pages (a partial MDL's: its source's) are locked for reading only,
// as the I/O manager locks the buffer of a METHOD_IN_DIRECT request.
bool MdlLockedForReading(PMDL mdl);

// MDLs allocated, locked, and system-space views of locked caller pages, into the counts.
void CountMdls(IoResourceCounts* counts);

// At a PDO's deletion: reports IoResourceLeakAtRemoval for mappings of its board and adapters
// given for it that are still held, then releases them.
void CheckIoResourcesAtRemoval(PDEVICE_OBJECT pdo, const hw::Board* board);
// Between tests: reports what is still held, then releases it.
void ResetIoResources();

}  // namespace kernel::internal
