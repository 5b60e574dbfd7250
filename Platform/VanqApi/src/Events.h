// Event delivery of analog input and output: after a start the unit's event wait is held by a
// library thread, which fetches the recorded events when the driver completes the wait, posts
// one window message per event the program asked for, and waits again until the fetch reports
// the end. Nothing polls: the thread sleeps in the wait. On a device of the second driver
// (either unit) the wait, the fetch and the mask are that driver's own requests: a fetch
// gives each event's code and value (the value goes with the message), and an end event ends
// the delivery; its user buffer is a staged copy held by a pending direct request.
#pragma once

#include "Library.h"

#include "Kernel/StandIn.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vanq {

class EventUnit {
public:
    // kind Block::Ai or Block::Ao.
    EventUnit(Device& device, Block kind);
    ~EventUnit();

    // Sends the unit's event-mask request; on success keeps the window and the mask.
    LONG SetEvent(HWND window, DWORD mask);
    DWORD Mask();
    // After a start the driver accepted: sends the first wait (it arms the hardware) and hands
    // it to the unit's thread. A thread of an earlier start is ended first. False when the wait
    // could not be sent (or the Id is closing).
    bool Start();
    // Cancels the wait and joins the thread; returns after the thread ended.
    void Stop();
    // No start may hold a wait any more (the Id is closing).
    void Close();
    // The unit's transfer buffer: a staged copy of the program's `samples` 32-bit values, whose
    // address `sendData` sends in the transfer-data request and whose answer it returns. On a
    // device of the first driver the direction's transfer request over the staged buffer goes
    // first; the driver holds it for the whole transfer (a bus-master board moves the samples
    // through its pages) until EndTransfer, the next accepted transfer, or the Id's close. A
    // refused transfer data leaves nothing of it held. RYN_ERR_IO when nothing could be staged
    // or sent. Analog input copies the staged buffer to the program's at each event and at the
    // transfer's end, analog output from the program's before.
    LONG SetTransfer(LONG* program, DWORD samples, const std::function<LONG(CALLER_ADDRESS)>& sendData);
    // Second driver, input: the direct request holding the staged buffer counts as the
    // transfer request.
    // Ends the transfer request the driver holds (the cancel request, or, while its channel
    // still runs, the request's own cancel), waits for it, and gives analog input's last data to
    // the program's buffer. Nothing when none is held.
    void EndTransfer();
    // Second driver: stages the program's buffer (SetTransfer) and hands it to the driver by a
    // direct request, sent as the transfer data, that stays pending while the driver holds it. 0 with *Address
    // set, RYN_ERR_IO when it could not be sent, or the status the driver ended it with at once
    // (20002 while a run reads the buffer held before, which stays).
    LONG HoldTransfer(LONG* program, DWORD samples, CALLER_ADDRESS* address);
    // Whether a transfer request or a direct request holds a staged buffer now.
    bool HoldsTransfer();

private:
    void Run();
    std::unique_ptr<kernel::Overlapped> SendWait();   // null when it could not be sent
    void Fetch(bool& ended);
    bool SecondDriver() const;
    // Second driver: the fetch's events, (code, value) in the order recorded; false when the
    // fetch was not answered.
    bool FetchSecond(std::vector<std::pair<ULONG, ULONG>>& events);
    // Ends one transfer request: the cancel request first when `ask`, then its own cancel while
    // it still pends; returns once it completed.
    void EndHeld(kernel::Overlapped& held, bool ask);

    Device& device_;
    const Block kind_;
    std::mutex mutex_;
    HWND window_ = nullptr;                       // under mutex_
    DWORD mask_ = 0;                              // under mutex_
    bool stopping_ = false;                       // under mutex_
    bool closed_ = false;                         // under mutex_
    std::unique_ptr<kernel::Overlapped> pending_; // under mutex_; the wait the thread holds
    std::unique_ptr<Staging> waitBlock_;          // the pending wait's block
    std::unique_ptr<Staging> holdBlock_;          // under mutex_; second driver's input hold block
    std::unique_ptr<Staging> transfer_;          // under mutex_
    std::unique_ptr<kernel::Overlapped> held_;    // under mutex_; the transfer request over transfer_
    std::vector<std::unique_ptr<Staging>> retired_;   // under mutex_
    LONG* transferProgram_ = nullptr;             // under mutex_
    // Direct requests holding staged buffers (second driver); the last one is the driver's
    // until a newer one replaces it; all end by the close at the latest. Under mutex_.
    std::vector<std::unique_ptr<kernel::Overlapped>> direct_;
    size_t transferBytes_ = 0;                    // under mutex_
    std::thread thread_;                          // joined by Stop, under startStop_
    std::mutex startStop_;                        // one start or stop at a time
    std::mutex transferCalls_;                    // one transfer set or end at a time
};

void CreateEvents(Device& device);
int RunningEventThreads();
// Ends both units' threads for good.
void StopEvents(Device& device);

}  // namespace vanq
