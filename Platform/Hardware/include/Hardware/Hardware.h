// The simulated machine the drivers run on: one I/O port space, memory windows, PCI
// configuration bytes and interrupt lines, answered by board models.
//
// This header is the contract between the kernel stand-in (which routes READ_PORT_* and
// interrupt connection here) and the board models. Keep it small; board models live in
// their own headers under Hardware/.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hw {

// ---------------------------------------------------------------------------------------
// Interrupt line of one board. A board raises and lowers it; the kernel stand-in listens.
// Level-sensitive: the line stays asserted until the board's status is acknowledged and the
// board lowers it. Latched (edge): Pulse() delivers one interrupt.
class InterruptLine {
public:
    using Listener = std::function<void()>;   // called on every raise or pulse, any thread

    void Raise();
    void Lower();
    void Pulse();                              // one edge, line ends low
    bool IsAsserted() const { return asserted_.load(); }   // every register access asks
    uint64_t EdgeCount() const;                // raises and pulses so far
    // The board has left the bus: the line drops and what the board still raises or pulses
    // reaches nobody, for good.
    void Unplug();

    // The kernel stand-in attaches here at IoConnectInterrupt and detaches at disconnect.
    // Returns only when no call of the previous listener is still running on another thread,
    // so after SetListener(nullptr) the old listener's state may be freed. (A listener that
    // replaces itself from inside its own call does not wait for that call.)
    void SetListener(Listener listener);

private:
    struct Slot;                               // a listener and its calls in progress
    void Edge(bool asserted);                 // Raise (true) or Pulse (false)

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    // Written under the mutex, read without it: a board decides on every register access
    // whether its line must move, and most accesses leave it where it is.
    std::atomic<bool> asserted_{false};
    std::atomic<uint64_t> edges_{0};
    bool unplugged_ = false;   // under the mutex
    std::shared_ptr<Slot> listener_;
};

// ---------------------------------------------------------------------------------------
// One register access as seen on the bus, for tests to assert on.
struct Access {
    enum class Kind : uint8_t { Read, Write };
    Kind kind;
    uint8_t width;          // 1, 2 or 4 bytes
    uint32_t port;          // absolute port address (or window offset for memory accesses)
    uint32_t value;         // value written, or value the board answered
    int range;              // board range index the access fell into; -1 when unclaimed
    uint32_t offset;        // offset within that range
    bool memory;            // memory-window access instead of port access
};

// ---------------------------------------------------------------------------------------
// A simulated board. Port accesses arrive with the index of the board's port range and the
// offset inside it; widths are 1, 2 or 4.
class Board {
public:
    virtual ~Board() = default;

    virtual uint32_t PortRead(unsigned range, uint32_t offset, unsigned width) = 0;
    virtual void PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) = 0;
    // `count` reads of one port in a row, as a string instruction makes them: the same values
    // as `count` PortRead calls with nothing between them. The default makes those calls; a
    // board whose reads each take its lock answers the whole string in one hold.
    virtual void PortReadString(unsigned range, uint32_t offset, unsigned width, uint32_t* values, size_t count);

    // Memory-mapped windows (second driver's boards); default: reads float high.
    virtual uint32_t MemRead(unsigned window, uint64_t offset, unsigned width);
    virtual void MemWrite(unsigned window, uint64_t offset, unsigned width, uint32_t value);

    // 256 bytes of PCI configuration space.
    std::array<uint8_t, 256>& PciConfig() { return pci_; }
    InterruptLine& Irq() { return irq_; }

private:
    std::array<uint8_t, 256> pci_{};
    InterruptLine irq_;
};

// ---------------------------------------------------------------------------------------
// The machine's 16-bit-addressed I/O port space (addresses are kept 32 bits wide; the
// drivers mask where the hardware would). Ranges are bound to boards; an access that falls
// into no range reads all ones, is dropped on write and is logged as unclaimed.
class IoSpace {
public:
    static IoSpace& Instance();

    // Binds [base, base + length) to the board's range rangeIndex. Throws std::invalid_argument
    // for an empty range, a null board, a range past 0xFFFFFFFF or one overlapping a mapped
    // range.
    void Map(uint32_t base, uint32_t length, Board* board, unsigned rangeIndex);
    // Both return once no access to an unmapped board is still running, so the board may be
    // destroyed afterwards. Not to be called from inside a board's own access.
    void UnmapBoard(const Board* board);
    void Clear();                                 // every mapping, the log and the counter

    // An access counts as claimed only when all its bytes lie in one range. Widths other than
    // 1, 2 and 4 throw std::invalid_argument. Values are masked to the width.
    // Accesses take no lock: they route through an immutable map that Map, UnmapBoard and
    // Clear replace, and count themselves in and out of the board they reach.

    uint32_t Read(uint32_t port, unsigned width);
    void Write(uint32_t port, unsigned width, uint32_t value);
    // `count` reads of one port in a row (a string read): one routing and one call into the
    // board for all of them. The log gets each read as an access of its own, as on the bus.
    void ReadString(uint32_t port, unsigned width, uint32_t* values, size_t count);

    // Register-traffic log. Off by default; tests switch it on and read it.
    void EnableLog(bool on);
    std::vector<Access> TakeLog();               // returns and clears
    // Appends an access made elsewhere (a memory window's) while the log is on.
    void Record(const Access& access);
    uint64_t UnclaimedAccesses() const;          // accesses that hit no board, ever

private:
    struct Routes;                               // one published routing map
    struct Entry;                                // a mapped board and its accesses in progress
    struct Target { Entry* entry; Board* board; unsigned range; uint32_t offset; };
    Target Claim(uint32_t port, unsigned width);           // board null when unclaimed
    void Leave(Entry& entry);
    void LeaveCounted(Entry& entry);                        // an access that counted itself in
    void Finish(const Target& target, Access::Kind kind, unsigned width, uint32_t port, uint32_t value);
    void FinishString(const Target& target, unsigned width, uint32_t port, const uint32_t* values, size_t count);
    // Caller holds the lock: publishes the map and waits until no access is inside a board of
    // `leaving` (entries the new map no longer holds).
    void Replace(std::unique_lock<std::mutex>& lock, std::shared_ptr<Routes> routes,
                 const std::vector<std::shared_ptr<Entry>>& leaving);

    mutable std::mutex mutex_;                             // changes of the map, the log
    std::condition_variable idle_;
    std::shared_ptr<const Routes> routes_;                 // guarded by mutex_
    std::atomic<uint64_t> version_{0};                     // of routes_; read without the lock
    std::atomic<bool> logOn_{false};
    std::vector<Access> log_;
    std::atomic<uint64_t> unclaimed_{0};
};

}  // namespace hw
