// Device services against the command interface of each row: the board reset per row and with
// the board held busy, the control filter over the rows' code tables, the event controller's
// lists, pairs, board outputs and immediate routes, the device setting, the revision requests
// and text, and the twelve raw register accessors with their bounds.

#include "RequestFixture.h"

#include "Hardware/Clock.h"

namespace {

using namespace wdm2_test;

// `args` carries extra settings for the simulated board, such as "word1=0x0312" in the revision
// test; left empty, the row boots without any.
host::DeviceSpec Pcie(const char16_t* model, USHORT deviceId, std::string args = "")
{
    return PcieSpec(model, deviceId, std::move(args));
}

TEST_F(RequestTest, TheBoardResetFollowsEachRow)
{
    // One row of the table stands for one board. The commands its reset must send are compared in
    // exact order, while the range commands are picked out and compared on their own.
    struct Case {
        const char* name;
        host::DeviceSpec deviceEntry;
        std::vector<Transaction> commands;   // but the range and calibration commands:
        USHORT channels;                     // the reset range goes to every channel
        USHORT rangeValue;
    };
    const Case cases[] = {
        {"BRD-135", Pcie(u"BRD-135", 0x9663),
         {Cmd(0), Cmd(0x8000), Cmd(0x6004), Cmd(0x1014), Cmd(0x1000), Cmd(0x6000), Cmd(0x3000), Cmd(0x4000)}, 2, 2},
        {"BRD-120", Pcie(u"BRD-120", 0x9603),
         {Cmd(0), Cmd(0x6004), Cmd(0x1014), Cmd(0x1000), Cmd(0x6000), Cmd(0x3000), Cmd(0x4000), Cmd(0x4001, {0x10}, {1}),
          Cmd(0x4001, {0x11}, {1}),
          Cmd(0x4001, {0x12}, {1})}, 4, 0},
        {"BRD-152", Pcie(u"BRD-152", 0x9613),
         {Cmd(0x2002), Cmd(0x6),   // the output's and the counters' stops first
          Cmd(0x5002, {1}), Cmd(0x6), Cmd(0x5002, {2}), Cmd(0x6),
          Cmd(0), Cmd(0x6004), Cmd(0x1014), Cmd(0x1000), Cmd(0x6000), Cmd(0x2000), Cmd(0x7000),
          // analog output to range 53 (board code 5): output off, per channel the current bank's
          // offset and gain into the adjust registers, the range and its zero, output on
          Cmd(0x2012, {0}), Cmd(0x2021, {0x820A}), Cmd(0x2021, {0x820A}), Cmd(0x2020, {0x0A}, {0}),
          Cmd(0x2020, {0x0B}, {0}), Cmd(0x2009, {0}, {5}), Cmd(0x2021, {0x822A}), Cmd(0x2021, {0x822A}),
          Cmd(0x2020, {0x2A}, {0}), Cmd(0x2020, {0x2B}, {0}), Cmd(0x2009, {1}, {5}), Cmd(0x2012, {1}),
          Cmd(0x3000), Cmd(0x4000), Cmd(0x5000)}, 32, 0},
        {"BRD-121", PortSpec(), {Cmd(0), Cmd(0x6004), Cmd(0x1014), Cmd(0x1000), Cmd(0x6000), Cmd(0x3000), Cmd(0x4000)}, 4, 0},
    };
    // The waits in the reset are measured on the virtual clock. UseReal at the end of the test
    // gives the tests that follow the real clock back.
    hw::Clock::UseVirtual();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts with an empty registry and without the callers of the row before,
        // because At(0) must be the caller that BootAndOpen adds for this board.
        kernel::RegistryClear();
        callers_.clear();
        const size_t i = BootAndOpen(c.deviceEntry);
        // Commands returns what the board has logged since the last call and empties the log. This
        // call drops what booting and opening sent, so that the list taken after the reset holds
        // the reset alone.
        Commands(i);
        LARGE_INTEGER frequency;
        // The first query also fills in the frequency, which turns the 100 ms limit below into
        // ticks. At 10 MHz, for example, the limit would be 100 * 10,000,000 / 1000 = 1,000,000
        // ticks.
        const LONGLONG before = KeQueryPerformanceCounter(&frequency).QuadPart;
        EXPECT_EQ(At(0).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{7}).status, 0u);
        const LONGLONG elapsed = KeQueryPerformanceCounter(nullptr).QuadPart - before;
        std::vector<Transaction> others, ranges, expectedRanges;
        // The log is split in two: 0x1009 goes to the ranges, 0x1020 and 0x1021 are dropped, and
        // the rest keeps its order. Where the range commands stand among the others is therefore
        // not tested.
        for (const Transaction& t : Commands(i)) {
            if (t.command == 0x1009) ranges.push_back(t);
            else if (t.command != 0x1020 && t.command != 0x1021) others.push_back(t);
        }
        // The range must reach the channels in ascending order from 0, one command a channel.
        // BRD-135, with 2 channels and value 2, expects {0} with 2 and then {1} with 2.
        for (USHORT channel = 0; channel < c.channels; ++channel)
            expectedRanges.push_back(Cmd(0x1009, {channel}, {c.rangeValue}));
        EXPECT_EQ(others, c.commands);
        EXPECT_EQ(ranges, expectedRanges);
        // Only the port board is held to the settling time and to the mode register 2 of its
        // engine, which must read 1 once the reset is through.
        if (c.deviceEntry.board == "pci-port") {
            EXPECT_GE(elapsed, 100 * frequency.QuadPart / 1000) << "the engine settles for 100 ms first";
            EXPECT_EQ(BoardOf<hw::PortBoard>(i).EngineRegister(hw::PortBoard::kMode, 2), 1u);
        }
        // The callers are dropped before the device they have open is removed, and the next row
        // then boots without this one beside it.
        callers_.clear();
        host_->Remove(i);
    }
    hw::Clock::UseReal();
}

TEST_F(RequestTest, ABoardHeldBusyIsPolledAMillionTimesAndTheResetStopsThere)
{
    // Virtual time spares the test from sitting through the whole busy wait in real time.
    hw::Clock::UseVirtual();
    const size_t i = BootAndOpen(Pcie(u"BRD-152", 0x9613));
    Commands(i);
    // The board is held busy only after it has been booted and opened, so the reset is the first
    // request that meets the busy state.
    Block(i, [](hw::CommandBlock& b) {
        b.HoldBusy(true);
        return 0;
    });
    // The status reads made before the reset are taken off the count, since booting may have
    // polled the board too.
    const uint64_t readsBefore = Block(i, [](hw::CommandBlock& b) { return b.StatusReads(); });
    EXPECT_EQ(At(0).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{}).status, ULONG(DEV2_BUSY_TIMEOUT));
    // The count must match exactly. Going on after the timeout and waiting a second time would add
    // a further DEV2_READY_POLLS reads.
    EXPECT_EQ(Block(i, [](hw::CommandBlock& b) { return b.StatusReads(); }) - readsBefore, uint64_t(DEV2_READY_POLLS));
    // This is the start of the BRD-152 list in the test above, up to 0x1000. The next command
    // there, 0x6000, must be missing, which places the wait that gives up directly after 0x1000.
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(0x2002), Cmd(0x6), Cmd(0x5002, {1}), Cmd(0x6), Cmd(0x5002, {2}),
                                                      Cmd(0x6), Cmd(0), Cmd(0x6004), Cmd(0x1014), Cmd(0x1000)}))
        << "the output's and the counters' stops, then no command after the wait";
    EXPECT_EQ(At(0).Register(), ULONG(DEV2_BUSY_TIMEOUT)) << "a registration that finds the board stuck";
    // The failed registration must leave no process counted on the device, or the count would stay
    // one too high from then on.
    EXPECT_EQ(Ext(i)->processCount, 0);
    hw::Clock::UseReal();
}

TEST_F(RequestTest, TheControlFilterTakesTheRowsListsAndCodeTables)
{
    struct Case {
        const char* name;
        host::DeviceSpec deviceEntry;
        SHORT listed;             // a signal of the row's list
        SHORT unlisted;           // one it lacks
        // Both ends of the table are tried, so that a table one entry short or with a wrong last
        // code is noticed.
        ULONGLONG first, last;    // first and last filter value of the row's table
        ULONG lastCode;
        // BRD-152 sends the same code to two filter registers, 1 and 2; the other rows send it to
        // register 1 alone.
        std::vector<uint32_t> selectors;   // filter registers written
    };
    // A filter value holds microseconds in its high 32 bits and nanoseconds in its low 32 bits.
    // F(100, 0) is thus 100 << 32, and F(0, 1) is plain 1, one nanosecond.
    const auto F = [](ULONG us, ULONG ns) { return (ULONGLONG(us) << 32) | ns; };
    const Case cases[] = {
        {"table A", Pcie(u"BRD-120", 0x9603), 2, 3, F(0, 0), F(100, 0), 4, {1}},
        {"table B, both registers", Pcie(u"BRD-152", 0x9613), -1, 0, F(0, 0), F(16000, 0), 18, {1, 2}},
        {"table B, one register", Pcie(u"BRD-134", 0x9653), -1, 2, F(0, 0), F(16000, 0), 18, {1}},
        {"table C", Pcie(u"BRD-135", 0x9663), 0, 7, F(0, 0), F(131072, 0), 20, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::RegistryClear();
        callers_.clear();
        const size_t i = BootAndOpen(c.deviceEntry);
        Caller& caller = At(0);
        Commands(i);
        // The first value is set and read back before the last one, so the log ends with the
        // commands for the last value. The trimming below relies on this order.
        for (ULONGLONG value : {c.first, c.last}) {
            EXPECT_EQ(caller.Send(IOCTL2_DEV_SET_CONTROL_FILTER, FILTER_REQUEST2{value, 1, c.listed}).status, 0u);
            const auto got = caller.Send(IOCTL2_DEV_GET_CONTROL_FILTER, FILTER_REQUEST2{0, 1, c.listed});
            EXPECT_EQ(got.status, 0u);
            EXPECT_EQ(got.filterValue, value);
        }
        std::vector<Transaction> written;
        for (uint32_t selector : c.selectors) written.push_back(Cmd(CMD2_FILTER, {selector}, {c.lastCode}));
        // A set logs one command per selector and a get logs one. With two selectors the two
        // rounds give six commands: the last three are kept, the get's is popped, and the two
        // writes of lastCode remain.
        auto commands = Commands(i);
        commands.erase(commands.begin(), commands.end() - LONG(c.selectors.size() + 1));
        commands.pop_back();   // the get's own command
        EXPECT_EQ(commands, written);

        // One nanosecond is in none of these tables and gives 20341 with a listed signal. A valid
        // value with an unlisted signal gives 20340 on a set and 20350 on a get, so a caller can
        // tell the causes apart.
        EXPECT_EQ(caller.Send(IOCTL2_DEV_SET_CONTROL_FILTER, FILTER_REQUEST2{F(0, 1), 1, c.listed}).status, 20341u);
        EXPECT_EQ(caller.Send(IOCTL2_DEV_SET_CONTROL_FILTER, FILTER_REQUEST2{c.first, 1, c.unlisted}).status, 20340u);
        EXPECT_EQ(caller.Send(IOCTL2_DEV_GET_CONTROL_FILTER, FILTER_REQUEST2{0, 1, c.unlisted}).status, 20350u);
        EXPECT_TRUE(Commands(i).empty()) << "refused before the board";

        // A code the table lacks, put into the board's filter register straight.
        caller.Send(IOCTL2_DEV_WRITE_WORD, REGISTER_REQUEST2{0x5C, CMD2_FILTER, 0});
        // The three word writes name the filter command at 0x5C, selector 1 at 0x60 and code 99 at
        // 0x62. 99 lies above the last code of each row (4, 18 or 20), so the get finds no value
        // for it and answers 20351.
        caller.Send(IOCTL2_DEV_WRITE_WORD, REGISTER_REQUEST2{0x60, 1, 0});
        caller.Send(IOCTL2_DEV_WRITE_WORD, REGISTER_REQUEST2{0x62, 99, 0});
        EXPECT_EQ(caller.Send(IOCTL2_DEV_GET_CONTROL_FILTER, FILTER_REQUEST2{0, 1, c.listed}).status, 20351u);
        callers_.clear();
        host_->Remove(i);
    }
}

TEST_F(RequestTest, EveryValueOfTableBGoesToTheBoardAndComesBack)
{
    BootAndOpen(Pcie(u"BRD-152", 0x9613));
    // The times double from 1 to 8192 microseconds, but the last entry is 16000 and not 16384, so
    // the table can't be computed by shifting.
    const ULONG microseconds[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16000};
    // With the four values below a microsecond the list has 19 entries, matching codes 0 to 18:
    // 16000 microseconds stands at position 18, the last code that the filter test above expects
    // for this table.
    std::vector<ULONGLONG> values = {0, 125, 250, 500};
    for (ULONG us : microseconds) values.push_back(ULONGLONG(us) << 32);
    for (ULONGLONG value : values) {
        // A refused set ends the test here, because the get after it would only report the value
        // set before.
        ASSERT_EQ(At(0).Send(IOCTL2_DEV_SET_CONTROL_FILTER, FILTER_REQUEST2{value, 1, -1}).status, 0u);
        EXPECT_EQ(At(0).Send(IOCTL2_DEV_GET_CONTROL_FILTER, FILTER_REQUEST2{0, 1, -1}).filterValue, value);
    }
}

TEST_F(RequestTest, TheEventControllerTakesTheRowsListsAndAllowedPairs)
{
    struct Case {
        const char* name;
        host::DeviceSpec deviceEntry;
        USHORT lastDestination;
        USHORT lastSource;
    };
    const Case cases[] = {
        {"group 1", Pcie(u"BRD-120", 0x9603), 106, 385},
        {"group 2", Pcie(u"BRD-152", 0x9613), 106, 385},
        {"group 2, BRD-134", Pcie(u"BRD-134", 0x9653), 106, 385},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::RegistryClear();
        callers_.clear();
        const size_t i = BootAndOpen(c.deviceEntry);
        Caller& caller = At(0);
        // Sends one route and returns just its status; `d` is the destination and `s` the source.
        const auto set = [&](USHORT d, USHORT s) { return caller.Send(IOCTL2_ECU_SET_SIGNAL, ECU_REQUEST2{d, s, 9}).status; };
        EXPECT_EQ(set(0, 0), 0u) << "first destination, first source";
        EXPECT_EQ(set(c.lastDestination, c.lastSource), 0u) << "last destination, last source";
        // The three refusals are told apart: destination 3 is not in the list (27000), source 1 is
        // not in the list (27001), and source 4 is listed but not allowed for destination 0
        // (27002).
        EXPECT_EQ(set(3, 0), 27000u);
        EXPECT_EQ(set(0, 1), 27001u);
        EXPECT_EQ(set(0, 4), 27002u) << "a listed source the destination does not allow";
        EXPECT_EQ(caller.Send(IOCTL2_ECU_GET_SIGNAL, ECU_REQUEST2{3, 0, 9}).status, 27010u);
        // The request goes out with source 0, so the 385 that comes back must have been filled in
        // by the driver. It also shows that the refused routes in between left this one alone.
        const auto got = caller.Send(IOCTL2_ECU_GET_SIGNAL, ECU_REQUEST2{c.lastDestination, 0, 9});
        EXPECT_EQ(got.status, 0u);
        EXPECT_EQ(got.source, c.lastSource);
        callers_.clear();
        host_->Remove(i);
    }
    // Even the pair 0 and 0, which every row above accepts, is answered with 20001 here: a row
    // without lists reports the request as unsupported and not the destination as unknown.
    const size_t none = BootAndOpen(Pcie(u"BRD-135", 0x9663));
    EXPECT_EQ(callers_.back()->Send(IOCTL2_ECU_SET_SIGNAL, ECU_REQUEST2{0, 0, 9}).status, 20001u) << "no lists";
    (void)none;
}

TEST_F(RequestTest, RoutesReachTheBoardAtOnceOnlyWhereTheyShould)
{
    const size_t i = BootAndOpen(Pcie(u"BRD-152", 0x9613));
    Caller& caller = At(0);
    const auto set = [&](USHORT d, USHORT s) { return caller.Send(IOCTL2_ECU_SET_SIGNAL, ECU_REQUEST2{d, s, 9}).status; };
    // Reads the dword at offset 0x3C of the register block, where the routes to destinations 104
    // and 106 show as bits 26 and 28.
    const auto outputs = [&] { return caller.Send(IOCTL2_DEV_READ_DWORD, REGISTER32_REQUEST2{0x3C, 0, 0, 9}).value; };
    Commands(i);

    // Source 0 switches the output bit on and any other source must switch it off again, so 104 is
    // routed twice, first from 0 and then from 384.
    ASSERT_EQ(set(104, 0), 0u);
    EXPECT_NE(outputs() & (1u << 26), 0u) << "source 0 to destination 104 sets bit 26";
    ASSERT_EQ(set(104, 384), 0u);
    EXPECT_EQ(outputs() & (1u << 26), 0u) << "another source clears it";
    ASSERT_EQ(set(106, 0), 0u);
    EXPECT_NE(outputs() & (1u << 28), 0u);
    // The dword reads in between are register accesses and leave no entry here. Clearing bit 26
    // doesn't replace the route command, so the route from 384 is in the list as well.
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(CMD2_ROUTE, {104}, {0}), Cmd(CMD2_ROUTE, {104}, {384}),
                                                     Cmd(CMD2_ROUTE, {106}, {0})}));

    ASSERT_EQ(set(128, 136), 0u);
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(CMD2_ROUTE, {128}, {136})})) << "a counter input at once";
    // Destination 0 is accepted without a command to the board. The source must then be found in
    // two places: in the answer to a get and in the routedSources entry for that destination.
    ASSERT_EQ(set(0, 28), 0u);
    EXPECT_TRUE(Commands(i).empty()) << "start trigger 0: only remembered";
    EXPECT_EQ(caller.Send(IOCTL2_ECU_GET_SIGNAL, ECU_REQUEST2{0, 0, 9}).source, 28);
    EXPECT_EQ(Ext(i)->board.ecu.routedSources[Dev2RoutedIndex(0)], 28);
}

TEST_F(RequestTest, TheDeviceSettingAndTheRevisionRequests)
{
    // Byte by byte, word1 = 0x0312 gives the answers below: the low byte 0x12 for types 0 and 2,
    // the high byte 0x03 for type 1, and the low byte in decimal, 18, as the text.
    const size_t b135 = BootAndOpen(Pcie(u"BRD-135", 0x9663, "word1=0x0312"));
    Caller& c135 = At(0);
    // Setting 1 and then 0 shows that the second set really replaces the first. The get goes out
    // with 77, which is neither, so an untouched field can't pass for an answer.
    for (USHORT value : {1, 0}) {
        EXPECT_EQ(c135.Send(IOCTL2_DEV_FUNC_7, SETTING_REQUEST2{value, 9}).status, 0u);
        const auto got = c135.Send(IOCTL2_DEV_FUNC_8, SETTING_REQUEST2{77, 9});
        EXPECT_EQ(got.status, 0u);
        EXPECT_EQ(got.value, value);
    }
    EXPECT_EQ(c135.Send(IOCTL2_DEV_FUNC_7, SETTING_REQUEST2{2, 9}).status, 20470u);
    (void)b135;

    struct Case {
        USHORT type;
        ULONG count;
        ULONG status;
        ULONG value0;
    };
    // Types 0 and 1 are answered with a count of 0, type 2 is asked with room for one value, and
    // type 3 is unknown and gives 20440.
    const Case types[] = {{0, 0, 0, 0x12}, {1, 0, 0, 0x03}, {2, 1, 0, 0x12}, {3, 1, 20440, 0}};
    for (const Case& t : types) {
        REVISION_REQUEST2 in{};
        in.type = t.type;
        in.count = t.count;
        const auto got = c135.Send(IOCTL2_DEV_GET_REVISION_INFO, in);
        EXPECT_EQ(got.status, t.status) << "type " << t.type;
        if (t.status == 0) {
            EXPECT_EQ(got.values[0], t.value0) << "type " << t.type;
        }
    }
    const auto text = c135.Send(IOCTL2_DEV_GET_INFO_TEXT, INFO_TEXT_REQUEST2{});
    EXPECT_EQ(text.status, 0u);
    EXPECT_STREQ(text.text, "18");

    const size_t port = Boot(PortSpec("word1=0x00FF"));
    // link_ is pointed at the port board before AddCaller, so that the new caller opens this
    // device and not the BRD-135 that is still present.
    link_ = Published(port).symbolicName;
    Caller& c121 = AddCaller();
    BoardOf<hw::PortBoard>(port).WithBlock([](hw::CommandBlock& b) {
        // 0x1237 has bits above the low four, so the expected 7 proves the mask: 0x1237 & 0xF =
        // 0x7.
        b.SetRevisionValue(0x1237);
        return 0;
    });
    REVISION_REQUEST2 in{};
    in.type = 2;
    // BRD-121 has two values for type 2, where BRD-135 was content with a count of one. Room for
    // one is refused with 20441, and room for two succeeds and reports count 2.
    in.count = 1;
    EXPECT_EQ(c121.Send(IOCTL2_DEV_GET_REVISION_INFO, in).status, 20441u);
    in.count = 2;
    const auto got = c121.Send(IOCTL2_DEV_GET_REVISION_INFO, in);
    EXPECT_EQ(got.status, 0u);
    EXPECT_EQ(got.values[0], 0xFFu);
    EXPECT_EQ(got.values[1], 0x7u) << "the 0xF001 value AND 0xF";
    EXPECT_EQ(got.count, 2u);
    EXPECT_STREQ(c121.Send(IOCTL2_DEV_GET_INFO_TEXT, INFO_TEXT_REQUEST2{}).text, "255");
    EXPECT_EQ(c121.Send(IOCTL2_DEV_FUNC_7, SETTING_REQUEST2{0, 9}).status, 20001u) << "no setting on BRD-121";
}

// ---------------------------------------------------------------------------------------
// Raw register access

struct Raw {
    ULONG code;
    ULONG offset;       // register-relative: signed 16-bit; window: 32-bit
    USHORT selector;
    // Chooses the request form: a window access names its window in `selector` and counts from
    // that window's start, while the others count from the start of the register block.
    bool window;
    bool write;
    // Byte requests carry 2 here, since the bus sees them as words. SendRaw uses the width only to
    // tell the dword forms from the rest.
    unsigned width;     // of the bus access
    ULONG value;        // written (low byte for byte writes)
};

// Sends one raw request; returns its status and the value read.
std::pair<ULONG, ULONG> SendRaw(Caller& caller, const Raw& r)
{
    // There are four request layouts, by block or window and by dword or smaller; byte and word
    // requests share one. The cast to SHORT turns an offset stored as 0xFFFE back into -2.
    if (!r.window && r.width != 4) {
        const auto got = caller.Send(r.code, REGISTER_REQUEST2{SHORT(r.offset), USHORT(r.value), 9});
        return {got.status, got.value};
    }
    if (!r.window) {
        const auto got = caller.Send(r.code, REGISTER32_REQUEST2{SHORT(r.offset), 0, r.value, 9});
        return {got.status, got.value};
    }
    // A window offset goes out with all 32 bits, so 0xFFFFFFFF reaches the driver as it stands.
    if (r.width != 4) {
        const auto got = caller.Send(r.code, WINDOW_REQUEST2{r.offset, r.selector, USHORT(r.value), 9});
        return {got.status, got.value};
    }
    const auto got = caller.Send(r.code, WINDOW32_REQUEST2{r.offset, r.selector, 0, r.value, 9});
    return {got.status, got.value};
}

TEST_F(RequestTest, TheTwelveRawAccessorsReachTheirRegisterWithItsWidth)
{
    for (bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "memory board" : "BRD-121");
        kernel::RegistryClear();
        callers_.clear();
        const size_t i = BootAndOpen(memory ? PcieSpec() : PortSpec());
        Caller& caller = At(0);
        // Where register-relative offsets and windows lie on the bus, as the log gives them.
        const uint32_t block = memory ? 0xB000000 : 0;
        const ULONG second = memory ? 0x2000 : 0x24;
        // The order matters, as each read checks the writes before it: word 0xA1B2 and then byte
        // 0x5C give 0xA15C, and in window 1 0xC3D4 and then 0x11 give 0xC311.
        const Raw raw[] = {
            {IOCTL2_DEV_WRITE_WORD, 0x40, 0, false, true, 2, 0xA1B2},
            {IOCTL2_DEV_WRITE_BYTE, 0x40, 0, false, true, 2, 0x5C},
            {IOCTL2_DEV_READ_WORD, 0x40, 0, false, false, 2, 0},
            {IOCTL2_DEV_READ_BYTE, 0x40, 0, false, false, 2, 0},
            {IOCTL2_DEV_WRITE_DWORD, 0x44, 0, false, true, 4, 0x12345678},
            {IOCTL2_DEV_READ_DWORD, 0x44, 0, false, false, 4, 0},
            {IOCTL2_DEV_WRITE_WORD_BAR, second, 1, true, true, 2, 0xC3D4},
            {IOCTL2_DEV_WRITE_BYTE_BAR, second, 1, true, true, 2, 0x11},
            {IOCTL2_DEV_READ_WORD_BAR, second, 1, true, false, 2, 0},
            {IOCTL2_DEV_READ_BYTE_BAR, second, 1, true, false, 2, 0},
            {IOCTL2_DEV_WRITE_DWORD_BAR, 0x48 + block, 0, true, true, 4, 0x9ABCDEF0},
            {IOCTL2_DEV_READ_DWORD_BAR, 0x48 + block, 0, true, false, 4, 0},
        };
        hw::IoSpace::Instance().EnableLog(true);
        // Taking the log once throws away what was recorded before, so that the accesses of the
        // twelve requests stand alone in it.
        hw::IoSpace::Instance().TakeLog();
        std::vector<ULONG> values;
        for (const Raw& r : raw) {
            const auto [status, value] = SendRaw(caller, r);
            EXPECT_EQ(status, 0u) << std::hex << r.code;
            values.push_back(value);
        }
        EXPECT_EQ(values[2], 0xA15Cu) << "a byte write keeps the high byte";
        EXPECT_EQ(values[3], 0x5Cu);
        EXPECT_EQ(values[5], 0x12345678u);
        EXPECT_EQ(values[8], 0xC311u);
        EXPECT_EQ(values[9], 0x11u);
        EXPECT_EQ(values[11], 0x9ABCDEF0u);

        // The bus saw each access at its window, offset and width (byte accesses as words).
        std::vector<std::tuple<int, unsigned, uint32_t>> seen;
        for (const auto& a : hw::IoSpace::Instance().TakeLog()) seen.emplace_back(a.range, a.width, a.offset);
        const int registerRange = 0;
        // Twelve requests make fourteen accesses, because a byte write reads the word and writes
        // it back. The first five entries are thus a word write, the two halves of the byte write,
        // a word read and a byte read.
        const std::vector<std::tuple<int, unsigned, uint32_t>> expected = {
            {registerRange, 2, block + 0x40}, {registerRange, 2, block + 0x40}, {registerRange, 2, block + 0x40},
            {registerRange, 2, block + 0x40}, {registerRange, 2, block + 0x40}, {registerRange, 4, block + 0x44},
            {registerRange, 4, block + 0x44}, {1, 2, second},                   {1, 2, second},
            {1, 2, second},                   {1, 2, second},                   {1, 2, second},
            {registerRange, 4, block + 0x48}, {registerRange, 4, block + 0x48},
        };
        EXPECT_EQ(seen, expected);
        callers_.clear();
        host_->Remove(i);
    }
}

TEST_F(RequestTest, RawAccessesOutsideTheirBlockOrWindowAreRefusedWithoutABusAccess)
{
    for (bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "memory board" : "BRD-121");
        kernel::RegistryClear();
        callers_.clear();
        const size_t i = BootAndOpen(memory ? PcieSpec() : PortSpec());
        Caller& caller = At(0);
        const ULONG blockBytes = memory ? 0x100 : 0x100;
        const ULONG window0 = memory ? kRegisterWindowLength : 0x100;
        const ULONG window1 = memory ? kSecondWindowLength : 0x40;
        // The offsets sit right at the limits: a dword at window0 - 2 has its last two bytes
        // outside, and 0xFFFFFFFF plus two bytes would wrap round to 1 in 32 bits. The DMA entry
        // lies inside window 1 and is refused all the same.
        const Raw refused[] = {
            {IOCTL2_DEV_READ_WORD, ULONG(USHORT(-2)), 0, false, false, 2, 0},          // below the block
            {IOCTL2_DEV_READ_BYTE, blockBytes - 1, 0, false, false, 2, 0},            // its word runs past
            {IOCTL2_DEV_WRITE_DWORD, blockBytes - 2, 0, false, true, 4, 1},
            {IOCTL2_DEV_READ_DWORD_BAR, window0 - 2, 0, true, false, 4, 0},
            {IOCTL2_DEV_WRITE_WORD_BAR, window1, 1, true, true, 2, 1},
            {IOCTL2_DEV_READ_BYTE_BAR, 0xFFFFFFFF, 7, true, false, 2, 0},
            // where the DMA engines take host addresses from
            {IOCTL2_DEV_WRITE_DWORD_BAR, memory ? 0x1000u : 0x10u, 1, true, true, 4, 0x1000},
        };
        hw::IoSpace::Instance().EnableLog(true);
        hw::IoSpace::Instance().TakeLog();
        for (const Raw& r : refused) EXPECT_EQ(SendRaw(caller, r).first, 20001u) << std::hex << r.code << " " << r.offset;
        // The status alone would not show an access made before the refusal; the empty log does.
        EXPECT_TRUE(hw::IoSpace::Instance().TakeLog().empty());
        // The counterpart to the refusals, sent after the log check because it does reach the bus.
        // On BRD-121 it covers bytes 0x3C to 0x3F of a window of 0x40.
        EXPECT_EQ(SendRaw(caller, Raw{IOCTL2_DEV_READ_DWORD_BAR, window1 - 4, 1, true, false, 4, 0}).first, 0u)
            << "the last dword of the window";
        callers_.clear();
        host_->Remove(i);
    }
}

}  // namespace
