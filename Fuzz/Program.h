// How an input's bytes read as a program. Each step starts with an operation byte (taken
// modulo kOpCount) followed by its operands; bytes past the end read as 0, and the program ends
// with the input or after kMaxSteps steps.
//
//   Open       proc how which          how % 3: 0 by device name (which indexes the published
//                                      names; 0xFF names no device), 1 by interface (which = index
//                                      of the enabled interface), 2 the machine's device number which
//   Control    flags handle code:2 in out buffers edits {offset:2 kind value:4}*
//   Cancel     request
//   CancelIo   handle
//   Close      handle
//   ExitProcess proc
//   ExitThread proc                    the process's requests sent from the fuzzing thread are cancelled
//   Pnp        device what             PnpWhat below
//   Fault      kind count              the next count (1 to 4) operations of the kind fail
//   Time       step                    kTimeSteps: virtual time moves on, or the machine settles
//
// proc: slot = proc % kProcesses; a slot without a live process gets a new one, 32-bit when
// bit 2 is set. handle and request index the input's opens and requests (modulo their count).
//
// Control operands:
//   flags bit 0: overlapped; bits 4-5: transfer method of a random code; bits 6-7: its access
//   code (16 bits): top two bits 0 or 1: a row of vanq.sys's table, 2: a row of vanq2.sys's
//     table, 3: a random code of device type 0x22 with the low 12 bits as its function
//   in, out: the buffer lengths, chosen around the block's size (out with bit 7 set: as in)
//   buffers: bits 0-1 placement (0 start of a mapping, 1 ending at a page end, 2 misaligned,
//     3 misaligned and ending at a page end); bit 2: output separate from input; bits 3-5: 4 null
//     input, 5 null output, 6 input no-access, 7 output read-only
//   edits: count (modulo kMaxEdits + 1) of block field edits; each at byte offset offset modulo
//     the block, aligned to its width (an address to 4 bytes: the blocks are packed), of kind
//     EditKind with value
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fuzz {

enum OpenHow : uint8_t { kByName, kByInterface, kByDevice, kOpenHowCount };

enum Op : uint8_t { kOpen, kControl, kCancel, kCancelIo, kClose, kExitProcess, kExitThread, kPnp, kFault, kTime, kOpCount };

enum PnpWhat : uint8_t { kSurpriseRemove, kRemove, kStop, kStart, kSuspend, kHibernate, kResume, kPnpCount };

enum EditKind : uint8_t {
    kBoundary32,     // value selects one of kBoundaries, written as 4 bytes
    kBoundary16,     // ... as 2 bytes
    kByte,           // the value's low byte
    kRaw32,          // the value itself
    kOwnId,          // the calling process's id
    kOtherId,        // the id of the input's other process (or a process that never existed)
    kAddress,        // an address of kind AddressKind (value % kAddressCount), pointer-sized for the caller
    kBoundary64,     // 0x7FFFFFFFFFFFFFFF, 1 << 63, all ones, 1 << 32
    kOwnIdField,     // the calling process's id where the code's block names its caller (offset unused)
    kEditCount
};

enum AddressKind : uint8_t {
    kNullAddress, kValid, kPageEnd, kMisaligned, kReadOnly, kNoAccess, kUnmapped, kAboveUserLimit, kAddressCount
};

inline constexpr unsigned kProcesses = 3;
inline constexpr unsigned kMaxSteps = 48;
inline constexpr unsigned kMaxEdits = 7;
inline constexpr unsigned kMaxHandles = 8;
inline constexpr unsigned kMaxRequests = 24;

// Code selector values.
inline constexpr uint16_t kFirstTable = 0x0000;
inline constexpr uint16_t kSecondTable = 0x8000;
inline constexpr uint16_t kRandomCode = 0xC000;

// Writes programs in this encoding (seeds and tests).
class ProgramWriter {
public:
    struct Edit {
        uint16_t offset;
        EditKind kind;
        uint32_t value;
    };

    ProgramWriter& Open(uint8_t proc, OpenHow how, uint8_t which) { return Put({kOpen, proc, how, which}); }
    ProgramWriter& Control(uint8_t flags, uint8_t handle, uint16_t code, uint8_t in, uint8_t out, uint8_t buffers,
                           const std::vector<Edit>& edits = {})
    {
        Put({kControl, flags, handle, uint8_t(code), uint8_t(code >> 8), in, out, buffers, uint8_t(edits.size())});
        for (const Edit& e : edits)
            Put({uint8_t(e.offset), uint8_t(e.offset >> 8), e.kind, uint8_t(e.value), uint8_t(e.value >> 8),
                 uint8_t(e.value >> 16), uint8_t(e.value >> 24)});
        return *this;
    }
    ProgramWriter& Cancel(uint8_t request) { return Put({kCancel, request}); }
    ProgramWriter& CancelIo(uint8_t handle) { return Put({kCancelIo, handle}); }
    ProgramWriter& Close(uint8_t handle, bool cancelLeft = false) { return Put({kClose, uint8_t(handle | (cancelLeft ? 0x80 : 0))}); }
    ProgramWriter& ExitProcess(uint8_t proc) { return Put({kExitProcess, proc}); }
    ProgramWriter& ExitThread(uint8_t proc) { return Put({kExitThread, proc}); }
    ProgramWriter& Pnp(uint8_t device, PnpWhat what) { return Put({kPnp, device, what}); }
    ProgramWriter& Fault(uint8_t kind, uint8_t count) { return Put({kFault, kind, count}); }
    ProgramWriter& Time(uint8_t step) { return Put({kTime, step}); }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    ProgramWriter& Put(std::initializer_list<uint8_t> bytes)
    {
        bytes_.insert(bytes_.end(), bytes);
        return *this;
    }
    std::vector<uint8_t> bytes_;
};

}  // namespace fuzz
