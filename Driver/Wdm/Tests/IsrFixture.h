// Test fixture of the interrupt path: a class-B board model mapped into the simulated I/O
// space, its board object initialised for the model, and a device extension open on it whose
// ISR is connected to the model's interrupt line. The DPC is DpcForIsr behind a counter, so a
// test sees whether the ISR queued it. The register traffic is decoded per unit, so that one
// expectation holds on all three register dialects.
#pragma once

#include "BoardBModel.h"
#include "BrdB.h"
#include "BrdBIsr.h"
#include "EventRequests.h"
#include "Interrupt.h"

#include "Hardware/Clock.h"
#include "Hardware/Hardware.h"
#include "Kernel/StandIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace isr_test {

constexpr USHORT kBase = 0xD000;
constexpr ULONG kVector = 0x61;
constexpr KIRQL kIrql = 7;

inline std::atomic<int> g_dpcRuns{0};

inline VOID CountingDpc(PKDPC Dpc, PVOID Context, PVOID Argument1, PVOID Argument2)
{
    g_dpcRuns.fetch_add(1);
    DpcForIsr(Dpc, Context, Argument1, Argument2);
}

class IsrTest : public ::testing::Test {
protected:
    void TearDown() override { Stop(); }

    // Maps a fresh model, initialises its board object and connects the ISR.
    hw::BoardBModel& Use(uint16_t modelCode)
    {
        Stop();
        kernel::ResetForTest();
        g_dpcRuns = 0;
        board_ = hw::MakeBoardB(modelCode);
        hw::IoSpace::Instance().Map(kBase, 256, board_.get(), 0);
        object_ = std::make_unique<BOARD_B_CONTEXT>();
        BrdBInitialize(object_.get(), modelCode, kBase, 0, "0000");
        ext_ = std::make_unique<DEVICE_EXTENSION>();
        ext_->modelCode = modelCode;
        ext_->boardClass = BOARD_CLASS_B;
        ext_->boardB = object_.get();
        ext_->deviceOpen = 1;
        ext_->hardwarePresent = 1;
        ext_->devicePowerState = PowerDeviceD0;
        KeInitializeSpinLock(&ext_->lock);
        KeInitializeDpc(&ext_->dpc, CountingDpc, ext_.get());
        kernel::BindInterruptVector(kVector, &board_->Irq());
        EXPECT_EQ(IoConnectInterrupt(&ext_->interruptObject, IsrServiceInterrupt, ext_.get(), nullptr, kVector, kIrql,
                                     kIrql, LevelSensitive, FALSE, 1, FALSE),
                  STATUS_SUCCESS);
        hw::IoSpace::Instance().EnableLog(true);
        hw::IoSpace::Instance().TakeLog();
        return *board_;
    }

    // Raises the unit's status bits on the board and waits until the ISR and its DPC are done.
    void Raise(unsigned unit, uint32_t bits)
    {
        board_->RaiseInterrupt(unit, bits);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }

    kernel::InterruptLineCounts Counts() const { return kernel::GetInterruptLineCounts(&board_->Irq()); }

    // The traffic since the last call, as the interrupt path sees it: "G" the group word read,
    // "R <unit>" a unit's interrupt status read, "A <unit> <bits>" its acknowledge; every other
    // access as "other".
    std::vector<std::string> UnitTraffic()
    {
        std::vector<std::string> out;
        const auto dialect = board_->RegisterDialect();
        unsigned selected = 0;
        for (const hw::Access& a : hw::IoSpace::Instance().TakeLog()) {
            const uint32_t offset = a.port - kBase;
            const bool read = a.kind == hw::Access::Kind::Read;
            std::string unit;
            if (dialect == hw::BoardBModel::Dialect::Direct) {
                if (offset == 136 && read) {
                    out.push_back("G");
                    continue;
                }
                static const struct { uint32_t port; const char* name; } ports[] = {
                    {164, "ai"}, {160, "ao"}, {156, "signal"}, {152, "output"},
                    {148, "counter"}, {144, "memory"}, {192, "ext"}, {140, "aux"}};
                for (const auto& p : ports)
                    if (p.port == offset) unit = p.name;
            } else {
                if (offset == 56 && read) {
                    out.push_back("G");
                    continue;
                }
                if (offset == 56 && !read) {
                    const unsigned shift = dialect == hw::BoardBModel::Dialect::Word ? 12 : 28;
                    const uint32_t low = (1u << shift) - 1;
                    selected = (a.value & low) == 0 ? a.value >> shift : 0;
                    continue;
                }
                static const char* const names[] = {"", "ai", "ao", "signal", "output", "counter", "memory", "ext"};
                if (offset == 60 && selected >= 1 && selected <= 7) unit = names[selected];
            }
            if (unit.empty()) {
                out.push_back("other");
            } else if (read) {
                out.push_back("R " + unit);
            } else {
                char bits[16];
                std::snprintf(bits, sizeof bits, "%x", a.value);
                out.push_back("A " + unit + " " + bits);
            }
        }
        return out;
    }

    void Stop()
    {
        if (ext_ && ext_->interruptObject) IoDisconnectInterrupt(ext_->interruptObject);
        if (ext_) ext_->interruptObject = nullptr;
        kernel::UnbindInterruptVector(kVector);
        KeFlushQueuedDpcs();
        if (board_) hw::IoSpace::Instance().UnmapBoard(board_.get());
        hw::IoSpace::Instance().EnableLog(false);
        hw::IoSpace::Instance().TakeLog();
        ext_.reset();
        object_.reset();
        board_.reset();
    }

    std::unique_ptr<hw::BoardBModel> board_;
    std::unique_ptr<BOARD_B_CONTEXT> object_;
    std::unique_ptr<DEVICE_EXTENSION> ext_;
};

}  // namespace isr_test
