// How an input's bytes read as a program. Each step starts with an operation byte (kTogetherByte
// and above: Together; any other taken modulo kTogether) followed by its operands; bytes past the end read as 0, and the program ends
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
//   Time       step                    kTimeSteps: virtual time moves on, or the machine settles;
//                                      0xE0-0xEF latch a PCI Express board's analog-input source,
//                                      0xF0 up fire a class-A board's trigger or error-stop input
//   Together   mode schedule:4 n0 n1 n2
//                                      the next steps run as two (mode bit 0 clear) or three step
//                                      sequences at once, each on its own thread: sequence i takes
//                                      the next 1 + n_i % 8 steps in turn (a Together among them is
//                                      skipped). Mode bit 1: the threads run free on the real
//                                      clock; otherwise one runs at a time and the schedule seed
//                                      decides, at each step's end and wherever a request returns
//                                      to PASSIVE_LEVEL holding no spin lock, whether another runs
//                                      next: one chance in 1 + (mode >> 4) % 8. A sequence that
//                                      blocks (it waits for another) lets the others run free.
//                                      Mode bit 2 (two sequences): explore. The schedule is a
//                                      point k: the first sequence runs alone to its k-th
//                                      preemption point, the second runs there until it ends or
//                                      blocks, then the first goes on (k 0: the second runs first;
//                                      a k past the first's points: the first runs first).
//                                      Mode bit 3 with bit 2: the first's points are those of
//                                      the system thread that runs while its steps (time
//                                      passing) run, as the class-A polling thread's cycles;
//                                      with bit 4 as well, those of the DPCs that run then.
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

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fuzz {

enum OpenHow : uint8_t { kByName, kByInterface, kByDevice, kOpenHowCount };

enum Op : uint8_t { kOpen, kControl, kCancel, kCancelIo, kClose, kExitProcess, kExitThread, kPnp, kFault, kTime, kTogether };
// Operation bytes from here up start a Together: below it the bytes read as before Together
// existed (250 is a multiple of kTogether), so inputs kept earlier keep their meaning.
inline constexpr uint8_t kTogetherByte = 0xFA;

// Whose points an exploring block's first sequence has: its own requests', the system thread's
// that runs while its steps let time pass, or the DPCs' that run then.
enum class FirstThread : uint8_t { Caller, SystemThread, Dpc };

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
inline constexpr unsigned kMaxSequences = 3;
inline constexpr unsigned kMaxSequenceSteps = 8;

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
                 uint8_t(e.value >> 16), uint8_t(e.value >> 24)},
                false);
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
    // The trigger (or error-stop) input of the class-A board `board` (in device order) fires.
    ProgramWriter& BoardInput(uint8_t board, bool errorStop) { return Put({kTime, uint8_t(0xF0 | (board & 7) << 1 | (errorStop ? 1 : 0))}); }
    // An analog-input source (kAiSources in Target.cpp: 0 start trigger, 1 stop trigger, 2 repeat
    // end, 3 end, 4 error, 5 overflow, 6 data count, 7 data ready) of the first PCI Express board
    // on the bus, or of the last, latches.
    ProgramWriter& BoardSource(uint8_t source, bool last) { return Put({kTime, uint8_t(0xE0 | (last ? 8 : 0) | (source & 7))}); }
    // The programs of two or three writers run at once (each of at most kMaxSequenceSteps steps,
    // none itself a Together), one thread at a time by the schedule seed, or free running.
    ProgramWriter& Together(uint32_t schedule, const std::vector<ProgramWriter>& sequences, uint8_t switchOneIn = 2,
                            bool freeRunning = false)
    {
        const uint8_t mode = uint8_t((sequences.size() == 3 ? 1 : 0) | (freeRunning ? 2 : 0) | ((switchOneIn - 1) & 7) << 4);
        uint8_t n[kMaxSequences] = {};
        for (std::size_t i = 0; i < sequences.size() && i < kMaxSequences; ++i) n[i] = uint8_t(sequences[i].steps_ - 1);
        Put({kTogetherByte, mode, uint8_t(schedule), uint8_t(schedule >> 8), uint8_t(schedule >> 16), uint8_t(schedule >> 24),
             n[0], n[1], n[2]});
        for (const ProgramWriter& s : sequences) {
            bytes_.insert(bytes_.end(), s.bytes_.begin(), s.bytes_.end());
            steps_ += s.steps_;
        }
        return *this;
    }

    // The first writer's steps run alone to their k-th preemption point, the second's run there
    // to their end (or until they block), and the first's go on.
    // With a system thread or the DPCs as the first, the first's points are those of that
    // thread, or of the DPCs, while its steps run (steps that let time pass).
    ProgramWriter& Explore(uint32_t k, const ProgramWriter& first, const ProgramWriter& second,
                           FirstThread thread = FirstThread::Caller)
    {
        Together(k, {first, second});
        bytes_[bytes_.size() - first.bytes_.size() - second.bytes_.size() - 8] =
            uint8_t(kExploreMode | (thread != FirstThread::Caller ? kSystemThreadMode : 0) | (thread == FirstThread::Dpc ? kDpcMode : 0));
        return *this;
    }
    static constexpr uint8_t kExploreMode = 4;
    static constexpr uint8_t kSystemThreadMode = 8;
    static constexpr uint8_t kDpcMode = 16;
    static constexpr uint32_t kSecondNever = 0xFFFFFFFF;   // k: the first sequence runs first, whole

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    // Each step's first Put starts with its operation byte.
    ProgramWriter& Put(std::initializer_list<uint8_t> bytes, bool step = true)
    {
        bytes_.insert(bytes_.end(), bytes);
        steps_ += step ? 1 : 0;
        return *this;
    }
    std::vector<uint8_t> bytes_;
    std::size_t steps_ = 0;
};

}  // namespace fuzz
