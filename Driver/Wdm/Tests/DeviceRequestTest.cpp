// Device-level requests through the host, with processes of their own and class-B board
// models: the process table (as a table of scripted cases), the board object's creation and
// end, the error state, range-checked port I/O, event-controller routing and the information
// requests, and what a device without ports answers.
#include "DeviceRequestFixture.h"

#include "BrdB.h"

#include <thread>

namespace devreq_test {
namespace {

// ---------------------------------------------------------------------------------------
// Process table.

enum class Op { Open, Close, ResetProcess, CheckOwner };

// One scripted request. `client` and `naming` are indexes into the case's own list of clients, and
// `expected` is the status the driver writes into the block, not the NTSTATUS of the control call.
struct Step {
    int client;
    Op op;
    ULONG expected;
    int naming = -1;     // the block names this client's id instead of the sender's
};

// A script played in order on a freshly booted device. The final table is compared by position,
// but Table() leaves free entries out, so a gap between two entries does not show; only their
// order does.
struct TableCase {
    const char* name;
    int clients;
    std::vector<Step> steps;
    std::vector<int> table;   // clients registered at the end, in entry order
};

// Registers clients 0 to count - 1 in turn. On an empty table client c lands in entry c, which
// lets a case write its expected table as plain indexes.
std::vector<Step> OpenEach(int count)
{
    std::vector<Step> steps;
    for (int c = 0; c < count; ++c) steps.push_back({c, Op::Open, APIERR_SUCCESS});
    return steps;
}

// The literal 0 in these scripts is the success status. Each case holds its own number of clients,
// since every index in its steps and its table must be below that number.
std::vector<TableCase> TableCases()
{
    std::vector<TableCase> cases;
    {
        // Clients 0 to 15 fill the sixteen entries, so client 16 is the first that finds no free
        // one.
        TableCase c{"SeventeenthProcessFindsTheTableFull", 17, OpenEach(16), {}};
        c.steps.push_back({16, Op::Open, APIERR_PROCESS_TABLE_FULL});
        c.steps.push_back({3, Op::Open, APIERR_SUCCESS});   // a registered process still gets 0
        // Neither the refused open of client 16 nor the repeated open of client 3 may add or move
        // an entry, so 0 to 15 are left in order.
        for (int i = 0; i < 16; ++i) c.table.push_back(i);
        cases.push_back(c);
    }
    cases.push_back({"ProcessOpeningTwiceCountsOnce", 1, {{0, Op::Open, 0}, {0, Op::Open, 0}}, {0}});
    // Client 0 names client 1 once before client 1 is registered and twice after. The final table
    // {1} shows that the refused open entered neither process, and that the refused close and
    // process reset did not take client 1 out.
    cases.push_back({"AnotherProcessesIdIsRefusedAndChangesNothing",
                     2,
                     {{0, Op::Open, APIERR_PROCESS_TABLE, 1},
                      {1, Op::Open, 0},
                      {0, Op::Close, APIERR_PROCESS_TABLE, 1},
                      {0, Op::ResetProcess, APIERR_PROCESS_TABLE, 1}},
                     {1}});
    // Closing without being registered answers success rather than an error, so only the table can
    // show that client 0 was left alone.
    cases.push_back({"CloseByAnUnregisteredProcessChangesNothing", 2, {{0, Op::Open, 0}, {1, Op::Close, 0}}, {0}});
    // After two opens the table is {0, 1}, and only client 0 passes the owner check. Client 2
    // never opened, yet its process reset replaces the whole table with {2}, so client 0 then
    // fails the check it passed before.
    cases.push_back({"ProcessResetMakesTheCallerTheOnlyOwner",
                     3,
                     {{0, Op::Open, 0},
                      {1, Op::Open, 0},
                      {0, Op::CheckOwner, 0},
                      {1, Op::CheckOwner, APIERR_PROCESS_TABLE},
                      {2, Op::ResetProcess, 0},
                      {2, Op::CheckOwner, 0},
                      {0, Op::CheckOwner, APIERR_PROCESS_TABLE}},
                     {2}});
    // Closing client 0 frees the first entry without moving client 1 up, so client 1 is refused as
    // owner although it is the only one registered. The open of client 2 takes the freed first
    // entry, which gives {2, 1} and makes the latest comer the owner.
    cases.push_back({"OwnerIsWhoeverHoldsTheFirstEntry",
                     3,
                     {{0, Op::Open, 0}, {1, Op::Open, 0}, {0, Op::Close, 0}, {1, Op::CheckOwner, APIERR_PROCESS_TABLE},
                      {2, Op::Open, 0}, {2, Op::CheckOwner, 0}},
                     {2, 1}});
    return cases;
}

// Plays all scripts in one test. The loop calls SetUp and TearDown itself, so each case starts
// from a reset kernel and a host of its own, and the pool check in TearDown runs once per case,
// with the trace naming the case that failed.
TEST_F(DeviceRequestTest, ProcessTable)
{
    for (const TableCase& c : TableCases()) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once before the body; calling it again simply
        // replaces that unused host with a new one.
        SetUp();
        {
            Boot(kModel11);
            std::vector<std::unique_ptr<Client>> clients;
            // The table is keyed by process id, so each client has to be a process of its own;
            // several handles of one process would count as one entry.
            for (int i = 0; i < c.clients; ++i) {
                clients.push_back(std::make_unique<Client>());
                ASSERT_EQ(clients.back()->Connect(), STATUS_SUCCESS);
            }
            for (const Step& s : c.steps) {
                Client& client = *clients[size_t(s.client)];
                // Two conventions meet here: in a step -1 means the sender itself and 0 means
                // client 0, while for the Client methods 0 means the sender. The index is
                // therefore turned into a real id first.
                const ULONG naming = s.naming >= 0 ? clients[size_t(s.naming)]->Id() : 0;
                ULONG status = 0;
                switch (s.op) {
                case Op::Open: status = client.Open(naming); break;
                case Op::Close: status = client.Close(naming); break;
                case Op::ResetProcess: status = client.Process(IOCTL_DEV_RESET_PROCESS, naming); break;
                case Op::CheckOwner: status = client.Process(IOCTL_DEV_CHECK_OWNER, naming); break;
                }
                EXPECT_EQ(status, s.expected) << "client " << s.client << " op " << int(s.op);
                // A refusal travels only in the block's status. The control call itself succeeds
                // for every step, also for those the driver refuses.
                EXPECT_EQ(client.Last(), STATUS_SUCCESS);
            }
            // Process ids are known only at run time, so the expected indexes are turned into ids
            // here, keeping their order.
            std::vector<ULONG> expected;
            for (int i : c.table) expected.push_back(clients[size_t(i)]->Id());
            EXPECT_EQ(Table(), expected);
            // Ends the client processes while the host still runs. Handles still open at TearDown
            // would mix their cleanup with its check that no pool is left.
            clients.clear();
        }
        TearDown();
    }
}

// Which of the seventeen loses the race is not fixed, so the test counts results instead of naming
// a client: sixteen successes, one full table, no id entered twice.
TEST_F(DeviceRequestTest, SeventeenProcessesOpeningAtOnceLeaveSixteenDistinctEntries)
{
    Boot(kModel11);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 17; ++i) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_EQ(clients.back()->Connect(), STATUS_SUCCESS);
    }
    // Sized before any thread starts, so each thread writes an element of its own without a lock
    // and nothing is reallocated; the results are read only after all joins.
    std::vector<ULONG> results(clients.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < clients.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = clients[i]->Open(); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(results.begin(), results.end(), APIERR_SUCCESS), 16);
    EXPECT_EQ(std::count(results.begin(), results.end(), APIERR_PROCESS_TABLE_FULL), 1);
    std::vector<ULONG> table = Table();
    // adjacent_find sees only equal neighbours, so a doubled id is sure to be found only in the
    // sorted table.
    std::sort(table.begin(), table.end());
    EXPECT_EQ(std::adjacent_find(table.begin(), table.end()), table.end());
    EXPECT_EQ(table.size(), 16u);
    // Several opens may find no board object at the same moment, yet just one may be left; a
    // second one would be a leak that no table check shows.
    EXPECT_EQ(BoardObjects(), 1u);
}

// ---------------------------------------------------------------------------------------
// The board object's life.

TEST_F(DeviceRequestTest, FirstOpenCreatesOneObjectProgrammedForTheModel)
{
    // The expected programming of one model right after its first open. Routes are pairs of
    // destination and source in ascending order of destination.
    struct Case {
        Board board;
        std::vector<std::pair<unsigned, unsigned>> routes;   // the non-zero routes on the board
        ULONG aiControl;
        ULONG aoControl;
    };
    // The route lists are complete: a default route missing from a list fails the case just as a
    // wrong one does. The last two numbers are compared with system control registers 16 and 17.
    const Case cases[] = {
        {kModel10, {{1, 17}, {2, 17}, {4, 4}, {34, 352}, {36, 66}, {112, 4}, {113, 48}, {114, 66}, {115, 112},
                    {116, 288}, {117, 289}, {134, 150}, {135, 152}}, 0x400001, 0x800001},
        {kModel505, {{4, 4}, {34, 352}, {36, 66}, {116, 288}, {134, 150}}, 0x10001, 1},
        {kModel30, {{2, 17}, {4, 4}, {112, 4}, {134, 150}}, 0x10001, 1},
        {kModel12000, {{4, 4}, {34, 352}, {36, 66}, {116, 288}, {134, 150}}, 0x10001, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board.model);
        SetUp();
        {
            Boot(c.board);
            Client a, b;
            ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
            ASSERT_EQ(b.Connect(), STATUS_SUCCESS);
            // Connecting only opens a handle. The board object appears with the first open
            // request, not with the handle.
            EXPECT_EQ(BoardObjects(), 0u);
            EXPECT_EQ(a.Open(), APIERR_SUCCESS);
            EXPECT_EQ(b.Open(), APIERR_SUCCESS);
            EXPECT_EQ(BoardObjects(), 1u);
            EXPECT_EQ(Ext()->deviceOpen, 1);
            // Collects every non-zero route below 216, the first destination number the driver
            // refuses. The scan goes upward, and the vector comparison depends on that order
            // matching the lists above.
            std::vector<std::pair<unsigned, unsigned>> routes;
            for (unsigned d = 0; d < 216; ++d) {
                if (Model().Route(d) != 0) routes.emplace_back(d, Model().Route(d));
            }
            EXPECT_EQ(routes, c.routes);
            EXPECT_EQ(Model().SystemControl(16), c.aiControl);
            EXPECT_EQ(Model().SystemControl(17), c.aoControl);
            // Checks only bits 16, 18 and 27 of the memory mask; the state of the other bits is
            // left open.
            EXPECT_EQ(Model().InterruptMaskRegister(hw::BoardBModel::Memory) & 0x8050000u, 0x8050000u);

            EXPECT_EQ(a.Close(), APIERR_SUCCESS);
            EXPECT_EQ(BoardObjects(), 1u) << "another process still holds the device";
            EXPECT_EQ(b.Close(), APIERR_SUCCESS);
            EXPECT_EQ(BoardObjects(), 0u);
            EXPECT_EQ(Ext()->deviceOpen, 0);
        }
        TearDown();
    }
}

// Model information needs the board object but no registration, so it may leave an object behind
// with an empty table. The test follows that object through a later open and close.
TEST_F(DeviceRequestTest, ModelInformationCreatesTheObjectAndRegistersNobody)
{
    Boot(kModel10);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    const MODEL_INFO_REQUEST info = a.ModelInfo();
    EXPECT_EQ(info.status, APIERR_SUCCESS);
    EXPECT_EQ(info.infoCode, 250u);
    EXPECT_EQ(std::u16string(info.modelText), u"RYN BRD-114 Board");
    EXPECT_EQ(BoardObjects(), 1u);
    EXPECT_EQ(Table(), std::vector<ULONG>{});
    // 17 is one of this model's default routes, so an object made by an information request is
    // programmed just like one made by an open.
    EXPECT_EQ(Model().Route(1), 17);

    // The open finds the object and keeps it; the last close frees it.
    EXPECT_EQ(a.Open(), APIERR_SUCCESS);
    EXPECT_EQ(BoardObjects(), 1u);
    // The object was not made by this process's open, but the close that empties the table frees
    // it all the same.
    EXPECT_EQ(a.Close(), APIERR_SUCCESS);
    EXPECT_EQ(BoardObjects(), 0u);
}

TEST_F(DeviceRequestTest, LastCloseCompletesTheWaitingEventRequestsWithSuccessAndNoData)
{
    // The unit's wait handler leaves the request in its slot, as a started unit does.
    Route(ioctl_row::AiWait(IOCTL_AI_WAIT_EVENT, [](PDEVICE_EXTENSION, AI_REQUEST*) -> ULONG { return 0; }));
    Route(ioctl_row::AoWait(IOCTL_AO_WAIT_EVENT, [](PDEVICE_EXTENSION, AO_REQUEST*) -> ULONG { return 0; }));
    Boot(kModel11);
    Client a, b;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(b.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    ASSERT_EQ(b.Open(), APIERR_SUCCESS);
    // Both waits belong to client b and use blocks from b's own memory, which must stay allocated
    // until the requests complete.
    void* aiBlock = b.App().Alloc(AI_REQUEST_SIZE);
    void* aoBlock = b.App().Alloc(AO_REQUEST_SIZE);
    auto aiWait = b.App().ControlAsync(b.Handle(), IOCTL_AI_WAIT_EVENT, aiBlock, AI_REQUEST_SIZE, aiBlock, AI_REQUEST_SIZE);
    auto aoWait = b.App().ControlAsync(b.Handle(), IOCTL_AO_WAIT_EVENT, aoBlock, AO_REQUEST_SIZE, aoBlock, AO_REQUEST_SIZE);
    // The planted handler returned without completing the request, so it is pending. Without this
    // check a wait that ended at once would pass the checks after the last close.
    EXPECT_FALSE(aiWait->IsComplete());

    EXPECT_EQ(a.Close(), APIERR_SUCCESS);
    EXPECT_FALSE(aiWait->IsComplete()) << "not the last close";
    EXPECT_EQ(b.Close(), APIERR_SUCCESS);
    for (auto* wait : {aiWait.get(), aoWait.get()}) {
        // The limit of five seconds turns a completion that never comes into a failed test instead
        // of a hang.
        ASSERT_TRUE(wait->Wait(5000));
        EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
        // An information count of 0 means that no reply bytes go back to the caller, although the
        // status is success.
        EXPECT_EQ(wait->Information(), 0u);
    }
    // The slot must be emptied along with the completion; a pointer left here would refer to a
    // request that is already finished.
    EXPECT_EQ(Ext()->aiEventIrp, nullptr);
}

TEST_F(DeviceRequestTest, ClosingTheLastHandleWithoutTheCloseRequestEndsTheRegistration)
{
    Boot(kModel10);
    Client a;
    // Held by pointer so that the whole process can be ended in the middle of the test, with its
    // handle still open.
    auto b = std::make_unique<Client>();
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(b->Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    ASSERT_EQ(b->Open(), APIERR_SUCCESS);

    // A second handle of the same process keeps it registered until that one closes too.
    kernel::DeviceHandle second = nullptr;
    // Client keeps track of one handle only, so the second is opened and closed through the
    // process itself.
    ASSERT_EQ(a.App().OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &second), STATUS_SUCCESS);
    ASSERT_EQ(a.Disconnect(), STATUS_SUCCESS);
    EXPECT_EQ(Table().size(), 2u);
    ASSERT_EQ(a.App().Close(second), STATUS_SUCCESS);
    // Process a never sent a close request; the end of its last handle alone took it out, and b's
    // entry was not touched.
    EXPECT_EQ(Table(), std::vector<ULONG>{b->Id()});

    b.reset();   // the process ends with its handle open and never sent the close request
    EXPECT_EQ(Table(), std::vector<ULONG>{});
    // Since b was the last one registered, ending its process does the work of a last close and
    // frees the board object too.
    EXPECT_EQ(BoardObjects(), 0u);
}

// Every handle is traced to its process: the one the open table has no room for is refused
// (never left untraced), a freed place takes the next, and a process registered through it
// that ends without the close request leaves nothing behind.
TEST_F(DeviceRequestTest, SixtyFiveHandlesOfOneProcessAreTracedOrRefusedAndTheLastEndsTheRegistration)
{
    Boot(kModel10);
    auto a = std::make_unique<Client>();
    // One place fewer than the open table has, because Connect below takes the last one. The
    // client's own handle is thus the 64th and the next open is the first too many.
    std::vector<kernel::DeviceHandle> handles(DEV_MAX_OPEN_FILES - 1);
    for (auto& handle : handles) ASSERT_EQ(a->App().OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &handle), STATUS_SUCCESS);
    ASSERT_EQ(a->Connect(), STATUS_SUCCESS);   // the 64th
    kernel::DeviceHandle extra = nullptr;
    EXPECT_EQ(a->App().OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &extra), STATUS_INSUFFICIENT_RESOURCES);
    // Frees one place and takes it again, which shows that the refused open above used up nothing.
    ASSERT_EQ(a->App().Close(handles.back()), STATUS_SUCCESS);
    ASSERT_EQ(a->App().OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &handles.back()), STATUS_SUCCESS);
    // Goes out through the handle from Connect, the one that took the last free place. The
    // registration belongs to the process, so 64 handles still give a single table entry.
    ASSERT_EQ(a->Open(), APIERR_SUCCESS);
    EXPECT_EQ(Table(), std::vector<ULONG>{a->Id()});

    a.reset();   // ends with 64 handles open and never sent the close request
    EXPECT_EQ(Table(), std::vector<ULONG>{});
    EXPECT_EQ(BoardObjects(), 0u);
}

// A process reset from a process that never opened enters it without a board object; its open
// then makes the object instead of stopping at "already registered", and its close frees it.
TEST_F(DeviceRequestTest, AnOpenAfterAProcessResetBeforeAnyOpenMakesTheBoardObject)
{
    Boot(kModel10);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    // Process reset enters the caller as the only one registered without making a board object, a
    // state that no sequence of opens and closes leads to.
    EXPECT_EQ(a.Process(IOCTL_DEV_RESET_PROCESS), APIERR_SUCCESS);
    EXPECT_EQ(Table(), std::vector<ULONG>{a.Id()});
    EXPECT_EQ(BoardObjects(), 0u);
    EXPECT_EQ(a.Open(), APIERR_SUCCESS);
    EXPECT_EQ(Table(), std::vector<ULONG>{a.Id()});
    EXPECT_EQ(BoardObjects(), 1u);
    EXPECT_EQ(Ext()->deviceOpen, 1);
    EXPECT_EQ(a.Reset(), APIERR_SUCCESS) << "the device has its object";
    EXPECT_EQ(a.Close(), APIERR_SUCCESS);
    EXPECT_EQ(BoardObjects(), 0u);
    // The test ends with the device open on purpose: the client goes out of scope before TearDown,
    // so its end has to release the object before the pool is checked.
    EXPECT_EQ(a.Open(), APIERR_SUCCESS) << "the next open works";
    EXPECT_EQ(BoardObjects(), 1u);
}

TEST_F(DeviceRequestTest, RemovalWhileProcessesHoldTheDeviceLeavesNothingBehind)
{
    // Both processes stay registered with open handles while the device goes away, so the removal
    // itself must free the board object. The clients end only afterwards, closing handles on a
    // device that is already removed.
    Boot(kModel10);
    Client a, b;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(b.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    ASSERT_EQ(b.Open(), APIERR_SUCCESS);
    ASSERT_EQ(BoardObjects(), 1u);
    EXPECT_EQ(host_->Remove(0), STATUS_SUCCESS);   // the checking mode stops the test on a leak
    EXPECT_EQ(BoardObjects(), 0u);
}

// ---------------------------------------------------------------------------------------
// Error state.

TEST_F(DeviceRequestTest, ErrorStateDecidesWhichRequestsGoOn)
{
    struct Case {
        const char* name;
        ULONG state;
        bool registeredFirst;        // the opener registered before the state was set
        ULONG open;                  // status of the open
        ULONG after;                 // initError after the open
        ULONG information;           // status of model information
    };
    // Only the powered-down state can be cleared by an open, and only by one that registers a new
    // process: an already registered process gets success but leaves the state in place. The other
    // two states stop both the open and model information.
    const Case cases[] = {
        {"PoweredDownNewProcessClears", DEVERR_POWERED_DOWN, false, APIERR_SUCCESS, DEVERR_NONE, APIERR_SUCCESS},
        {"PoweredDownRegisteredLeaves", DEVERR_POWERED_DOWN, true, APIERR_SUCCESS, DEVERR_POWERED_DOWN, APIERR_SUCCESS},
        {"NoResources", DEVERR_NO_RESOURCES, false, DEVERR_NO_RESOURCES, DEVERR_NO_RESOURCES, DEVERR_NO_RESOURCES},
        {"NoInterrupt", DEVERR_NO_INTERRUPT, false, DEVERR_NO_INTERRUPT, DEVERR_NO_INTERRUPT, DEVERR_NO_INTERRUPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        {
            Boot(kModel10);
            Client a;
            ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
            if (c.registeredFirst) {
                ASSERT_EQ(a.Open(), APIERR_SUCCESS);
            }
            // Written straight into the extension, with no request under way, after the optional
            // first open; set earlier, the state would have met that open instead.
            Ext()->initError = c.state;
            // Asked before the open, so it meets the state exactly as it was set and not as the
            // open leaves it.
            EXPECT_EQ(a.ModelInfo().status, c.information);
            EXPECT_EQ(a.Open(), c.open);
            EXPECT_EQ(Ext()->initError, c.after);
            // This request answers with the error state itself, hence the same expected value as
            // for initError. In the second case the open reports success, yet this request still
            // reports DEVERR_POWERED_DOWN.
            EXPECT_EQ(a.Dev(IOCTL_DEV_GET_PORT_BASES).status, c.after);
            EXPECT_EQ(a.Dev(IOCTL_DEV_CLOSE).status, APIERR_SUCCESS) << "close does not test the state";
        }
        TearDown();
    }
}

TEST_F(DeviceRequestTest, ResetClearsAnyStateAndRestoresTheModelsDefaults)
{
    Boot(kModel10);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    // Destination 0 has no default route on this model, so a route from 384 and the timeout flag
    // set below are clear marks of changed state that a reset has to remove.
    DEV_REQUEST route{};
    route.ecuDestination = 0;
    route.ecuSource = 384;
    ASSERT_EQ(a.Dev(IOCTL_ECU_SIGNAL, route).status, APIERR_SUCCESS);
    ASSERT_EQ(Model().Route(0), 384);
    Ext()->boardB->convTimedOut = 1;

    // Unlike an open, which clears just the powered-down state, a reset has to clear every one of
    // these.
    for (ULONG state : {DEVERR_NO_RESOURCES, DEVERR_NO_INTERRUPT, DEVERR_REGISTRY_WRITE, DEVERR_POWERED_DOWN}) {
        Ext()->initError = state;
        EXPECT_EQ(a.Reset(), APIERR_SUCCESS) << state;
        EXPECT_EQ(Ext()->initError, DEVERR_NONE) << state;
    }
    // Route 0 goes back to none while route 1 is back at its default of 17: the reset restores the
    // model's programming and does not merely zero the routes.
    EXPECT_EQ(Model().Route(0), 0);
    EXPECT_EQ(Model().Route(1), 17);
    // All bits of the output mask are set except 20 and 21.
    EXPECT_EQ(Model().InterruptMaskRegister(hw::BoardBModel::Output), ~0x300000u);
    EXPECT_EQ(Model().SystemControl(16), 0x400001u);
    EXPECT_EQ(BrdBGetConvTimedOut(Ext()->boardB), 0);
    EXPECT_EQ(Table(), std::vector<ULONG>{a.Id()}) << "reset keeps the process table";
    // An id other than the sender's own is refused for a reset just as for an open or a close;
    // adding 1000 merely gives such an id.
    EXPECT_EQ(a.Reset(a.Id() + 1000), APIERR_PROCESS_TABLE);
}

// ---------------------------------------------------------------------------------------
// Port I/O.

TEST_F(DeviceRequestTest, PortIoReachesOnlyPortsInsideTheAddressedRange)
{
    // The numbers are the range selectors sent in the request; the expected port below is worked
    // out from the matching base.
    enum Range : USHORT { First = 0, Second = 1 };
    struct Case {
        USHORT width;
        USHORT range;
        bool secondPresent;
        USHORT offset;
        bool allowed;
    };
    // Three widths, three range set-ups (first, second, second missing) and four offsets give 36
    // cases, each on a device booted for it alone.
    std::vector<Case> cases;
    for (USHORT width : {1, 2, 4}) {
        for (auto [range, length, present] : {std::tuple{First, kFirstLength, true}, std::tuple{Second, kSecondLength, true},
                                              std::tuple{Second, kSecondLength, false}}) {
            // Limits of the second range, 0x40 bytes long, at width 4: offset 0x3C covers 0x3C to
            // 0x3F and is allowed, while 0x3D would reach 0x40 and is refused. The last valid
            // offset thus depends on the width and not only on the length.
            const USHORT len = static_cast<USHORT>(length);
            cases.push_back({width, range, present, 0, present});                            // inside
            cases.push_back({width, range, present, USHORT(len - width), present});          // its last bytes
            cases.push_back({width, range, present, USHORT(len - width + 1), false});        // one past
            // The largest offset also catches a sum that wraps: 0xFFFF + 2 is 0x10001, which cut
            // to 16 bits gives 1 and would seem to lie inside the range.
            cases.push_back({width, range, present, 0xFFFF, false});                         // far past
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " range " << c.range << " present " << c.secondPresent
                                        << " offset " << c.offset);
        SetUp();
        {
            Boot(kModel10, {.secondRange = c.secondPresent});
            Client a;
            ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
            ASSERT_EQ(a.Open(), APIERR_SUCCESS);
            // Logging starts after the open, whose programming of the board also writes to ports,
            // and the first TakeLog throws away anything already recorded.
            hw::IoSpace::Instance().EnableLog(true);
            hw::IoSpace::Instance().TakeLog();
            DEV_REQUEST write{};
            write.portWidth = c.width;
            write.portRange = c.range;
            write.portOffset = c.offset;
            write.setGet = 0;
            write.portValue = 0x11223344;
            EXPECT_EQ(a.Dev(IOCTL_DEV_PORT_IO, write).status, c.allowed ? APIERR_SUCCESS : APIERR_PORT_REFUSED);
            const auto log = hw::IoSpace::Instance().TakeLog();
            if (c.allowed) {
                // One entry of the full width: an access of 2 or 4 bytes must reach the board as a
                // single access, not split into bytes.
                ASSERT_EQ(log.size(), 1u);
                EXPECT_EQ(log[0].kind, hw::Access::Kind::Write);
                EXPECT_EQ(log[0].width, c.width);
                EXPECT_EQ(log[0].port, (c.range == First ? kFirstBase : kSecondBase) + c.offset);
            } else {
                EXPECT_TRUE(log.empty()) << "a refused access touches no port";
            }
            DEV_REQUEST read = write;
            read.setGet = 1;
            // A marker no narrow read can return: a refused read must leave it as it is, while an
            // allowed read of 1 or 2 bytes must replace all four bytes of it.
            read.portValue = 0xDEADBEEF;
            const DEV_REQUEST answer = a.Dev(IOCTL_DEV_PORT_IO, read);
            EXPECT_EQ(answer.status, c.allowed ? APIERR_SUCCESS : APIERR_PORT_REFUSED);
            if (!c.allowed) {
                EXPECT_EQ(answer.portValue, 0xDEADBEEFu) << "left as sent";
            }
            // The bound is 0x100 for width 1 and 0x10000 for width 2. Width 4 is left out because
            // every value fits, and shifting a 32-bit one by 32 is undefined.
            if (c.allowed && c.width < 4) {
                EXPECT_LT(answer.portValue, 1u << (8 * c.width)) << "zero-extended";
            }
            // The log was emptied after the write, so this counts the read alone.
            EXPECT_EQ(hw::IoSpace::Instance().TakeLog().size(), c.allowed ? 1u : 0u);
            hw::IoSpace::Instance().EnableLog(false);
        }
        TearDown();
    }
}

TEST_F(DeviceRequestTest, PortIoOfAnotherWidthTouchesNothing)
{
    Boot(kModel10);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    DEV_REQUEST request{};
    // A valid width, so the refusal before the first open comes from the missing board object and
    // not from the width.
    request.portWidth = 1;
    EXPECT_EQ(a.Dev(IOCTL_DEV_PORT_IO, request).status, APIERR_NO_BOARD_OBJECT) << "before the first open";
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    // An unknown width is answered with success but does nothing, so a caller cannot tell from the
    // status that no port was touched. Range and offset stay 0, which would be valid for a known
    // width.
    for (USHORT width : {0, 3, 8}) {
        request.portWidth = width;
        EXPECT_EQ(a.Dev(IOCTL_DEV_PORT_IO, request).status, APIERR_SUCCESS);
    }
    EXPECT_TRUE(hw::IoSpace::Instance().TakeLog().empty());
    hw::IoSpace::Instance().EnableLog(false);
}

// ---------------------------------------------------------------------------------------
// Event-controller signal.

// The control filter of a class-B board: the index for all inputs (-1) on every model, indexes
// 0-2 on model 30 only; the values each model's filter takes; the busy test on both halves
// while a unit runs, after the index test. A refused set stores nothing.
TEST_F(DeviceRequestTest, ControlFilterAnswersPerModelIndexAndValue)
{
    constexpr USHORT kAll = 0xFFFF;   // index -1
    // One request with the status expected on each of the two models; 0 is success.
    struct Row {
        const char* what;
        USHORT setGet;
        USHORT target;
        ULONG value;
        ULONG onModel10, onModel30;
    };
    // The order matters, as the get reads what earlier rows stored. Model 10 takes 16000, refuses
    // 100, takes 0 and refuses 2; model 30 refuses 16000 and takes 100, then goes on alike. Both
    // therefore return 0 and not the refused 2. Index 0x8000 is negative as a signed 16-bit number
    // too, but only -1 stands for all inputs. A bad index answers 20340 on a set and 20350 on a
    // get.
    const Row rows[] = {
        {"set all 16000", 0, kAll, 16000, 0, 20341},
        {"set all 100", 0, kAll, 100, 20341, 0},
        {"set all 0", 0, kAll, 0, 0, 0},
        {"set all 2", 0, kAll, 2, 20341, 20341},
        {"get all", 1, kAll, 0, 0, 0},
        {"set index 0", 0, 0, 1, 20340, 0},
        {"get index 1", 1, 1, 0, 20350, 0},
        {"set index 2 50000", 0, 2, 50000, 20340, 0},
        {"set index 3", 0, 3, 0, 20340, 20340},
        {"get index 3", 1, 3, 0, 20350, 20350},
        {"get index 0x8000", 1, 0x8000, 0, 20350, 20350},
    };
    for (const Board& board : {kModel10, kModel30}) {
        SCOPED_TRACE(board.model);
        SetUp();
        {
            Boot(board);
            Client a;
            ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
            ASSERT_EQ(a.Open(), APIERR_SUCCESS);
            ULONG stored = 0;   // what the get of index -1 must return
            for (const Row& row : rows) {
                SCOPED_TRACE(row.what);
                DEV_REQUEST request{};
                request.setGet = row.setGet;
                request.filterTarget = row.target;
                request.filterValue = row.value;
                const DEV_REQUEST reply = a.Dev(IOCTL_DEV_CONTROL_FILTER, request);
                const ULONG expected = board.model == 10 ? row.onModel10 : row.onModel30;
                EXPECT_EQ(reply.status, expected);
                // Follows only the sets of index -1 that are expected to succeed, so a refused set
                // that stored its value anyway shows up at the next get.
                if (expected == 0 && row.setGet == 0 && row.target == kAll) stored = row.value;
                if (expected == 0 && row.setGet == 1 && row.target == kAll) {
                    EXPECT_EQ(reply.filterValue, stored);
                }
            }
            // A running unit makes both halves busy, after the index test.
            BrdBUpdateAoStatus(Ext()->boardB, 0, BRDB_AO_RUNNING);
            // The zeroed block is a set of value 0, which both models accepted above, so only the
            // running unit can be the reason for the busy answer.
            DEV_REQUEST busy{};
            busy.filterTarget = kAll;
            EXPECT_EQ(a.Dev(IOCTL_DEV_CONTROL_FILTER, busy).status, APIERR_BUSY);
            busy.setGet = 1;
            EXPECT_EQ(a.Dev(IOCTL_DEV_CONTROL_FILTER, busy).status, APIERR_BUSY);
            // Index 3 is refused with its own code although the unit still runs, which proves that
            // the index is tested before the busy state.
            busy.filterTarget = 3;
            EXPECT_EQ(a.Dev(IOCTL_DEV_CONTROL_FILTER, busy).status, 20350u);
            BrdBUpdateAoStatus(Ext()->boardB, 1, BRDB_AO_RUNNING);
        }
        TearDown();
    }
}

TEST_F(DeviceRequestTest, EventControllerSignalChecksDestinationSourceAndRule)
{
    // `set` and `get` are the statuses of the two directions for the same destination.
    struct Case {
        USHORT destination;
        USHORT source;
        ULONG set;
        ULONG get;
    };
    // One case for each check, in the order destination, source, rule, and then a valid pair. The
    // refusals of a set count up from APIERR_ECU_BASE, while a get has only the destination to
    // refuse, with base + 10. Source 466 and the pair 3 from 0 therefore fail as a set but succeed
    // as a get.
    const Case cases[] = {
        {216, 0, APIERR_ECU_BASE, APIERR_ECU_BASE + 10},
        {0, 466, APIERR_ECU_BASE + 1, APIERR_SUCCESS},
        {3, 0, APIERR_ECU_BASE + 2, APIERR_SUCCESS},
        {2, 17, APIERR_SUCCESS, APIERR_SUCCESS},
    };
    for (const Board& board : {kModel10, kModel30}) {
        SCOPED_TRACE(board.model);
        SetUp();
        {
            Boot(board);
            Client a;
            ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
            ASSERT_EQ(a.Open(), APIERR_SUCCESS);
            for (const Case& c : cases) {
                DEV_REQUEST request{};
                request.ecuDestination = c.destination;
                request.ecuSource = c.source;
                EXPECT_EQ(a.Dev(IOCTL_ECU_SIGNAL, request).status, c.set) << c.destination << "<-" << c.source;
                // The same block is sent again as a get with a source far above the refused 466,
                // which shows that a get does not test the source it receives.
                request.setGet = 1;
                request.ecuSource = 0xEEEE;
                const DEV_REQUEST got = a.Dev(IOCTL_ECU_SIGNAL, request);
                EXPECT_EQ(got.status, c.get) << c.destination;
            }
            // Destination 2 also routes 1.
            EXPECT_EQ(Model().Route(1), 17);
            // Model 30 starts with destination 2 on 17 but nothing on destination 1, so there the
            // 17 on destination 1 can come only from the set above. Model 10 has both by default.
            EXPECT_EQ(Model().Route(2), 17);
            DEV_REQUEST get{};
            get.setGet = 1;
            get.ecuDestination = 1;
            // Reads the route back through the driver as well, so its answer and the board model's
            // register have to agree.
            EXPECT_EQ(a.Dev(IOCTL_ECU_SIGNAL, get).ecuSource, 17);
        }
        TearDown();
    }
}

TEST_F(DeviceRequestTest, EventControllerFollowUpHandsTriggersToTheControllerAndEnablesPins)
{
    Boot(kModel10);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    // setGet stays 0, so each call is a set; the tests below look at what the driver records
    // beyond the route itself.
    auto set = [&](USHORT d, USHORT s) {
        DEV_REQUEST request{};
        request.ecuDestination = d;
        request.ecuSource = s;
        return a.Dev(IOCTL_ECU_SIGNAL, request).status;
    };
    ASSERT_EQ(set(0, 384), APIERR_SUCCESS);
    // Routing to this destination also changes the analog input's own record of its start trigger,
    // which was not set by any request of its own.
    EXPECT_EQ(Ext()->boardB->ai.aiStartTrigger, 10);
    ASSERT_EQ(set(36, 146), APIERR_SUCCESS);
    EXPECT_EQ(Ext()->boardB->ao.aoClockType, 10);
    // Taken just before the route so that the whole word can be compared: bit 17 may be added, and
    // no other pin's enable may change.
    const ULONG before = Ext()->boardB->dio.signalEnable;
    ASSERT_EQ(set(1, 145), APIERR_SUCCESS);
    EXPECT_EQ(Ext()->boardB->dio.signalEnable, before | (1u << 17));
    ASSERT_EQ(set(104, 4), APIERR_SUCCESS);
    // Only bit 8 is tested; the other output bits may have any value.
    EXPECT_EQ(Ext()->boardB->dio.extOutput & 0x100u, 0x100u);
}

TEST_F(DeviceRequestTest, EventControllerSignalIsNotOfferedByCommandAndModularBoards)
{
    for (const Board& board : {kModel11, kModel12000}) {
        SCOPED_TRACE(board.model);
        SetUp();
        {
            Boot(board);
            Client a;
            ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
            // One zeroed block serves both phases. The missing object is reported before the model
            // is looked at, so the same request gives APIERR_NO_BOARD_OBJECT before the open and
            // APIERR_NOT_SUPPORTED after it, for set and get alike.
            DEV_REQUEST request{};
            EXPECT_EQ(a.Dev(IOCTL_ECU_SIGNAL, request).status, APIERR_NO_BOARD_OBJECT) << "before the first open";
            ASSERT_EQ(a.Open(), APIERR_SUCCESS);
            EXPECT_EQ(a.Dev(IOCTL_ECU_SIGNAL, request).status, APIERR_NOT_SUPPORTED);
            request.setGet = 1;
            EXPECT_EQ(a.Dev(IOCTL_ECU_SIGNAL, request).status, APIERR_NOT_SUPPORTED);
        }
        TearDown();
    }
}

// ---------------------------------------------------------------------------------------
// Information.

TEST_F(DeviceRequestTest, IdentificationDwordPerDialectReturnsFourBytes)
{
    // `onBoard` is the raw value planted in the board model, `expected` what the driver hands to
    // the caller.
    struct Case {
        Board board;
        uint32_t onBoard;
        ULONG expected;
    };
    // Models 10 and 11 pass the dword on unchanged. Model 30 gives it shifted right by one bit,
    // 0x2468 becoming 0x1234, and model 12000 gives 0 whatever the board holds.
    const Case cases[] = {{kModel10, 0x80001234, 0x80001234}, {kModel11, 0x00560078, 0x00560078}, {kModel30, 0x2468, 0x1234},
                          {kModel12000, 0x1234, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board.model);
        SetUp();
        {
            Boot(c.board);
            Model().SetBoardInfo(c.onBoard);
            Client a;
            ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
            ULONG_PTR returned = 0;
            // IdRegister fills the block with 0xA5A5A5A5 first, so the 0 expected of model 12000
            // must really have been written by the driver.
            EXPECT_EQ(a.IdRegister(&returned), c.expected);
            EXPECT_EQ(returned, 4u);
            EXPECT_EQ(Table(), std::vector<ULONG>{}) << "no open needed";
        }
        TearDown();
    }
}

TEST_F(DeviceRequestTest, ModelInformationIsRefusedOnModularUnits)
{
    Boot(kModel12000);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    // The block goes out with status 0xFFFFFFFF, so this code is the driver's own answer and not a
    // value left from the request.
    EXPECT_EQ(a.ModelInfo().status, APIERR_NOT_SUPPORTED);
}

TEST_F(DeviceRequestTest, RevisionTextOfModel30StaysInsideTheBlock)
{
    Boot(kModel30);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    // With its terminator this text takes 12 bytes, more than the text field holds by itself, so
    // it is the worst case for writing over the fields behind.
    Model().SetHwVersion(0x80000000);   // the longest decimal text: "-2147483648"
    DEV_REQUEST request{};
    // The pattern and the 0x77 below mark the fields behind the text; whichever of them changed
    // would show how far the text ran.
    std::memset(request.reserved1, 0x5A, sizeof request.reserved1);
    request.pciByteValue = 0x77;
    const DEV_REQUEST answer = a.Dev(IOCTL_DEV_GET_REVISION, request);
    EXPECT_EQ(answer.status, APIERR_SUCCESS);
    // Read as a plain C string, since the end of the text lies beyond the array's own bound.
    EXPECT_STREQ(reinterpret_cast<const char*>(answer.revisionText), "-2147483648");
    EXPECT_EQ(answer.pciByteValue, 0x77u) << "the text runs on into the selector only";
    EXPECT_EQ(answer.reserved1[0], 0x5A);

    Model().SetHwVersion(258);
    // Sent with a zeroed block, so nothing of the longer text before can show behind the three
    // digits.
    EXPECT_STREQ(a.Dev(IOCTL_DEV_GET_REVISION).revisionText, "258");
}

TEST_F(DeviceRequestTest, RevisionOfOtherBoardsIsTheBoardIdAndPciBytesBySelector)
{
    Boot(kModel10);
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    // The text is the PCI configuration byte at 0x41, which Boot sets to 0x2C, printed as
    // lower-case hex without a prefix.
    EXPECT_STREQ(a.Dev(IOCTL_DEV_GET_REVISION).revisionText, "2c");
    struct Case {
        USHORT selector;
        ULONG status;
        ULONG value;
    };
    // Selector 0 reads the configuration byte at 0x42 and selector 1 the one at 0x44, which Boot
    // fills with their own offsets. Selector 2 is refused and leaves the 9 that was sent.
    for (const Case& c : {Case{0, APIERR_SUCCESS, 0x42}, Case{1, APIERR_SUCCESS, 0x44}, Case{2, APIERR_DEVICE_REVISION, 9}}) {
        DEV_REQUEST request{};
        request.pciByteSelector = c.selector;
        request.pciByteValue = 9;
        const DEV_REQUEST answer = a.Dev(IOCTL_DEV_GET_PCI_CONFIG_BYTE, request);
        EXPECT_EQ(answer.status, c.status) << c.selector;
        EXPECT_EQ(answer.pciByteValue, c.value) << c.selector;
    }
    // Up to here no process has opened the device, so revision and PCI bytes are served without a
    // registration.
    ASSERT_EQ(a.Open(), APIERR_SUCCESS);
    const DEV_REQUEST bases = a.Dev(IOCTL_DEV_GET_PORT_BASES);
    EXPECT_EQ(bases.ioBase0, kFirstBase);
    EXPECT_EQ(bases.ioBase1, kSecondBase);
    EXPECT_EQ(a.Dev(IOCTL_DEV_CHECK_IDLE).status, APIERR_SUCCESS);
}

// ---------------------------------------------------------------------------------------
// Devices without a class-B object (class-A devices: ClassADeviceRequestTest.cpp).

TEST_F(DeviceRequestTest, ClassBDeviceWithoutPortsNeverReachesPortZero)
{
    // With both ranges left out the device has no port to address, which the length of 0 confirms
    // before anything is sent.
    Boot(kModel10, {.secondRange = false, .firstRange = false});
    ASSERT_EQ(Ext()->portLength0, 0u);
    Ext()->initError = DEVERR_NO_RESOURCES;   // as a start without resource lists leaves it
    Client a;
    ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    EXPECT_EQ(a.Open(), DEVERR_NO_RESOURCES);
    // The reset reports the missing board object but still clears the error state, so its status
    // says nothing about whether the state changed.
    EXPECT_EQ(a.Reset(), APIERR_NO_BOARD_OBJECT);
    EXPECT_EQ(Ext()->initError, DEVERR_NONE) << "reset clears any state";
    // The stored state is DEVERR_NONE by now, so this refusal comes from the missing ports
    // themselves, though it carries the same code as the first.
    EXPECT_EQ(a.Open(), DEVERR_NO_RESOURCES) << "but no object is made for a board without ports";
    EXPECT_EQ(a.ModelInfo().status, DEVERR_NO_RESOURCES);
    // The reply is 0 and not the marker IdRegister puts in, so the driver answers this request
    // too, without reading a port.
    EXPECT_EQ(a.IdRegister(), 0u);
    EXPECT_EQ(BoardObjects(), 0u);
    EXPECT_EQ(Table(), std::vector<ULONG>{});
    // Covers every request since the log was cleared: open, reset, information and identification
    // alike must have stopped before any port access.
    EXPECT_TRUE(hw::IoSpace::Instance().TakeLog().empty());
    hw::IoSpace::Instance().EnableLog(false);
}

}  // namespace
}  // namespace devreq_test

namespace devreq_test {
namespace {

// ---------------------------------------------------------------------------------------
// Every code of the family with buffers that do not fit, from both caller layouts.

struct CodeSize {
    ULONG code;
    // The exact block size. One byte fewer is refused, and it is also the byte count that goes
    // back when the caller offers more.
    ULONG bytes;
};
// The size column has to follow the block each code really uses; a wrong one would move both the
// limit for short buffers and the guard bytes behind the reply.
const CodeSize kCodes[] = {
    {IOCTL_DEV_OPEN, sizeof(DEV_REQUEST)},         {IOCTL_DEV_CLOSE, sizeof(DEV_REQUEST)},
    {IOCTL_DEV_CHECK_IDLE, sizeof(DEV_REQUEST)},   {IOCTL_DEV_RESET_DEVICE, sizeof(DEV_REQUEST)},
    {IOCTL_DEV_PORT_IO, sizeof(DEV_REQUEST)},      {IOCTL_DEV_CONTROL_FILTER, sizeof(DEV_REQUEST)},
    {IOCTL_ECU_SIGNAL, sizeof(DEV_REQUEST)},       {IOCTL_DEV_GET_PORT_BASES, sizeof(DEV_REQUEST)},
    {IOCTL_DEV_GET_REVISION, sizeof(DEV_REQUEST)}, {IOCTL_DEV_GET_PCI_CONFIG_BYTE, sizeof(DEV_REQUEST)},
    {IOCTL_DEV_CHECK_OWNER, sizeof(PROCESS_REQUEST)}, {IOCTL_DEV_RESET_PROCESS, sizeof(PROCESS_REQUEST)},
    {IOCTL_DEV_GET_MODEL_INFO, sizeof(MODEL_INFO_REQUEST)}, {IOCTL_DEV_GET_ID_REGISTER, ID_REGISTER_REPLY_SIZE},
};

// Goes through each code with empty, short, unreachable and oversized buffers, once for a 64-bit
// and once for a 32-bit process. The device is open throughout, so an oversized request reaches
// its handler.
TEST_F(DeviceRequestTest, BuffersThatDoNotFitGetAClearStatusAndNothingIsWrittenOutside)
{
    Boot(kModel10);
    for (bool is32 : {false, true}) {
        Client a(is32);
        ASSERT_EQ(a.Connect(), STATUS_SUCCESS);
        ASSERT_EQ(a.Open(), APIERR_SUCCESS);
        constexpr ULONG kGuard = 64;
        // Must hold the largest block of the list plus the guard bytes; a larger block added to
        // the list needs more room here.
        auto* memory = static_cast<unsigned char*>(a.App().Alloc(512));
        void* unreadable = a.App().Alloc(256, kernel::Protection::None);
        for (const CodeSize& c : kCodes) {
            SCOPED_TRACE(testing::Message() << std::hex << c.code << (is32 ? " 32-bit" : " 64-bit"));
            // Empty and one byte short: refused before any handler runs.
            EXPECT_EQ(a.App().Control(a.Handle(), c.code, nullptr, 0, nullptr, 0), STATUS_BUFFER_TOO_SMALL);
            // The pattern lets the check after the call notice a refused request that still wrote
            // its status to the start of the block.
            std::memset(memory, 0xCC, 512);
            EXPECT_EQ(a.App().Control(a.Handle(), c.code, memory, c.bytes - 1, memory, c.bytes - 1), STATUS_BUFFER_TOO_SMALL);
            EXPECT_EQ(memory[0], 0xCC);
            // Bad addresses: refused by the I/O manager, the driver never sees them.
            EXPECT_EQ(a.App().Control(a.Handle(), c.code, unreadable, c.bytes, unreadable, c.bytes), STATUS_ACCESS_VIOLATION);
            // Here only the input address is bad and the output is valid, so the refusal cannot
            // come from the output side as it could in the call before.
            EXPECT_EQ(a.App().Control(a.Handle(), c.code, reinterpret_cast<void*>(0x10), c.bytes, memory, c.bytes),
                      STATUS_ACCESS_VIOLATION);
            // Oversized: served; only the reply comes back, the bytes behind it stay.
            std::memset(memory, 0, c.bytes);
            // Everything behind the block gets a pattern while the block itself is zero. A zeroed
            // port request has width 0 and so touches no port.
            std::memset(memory + c.bytes, 0xCC, kGuard);
            // These three act on the process named in the block, and a zeroed one would not name
            // the sender. In PROCESS_REQUEST the id follows the status, hence offset 4.
            if (c.code == IOCTL_DEV_CLOSE || c.code == IOCTL_DEV_RESET_PROCESS || c.code == IOCTL_DEV_CHECK_OWNER) {
                const ULONG id = a.Id();
                std::memcpy(memory + (c.bytes == sizeof(DEV_REQUEST) ? offsetof(DEV_REQUEST, processId) : 4), &id, 4);
            }
            ULONG_PTR returned = 0;
            EXPECT_EQ(a.App().Control(a.Handle(), c.code, memory, c.bytes + kGuard, memory, c.bytes + kGuard, &returned),
                      STATUS_SUCCESS);
            // The returned count is the block's size and not the larger size offered, so the I/O
            // manager copies nothing over the guard bytes.
            EXPECT_EQ(returned, c.bytes);
            for (ULONG i = 0; i < kGuard; ++i) ASSERT_EQ(memory[c.bytes + i], 0xCC) << "byte " << i << " behind the block";
            // With the sender's own id the close really took effect and ended the device's use, so
            // it is opened again for the codes that follow.
            if (c.code == IOCTL_DEV_CLOSE) {
                ASSERT_EQ(a.Open(), APIERR_SUCCESS);
            }
        }
        // Closes before the next layout's process connects, so both rounds start from an unused
        // device.
        EXPECT_EQ(a.Close(), APIERR_SUCCESS);
    }
}

}  // namespace
}  // namespace devreq_test
