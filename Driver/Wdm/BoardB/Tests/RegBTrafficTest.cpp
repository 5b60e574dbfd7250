// Register traffic of the class-B register layer: for each dialect, representative accesses
// against the exact port sequence they must produce, and the model codes a routine must leave
// alone.
#include "BoardBFixture.h"

#include <algorithm>
#include <functional>
#include <string>

namespace regbtest {
namespace {

// One model stands for each dialect in most rows: 10 is direct and 11 is command. The word dialect
// needs two, because the modular models carry either analog input (12000) or analog output
// (12100), and a routine for the other unit would touch no port.
constexpr USHORT kDirect = 10;
constexpr USHORT kCommand = 11;
constexpr USHORT kWordAi = 12000;
constexpr USHORT kWordAo = 12100;

// Static storage is required because the array's address is passed as a template argument of Call.
// The largest count any row asks for is 4, so a row with a larger count needs a larger array.
ULONG g_words[4];   // where the string reads of the table land

struct TrafficCase {
    std::string name;
    USHORT model;
    // Receives the model at run time, while the routine and its other arguments are fixed in the
    // Call instantiation.
    std::function<void(USHORT model)> call;
    // The complete sequence in order; an empty list means the routine must touch no port.
    std::vector<Io> expected;
};

// Without this a failing case would be printed as the raw bytes of the struct.
void PrintTo(const TrafficCase& c, std::ostream* os) { *os << c.name; }

// Shorthands for the calls, so that the table reads as routine -> traffic.
template <auto Routine, auto... Args>
void Call(USHORT model)
{
    (void)Routine(model, kBase, Args...);
}

// The rows show three ways to address a unit. Direct models give each unit its own command
// register with data in the next dword: AI command 3 with 39 writes 3 to 8, then 39 to 12. Command
// models share ports 48 and 52 and carry the unit number in the top four bits, giving 0x10000003.
// Word models do the same in 16 bits, giving 0x1003, and split a 32-bit value low half first:
// 0x12345678 becomes 0x5678 at 52 and 0x1234 at 54. System commands carry no unit number and use
// port 128 on direct models, 56 on the others.
const std::vector<TrafficCase>& Cases()
{
    // Some command codes send no data even though the caller passes a value: memory commands 7 and
    // 8, and system commands 1, 2, 5, 6, 7 and 8, write the command alone. Interrupt status on
    // command and word models is indirect: the unit number goes to port 56 first, then port 60 is
    // read or written, so reversing the two would address whichever unit was selected before.
    // Direct models have a separate port for each status and need no selection. The vector is
    // built on the first call and then shared.
    static const std::vector<TrafficCase> cases = {
        // Unit control.
        {"ResetAi_Direct", kDirect, Call<RegBResetAi>, {W(4, 8, 0)}},
        {"StartAi_Command", kCommand, Call<RegBStartAi>, {W(4, 48, 0x10000001)}},
        {"StopAi_Word", kWordAi, Call<RegBStopAi>, {W(2, 48, 0x1002)}},
        {"StartAo_Direct", 20, Call<RegBStartAo>, {W(4, 24, 1)}},
        {"StopAo_Command", 505, Call<RegBStopAo>, {W(4, 48, 0x20000002)}},
        {"ResetAo_Word", kWordAo, Call<RegBResetAo>, {W(2, 48, 0x2000)}},
        {"ResetSignal_Direct", kDirect, Call<RegBResetSignalUnit>, {W(4, 40, 0)}},
        {"ResetSignal_Command", kCommand, Call<RegBResetSignalUnit>, {W(4, 48, 0x30000000)}},
        {"ResetSignal_Word", kWordAi, Call<RegBResetSignalUnit>, {}},
        {"ResetOutput_Direct", 4000, Call<RegBResetOutputUnit>, {W(4, 56, 0)}},
        {"ResetOutput_Command", 38, Call<RegBResetOutputUnit>, {W(4, 48, 0x40000000)}},
        {"ResetMemory_Direct", kDirect, Call<RegBResetMemory>, {W(4, 88, 0)}},
        {"ResetMemory_Command", kCommand, Call<RegBResetMemory>, {W(4, 48, 0x60000000)}},
        {"ResetMemory_Word", kWordAo, Call<RegBResetMemory>, {W(2, 48, 0x6000)}},
        {"ClearSystem_Direct", kDirect, Call<RegBClearSystemCommand>, {W(4, 128, 0)}},
        {"ClearSystem_Command", kCommand, Call<RegBClearSystemCommand>, {W(4, 56, 0)}},
        {"ClearSystem_Word", kWordAi, Call<RegBClearSystemCommand>, {W(2, 56, 0)}},

        // Unit commands with data.
        {"AiCommand_Direct", kDirect, Call<RegBWriteAiCommand, 3u, 39u>, {W(4, 8, 3), W(4, 12, 39)}},
        {"AiCommand_Command", kCommand, Call<RegBWriteAiCommand, 3u, 39u>, {W(4, 48, 0x10000003), W(4, 52, 39)}},
        {"AiCommand_WordSplitsValue", kWordAi, Call<RegBWriteAiCommand, 3u, 0x12345678u>,
         {W(2, 48, 0x1003), W(2, 52, 0x5678), W(2, 54, 0x1234)}},
        {"AiCommand2_Direct", kDirect, Call<RegBWriteAiCommand2, 6u, USHORT(2), USHORT(7)>, {W(4, 8, 6), W(2, 12, 2), W(2, 14, 7)}},
        {"AiCommand2_Command", 30, Call<RegBWriteAiCommand2, 8u, USHORT(3), USHORT(5)>,
         {W(4, 48, 0x10000008), W(2, 52, 3), W(2, 54, 5)}},
        {"AoCommand_Direct", 21, Call<RegBWriteAoCommand, 9u, 999u>, {W(4, 24, 9), W(4, 28, 999)}},
        {"AoCommand_Word", kWordAo, Call<RegBWriteAoCommand, 11u, 0x80000000u>,
         {W(2, 48, 0x200B), W(2, 52, 0), W(2, 54, 0x8000)}},
        {"AoCommand2_Command", 507, Call<RegBWriteAoCommand2, 32u, USHORT(27), USHORT(128)>,
         {W(4, 48, 0x20000020), W(2, 52, 27), W(2, 54, 128)}},
        {"CounterCommand2_Direct", kDirect, Call<RegBWriteCounterCommand2, 3u, 1u, 39u>, {W(4, 72, 3), W(4, 76, 1), W(4, 76, 39)}},
        {"CounterCommand2_Command", kCommand, Call<RegBWriteCounterCommand2, 5u, 0u, 7u>,
         {W(4, 48, 0x50000005), W(4, 52, 0), W(4, 52, 7)}},
        {"CounterCommand_Model38Untouched", 38, Call<RegBWriteCounterCommand, 1u, 1u>, {}},
        {"CounterCommand_WordUntouched", kWordAi, Call<RegBWriteCounterCommand, 1u, 1u>, {}},
        {"SignalCommand_Direct", kDirect, Call<RegBWriteSignalCommand, 2u, USHORT(1), USHORT(3)>, {W(4, 40, 2), W(2, 44, 1), W(2, 46, 3)}},
        {"OutputCommand_Command", kCommand, Call<RegBWriteOutputCommand, 1u, USHORT(4), USHORT(2)>,
         {W(4, 48, 0x40000001), W(2, 52, 4), W(2, 54, 2)}},
        {"MemoryCommand7_CommandOnly", kCommand, Call<RegBWriteMemoryCommand, 7u, 5u>, {W(4, 48, 0x60000007)}},
        {"MemoryCommand8_DirectOnly", kDirect, Call<RegBWriteMemoryCommand, 8u, 5u>, {W(4, 88, 8)}},
        {"MemoryCommand9_WithData", kCommand, Call<RegBWriteMemoryCommand, 9u, 1u>, {W(4, 48, 0x60000009), W(4, 52, 1)}},
        {"MemoryCommand_Word", kWordAi, Call<RegBWriteMemoryCommand, 17u, 0x10002u>,
         {W(2, 48, 0x6011), W(2, 52, 2), W(2, 54, 1)}},
        {"MemoryCommand2_Direct", kDirect, Call<RegBWriteMemoryCommand2, 17u, 1u, 99u>, {W(4, 88, 17), W(4, 92, 1), W(4, 92, 99)}},
        {"MemoryCommand2_Word", kWordAo, Call<RegBWriteMemoryCommand2, 33u, 0x10001u, 0x20002u>,
         {W(2, 48, 0x6021), W(2, 52, 1), W(2, 54, 1), W(2, 52, 2), W(2, 54, 2)}},
        {"MemoryCommand2W_Direct", 20, Call<RegBWriteMemoryCommand2W, 32u, USHORT(1), USHORT(4)>, {W(4, 88, 32), W(2, 92, 1), W(2, 94, 4)}},
        {"MemoryCommand2W_Command", kCommand, Call<RegBWriteMemoryCommand2W, 16u, USHORT(0), USHORT(1)>,
         {W(4, 48, 0x60000010), W(2, 52, 0), W(2, 54, 1)}},
        {"SystemCommand3_WithData", kCommand, Call<RegBWriteSystemCommand, 3u, 0x01800000u>, {W(4, 56, 3), W(4, 60, 0x01800000)}},
        {"SystemCommand0_WithData", kDirect, Call<RegBWriteSystemCommand, 0u, 7u>, {W(4, 128, 0), W(4, 132, 7)}},
        {"SystemCommand5_CommandOnly", kCommand, Call<RegBWriteSystemCommand, 5u, 7u>, {W(4, 56, 5)}},
        {"SystemCommand1_WordCommandOnly", kWordAi, Call<RegBWriteSystemCommand, 1u, 7u>, {W(2, 56, 1)}},
        {"SystemCommand16_Word", kWordAo, Call<RegBWriteSystemCommand, 16u, 0x10001u>, {W(2, 56, 16), W(2, 60, 1), W(2, 62, 1)}},
        {"SystemCommand2_DirectCommandOnly", kDirect, Call<RegBWriteSystemCommand, 2u, 7u>, {W(4, 128, 2)}},
        {"SystemCommand6_CommandOnly", kCommand, Call<RegBWriteSystemCommand, 6u, 7u>, {W(4, 56, 6)}},
        {"SystemCommand7_CommandOnly", kCommand, Call<RegBWriteSystemCommand, 7u, 7u>, {W(4, 56, 7)}},
        {"SystemCommand8_WordCommandOnly", kWordAi, Call<RegBWriteSystemCommand, 8u, 7u>, {W(2, 56, 8)}},
        {"SystemCommand4_WithData", kCommand, Call<RegBWriteSystemCommand, 4u, 7u>, {W(4, 56, 4), W(4, 60, 7)}},
        {"SystemCommand17_Direct", 4000, Call<RegBWriteSystemCommand, 17u, 0x800001u>, {W(4, 128, 17), W(4, 132, 0x800001)}},
        {"SystemCommand2_Direct", kDirect, Call<RegBWriteSystemCommand2, 3u, USHORT(0), USHORT(384)>,
         {W(4, 128, 3), W(2, 132, 0), W(2, 134, 384)}},
        {"SystemCommand2_Command", kCommand, Call<RegBWriteSystemCommand2, 3u, USHORT(4), USHORT(66)>,
         {W(4, 56, 3), W(2, 60, 4), W(2, 62, 66)}},

        // Reads by index.
        {"ReadCounter_Direct", kDirect, Call<RegBReadCounter, 5u, 1u>, {W(4, 72, 5), W(4, 76, 1), R(4, 76)}},
        {"ReadCounter_Command", kCommand, Call<RegBReadCounter, 5u, 0u>, {W(4, 48, 0x50000005), W(4, 52, 0), R(4, 52)}},
        {"ReadCounter_Model38Untouched", 38, Call<RegBReadCounter, 5u, 0u>, {}},
        {"ReadMemory_Direct", kDirect, Call<RegBReadMemory, 3u>, {W(4, 88, 3), R(4, 92)}},
        {"ReadMemory_Command", kCommand, Call<RegBReadMemory, 11u>, {W(4, 48, 0x6000000B), R(4, 52)}},
        {"ReadMemory_Word", kWordAi, Call<RegBReadMemory, 11u>, {W(2, 48, 0x600B), R(2, 52)}},

        // Status and interrupt registers.
        {"AiStatus_Direct", kDirect, Call<RegBReadAiStatus>, {R(4, 4)}},
        {"AiStatus_Word", kWordAi, Call<RegBReadAiStatus>, {R(2, 20)}},
        {"AoStatus_Command", kCommand, Call<RegBReadAoStatus>, {R(4, 12)}},
        {"AoStatus_Direct", kDirect, Call<RegBReadAoStatus>, {R(4, 20)}},
        {"AoStatus_Word", kWordAo, Call<RegBReadAoStatus>, {R(2, 28)}},
        {"CounterRun_Direct", kDirect, Call<RegBReadCounterRunStatus>, {R(4, 68)}},
        {"CounterRun_Command", kCommand, Call<RegBReadCounterRunStatus>, {R(4, 36)}},
        {"BoardIntStatus_DirectUntouched", kDirect, Call<RegBReadBoardIntStatus>, {}},
        {"BoardIntStatus_Command", kCommand, Call<RegBReadBoardIntStatus>, {R(4, 44)}},
        {"BoardIntStatus_Word", kWordAi, Call<RegBReadBoardIntStatus>, {R(2, 44)}},
        {"IntGroup_Direct", kDirect, Call<RegBReadIntGroupStatus>, {R(2, 136)}},
        {"IntGroup_Command", kCommand, Call<RegBReadIntGroupStatus>, {R(2, 56)}},
        {"IntGroup_Word", kWordAo, Call<RegBReadIntGroupStatus>, {R(2, 56)}},
        {"AiIntStatus_Direct", kDirect, Call<RegBReadAiIntStatus>, {R(4, 164)}},
        {"AiIntStatus_Command", kCommand, Call<RegBReadAiIntStatus>, {W(4, 56, 0x10000000), R(4, 60)}},
        {"AiIntStatus_Word", kWordAi, Call<RegBReadAiIntStatus>, {W(2, 56, 0x1000), R(2, 60)}},
        {"AoIntAck_Direct", kDirect, Call<RegBWriteAoIntStatus, 0xFFFFFFFFu>, {W(4, 160, 0xFFFFFFFF)}},
        {"AoIntAck_Command", 13, Call<RegBWriteAoIntStatus, 2u>, {W(4, 56, 0x20000000), W(4, 60, 2)}},
        {"MemoryIntAck_Word", kWordAo, Call<RegBWriteMemoryIntStatus, 0xFFFFu>, {W(2, 56, 0x6000), W(2, 60, 0xFFFF)}},
        {"SignalInt_Direct", kDirect, Call<RegBReadSignalIntStatus>, {R(4, 156)}},
        {"SignalInt_WordUntouched", kWordAi, Call<RegBReadSignalIntStatus>, {}},
        {"OutputInt_Command", kCommand, Call<RegBWriteOutputIntStatus, 0x300000u>, {W(4, 56, 0x40000000), W(4, 60, 0x300000)}},
        {"CounterInt_Direct", kDirect, Call<RegBReadCounterIntStatus>, {R(4, 148)}},
        {"CounterInt_Model38Untouched", 38, Call<RegBReadCounterIntStatus>, {}},
        {"MemoryInt_Direct", kDirect, Call<RegBReadMemoryIntStatus>, {R(4, 144)}},
        {"ExtInt_Model30", 30, Call<RegBReadExtIntStatus>, {W(4, 56, 0x70000000), R(4, 60)}},
        {"ExtInt_Model29Untouched", 29, Call<RegBReadExtIntStatus>, {}},
        {"ExtIntAck_Direct", kDirect, Call<RegBWriteExtIntStatus, 0x10000u>, {W(4, 192, 0x10000)}},
        {"AuxInt_Direct", kDirect, Call<RegBReadAuxIntStatus>, {R(4, 140)}},
        {"AuxMask_Direct", kDirect, Call<RegBWriteAuxMask, 0xFFFFFFF0u>, {W(4, 140, 0xFFFFFFF0)}},
        {"AuxInt_CommandUntouched", kCommand, Call<RegBReadAuxIntStatus>, {}},

        // Data ports and lines.
        {"AiData_Direct", kDirect, Call<RegBReadAiData>, {R(2, 0)}},
        {"AiData_Command", kCommand, Call<RegBReadAiData>, {R(2, 0)}},
        {"AiData_Word", kWordAi, Call<RegBReadAiData>, {R(2, 16)}},
        {"AiDataString_Direct", kDirect, Call<RegBReadAiDataString, 3u, g_words>, {R(2, 0), R(2, 0), R(2, 0)}},
        {"AiDataString_Word", kWordAi, Call<RegBReadAiDataString, 2u, g_words>, {R(2, 16), R(2, 16)}},
        {"AiDataString_Empty", kCommand, Call<RegBReadAiDataString, 0u, g_words>, {}},
        {"AoData_Direct", kDirect, Call<RegBWriteAoData, USHORT(0x1234)>, {W(2, 16, 0x1234)}},
        {"AoData_Command", 509, Call<RegBWriteAoData, USHORT(0x1234)>, {W(2, 8, 0x1234)}},
        {"AoData_Word", 12101, Call<RegBWriteAoData, USHORT(0x1234)>, {W(2, 24, 0x1234)}},
        {"Di_Direct", kDirect, Call<RegBReadDi>, {R(4, 32)}},
        {"Di_Command", kCommand, Call<RegBReadDi>, {R(4, 16)}},
        {"Di_WordUntouched", kWordAi, Call<RegBReadDi>, {}},
        {"Do_Direct", kDirect, Call<RegBWriteDo, 0x5Au>, {W(4, 48, 0x5A)}},
        {"Do_Command", kCommand, Call<RegBWriteDo, 0x5Au>, {W(4, 24, 0x5A)}},
        {"SignalEnable_Direct", kDirect, Call<RegBWriteSignalEnable, 0xFFFFFF00u>, {W(4, 36, 0xFFFFFF00)}},
        {"SignalEnable_Command", kCommand, Call<RegBWriteSignalEnable, 0xFFFFFF00u>, {W(4, 20, 0xFFFFFF00)}},
        {"ExtOutput_DirectOnce", kDirect, Call<RegBWriteExtOutput, 0xFFC0FF00u>, {W(4, 52, 0xFFC0FF00)}},
        {"ExtOutput_CommandTwice", kCommand, Call<RegBWriteExtOutput, 0xFFC0FF00u>,
         {W(4, 28, 0xFFC0FF00), W(4, 28, 0xFFC0FF00)}},

        // Models outside a routine's set touch no port.
        {"AoOnAiOnlyModel", 12, Call<RegBStartAo>, {}},
        {"AiOnAoOnlyModel", 505, Call<RegBStartAi>, {}},
        {"AiOnModularAoUnit", kWordAo, Call<RegBReadAiData>, {}},
        {"AiStringOnModularAoUnit", kWordAo, Call<RegBReadAiDataString, 4u, g_words>, {}},
        {"ClassAModel", 0, Call<RegBStartAi>, {}},
        {"ClassAModelRead", 1000, Call<RegBReadIntGroupStatus>, {}},
        {"DemoDevice", 10000, Call<RegBWriteSystemCommand, 3u, 1u>, {}},
    };
    return cases;
}

// Joins the board fixture with the table row, so each row runs as its own test on its own board.
class RegBTrafficTest : public BoardBTest, public ::testing::WithParamInterface<TrafficCase> {};

// Installs a board for the row's model, makes the single call and compares everything the board
// logged. Return values are dropped by Call, so results of readers have to be checked in the tests
// further down.
TEST_P(RegBTrafficTest, ProducesThePrescribedPortSequence)
{
    const TrafficCase& c = GetParam();
    // MakeBoardB yields nothing for codes such as 0, 1000 or 10000, so there is no matching board
    // to install for them.
    if (hw::MakeBoardB(c.model)) {
        Use(c.model);
    } else {
        Use(kDirect);   // not a class-B model: any board catches stray accesses
    }
    // The routine still gets the row's own code even when a model 10 board is installed; passing
    // kDirect here would defeat the rows that expect silence.
    c.call(c.model);
    // Width, offset, value and order must all match, so an extra, missing or swapped access fails
    // the row.
    EXPECT_EQ(Traffic(), c.expected);
}

// The row name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dialects, RegBTrafficTest, ::testing::ValuesIn(Cases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A reader for a model outside its set answers 0 without touching the board.
TEST_F(BoardBTest, ReadersOutsideTheirSetReturnZero)
{
    // The lines are set to a nonzero value so that a reader that wrongly reached them would not
    // return 0 by chance.
    Use(12).SetDigitalInput(0xFF);
    EXPECT_EQ(RegBReadAoStatus(12, kBase), 0u);
    // From here the codes differ from the installed model 12. The routines decide by the code they
    // are given, not by the board present, so a wrong decision would leave traffic on this board.
    EXPECT_EQ(RegBReadCounter(38, kBase, 5, 0), 0u);
    EXPECT_EQ(RegBReadBoardIntStatus(kDirect, kBase), 0u);
    EXPECT_EQ(RegBReadDi(kWordAi, kBase), 0u);
    EXPECT_EQ(RegBReadExtIntStatus(29, kBase), 0u);
    EXPECT_EQ(RegBReadAiStatus(1000, kBase), 0u);
    // Must stay ahead of the next call, which does reach the board.
    EXPECT_TRUE(Traffic().empty());
    EXPECT_EQ(RegBReadDi(12, kBase), 0xFFu);   // the board itself answers for its own model
}

// Each model code reaches exactly the units of its sets: analog input, analog output, the
// counter/timer unit, the extra status unit, the lines and the auxiliary register.
TEST_F(BoardBTest, EveryModelReachesExactlyTheUnitsOfItsSets)
{
    // The sets are written out by hand instead of being derived from the driver, so that a change
    // to the driver's own sets shows up as a failure. A model with both units, such as 10 or 13,
    // appears in both lists.
    const std::vector<USHORT> ai = {10, 20, 21, 4000, 11, 12, 13, 14, 15, 22, 23, 26, 27, 28, 29, 30, 35, 36, 37, 38, 4001, 12000, 12001};
    const std::vector<USHORT> ao = {10, 20, 21, 4000, 11, 13, 22, 26, 27, 35, 38, 505, 506, 507, 508, 509, 510, 511, 512, 4001, 12100, 12101};
    // Every model of the two lists above except 38 and the four modular ones.
    const std::vector<USHORT> counter = {10, 20, 21, 4000, 11, 12, 13, 14, 15, 22, 23, 26, 27, 28, 29, 30, 35, 36, 37,
                                         505, 506, 507, 508, 509, 510, 511, 512, 4001};
    // The direct models plus 30, which is the only command model here with this unit; 29 beside it
    // has none.
    const std::vector<USHORT> ext = {10, 20, 21, 4000, 30};
    // Exactly the direct models.
    const std::vector<USHORT> aux = {10, 20, 21, 4000};
    auto in = [](const std::vector<USHORT>& set, USHORT model) { return std::find(set.begin(), set.end(), model) != set.end(); };
    struct Probe {
        const char* unit;
        // Points at one of the local lists, which therefore have to outlive the probes.
        const std::vector<USHORT>* set;   // nullptr: every model but the modular units
        std::function<void(USHORT)> call;
    };
    // One routine stands for each unit. Any routine will do as long as it touches at least one
    // port on a model that has the unit, because only the presence of traffic is checked, not its
    // content.
    const Probe probes[] = {
        {"AI", &ai, [](USHORT m) { RegBStartAi(m, kBase); }},
        {"AO", &ao, [](USHORT m) { RegBStartAo(m, kBase); }},
        {"counter", &counter, [](USHORT m) { RegBReadCounterRunStatus(m, kBase); }},
        {"extra status", &ext, [](USHORT m) { RegBReadExtIntStatus(m, kBase); }},
        {"auxiliary", &aux, [](USHORT m) { RegBReadAuxIntStatus(m, kBase); }},
        {"lines", nullptr, [](USHORT m) { RegBReadDi(m, kBase); }},
    };
    // The models to try are the union of the AI and AO lists, as every model in the other lists is
    // in at least one of these.
    std::vector<USHORT> models = ai;
    models.insert(models.end(), ao.begin(), ao.end());
    // std::unique removes only neighbouring duplicates, so sorting has to come first. Model 10,
    // for example, is in both lists and would otherwise be tried twice.
    std::sort(models.begin(), models.end());
    models.erase(std::unique(models.begin(), models.end()), models.end());
    for (USHORT model : models) {
        // One board serves all probes of a model.
        Use(model);
        for (const Probe& p : probes) {
            // Every model in the union belongs to class B, so a dialect other than REGB_WORD means
            // direct or command, and both have digital lines.
            const bool expected = p.set ? in(*p.set, model) : RegBGetDialect(model) != REGB_WORD;
            p.call(model);
            // This relies on Traffic() handing over only the accesses since its previous call. On
            // model 12 the AI probe leaves traffic and the AO probe must leave none; a log that
            // kept growing would fail there.
            EXPECT_EQ(!Traffic().empty(), expected) << p.unit << " on model " << model;
        }
    }
}

// The dialect table covers every class-B model code and nothing else.
TEST(RegBDialectTest, ModelCodesMapToTheirDialects)
{
    struct Row {
        USHORT model;
        REGB_DIALECT dialect;
    };
    // The rows take codes at the ends of consecutive runs and the unused codes next to them: 15 is
    // a command model and 16 is nothing, 505 and 512 are inside while 504 and 513 are outside, and
    // 12002 follows the last modular AI code. Class A codes 0 and 1000 and the demo code 10000
    // must also give REGB_NONE. When a model is added, its row belongs here, and its code belongs
    // in the unit lists of the previous test.
    const Row rows[] = {{10, REGB_DIRECT},    {20, REGB_DIRECT},    {21, REGB_DIRECT},   {4000, REGB_DIRECT},
                        {11, REGB_COMMAND},   {15, REGB_COMMAND},   {22, REGB_COMMAND},  {23, REGB_COMMAND},
                        {26, REGB_COMMAND},   {30, REGB_COMMAND},   {35, REGB_COMMAND},  {38, REGB_COMMAND},
                        {505, REGB_COMMAND},  {512, REGB_COMMAND},  {4001, REGB_COMMAND}, {12000, REGB_WORD},
                        {12001, REGB_WORD},   {12100, REGB_WORD},   {12101, REGB_WORD},  {16, REGB_NONE},
                        {24, REGB_NONE},      {31, REGB_NONE},      {504, REGB_NONE},    {513, REGB_NONE},
                        {0, REGB_NONE},       {1000, REGB_NONE},    {10000, REGB_NONE},  {12002, REGB_NONE}};
    // The lookup depends on the code alone, so no board is installed. The model is added to the
    // message because all rows share this one line.
    for (const Row& row : rows) EXPECT_EQ(RegBGetDialect(row.model), row.dialect) << "model " << row.model;
}

}  // namespace
}  // namespace regbtest
