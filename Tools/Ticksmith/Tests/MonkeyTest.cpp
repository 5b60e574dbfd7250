// A seeded monkey on the sampling-clock test's fields, lists, buttons and event messages,
// against a scripted library that now and then fails a call: the program never crashes (the
// sanitizer build watches its arithmetic and arrays), never holds more than one Id, and leaves
// none open at Close.
#include "TickFixture.h"
#include "TickScripted.h"

#include <random>

namespace {

using namespace ticktest;
using tickscript::TheScript;

class Monkey : public TickTest {
protected:
    void SetUp() override {
        TickTest::SetUp();
        tickscript::Reset();
        TheScript().devices = {{"RYN000", "BRD-116"}, {"RYN001", "BRD-114"}};
    }
};

TEST_F(Monkey, ThreeThousandActionsLeaveAtMostOneIdOpenAndNoneAfterClose) {
    constexpr int kActions = 3000;
    const char* texts[] = {"0", "1", "2", "3", "-1", "7", "32768", "abc", "", "1000", "2147483647", "10.5", "nan", "1e9", "0.001"};
    const int fields[] = {IDC_CHANNELS, IDC_START_CLOCK, IDC_NG_ADD_CLOCK, IDC_BUFFER_SIZE, IDC_EVENT_INTERVAL};
    const UINT events[] = {0x1003, 0x1004, 0x1005, 0x1007, 0x1022, 0x1023, 0x1025, 0x1027};
    const char* failures[] = {"RynInit", "RynStartAi", "RynStartAo", "RynStopAi", "RynStopAo", "RynExit", "RynGetAiSamplingCount",
                              "RynGetAiSamplingData", "RynSetAoSamplingData", "RynGetAoStatus", "RynSetAiEvent"};
    std::mt19937 random(20261217);
    int mostOpen = 0;
    CTicksmithDlg dialog;
    Run(dialog, [&](Modal& m) {
        for (int action = 0; action < kActions; ++action) {
            // Whatever box the action opens is answered; an answer no box took is dropped.
            mfc::testing::AnswerNextBox(IDOK);
            switch (random() % 8) {
            case 0:
            case 1: {
                const int field = fields[random() % std::size(fields)];
                if (m.Enabled(field)) m.Type(field, texts[random() % std::size(texts)]);
                break;
            }
            case 2: m.Choose(random() % 2 ? IDC_DIRECTION : IDC_TRANSFER_MODE, static_cast<int>(random() % 2)); break;
            case 3: m.Click(IDC_MEASURE_START); break;
            case 4: m.Click(IDC_MEASURE_STOP); break;
            case 5:
            case 6:
                TheScript().samplingCount = static_cast<DWORD>(random() % 3000);
                TheScript().aoRunning = random() % 2 == 0;
                Event(dialog, events[random() % std::size(events)]);
                break;
            default:
                TheScript().failing.clear();
                if (random() % 3 == 0) TheScript().failing[failures[random() % std::size(failures)]] = 20098;
                break;
            }
            mfc::testing::ClearScripts();
            mostOpen = std::max(mostOpen, TheScript().openIds);
            ASSERT_LE(TheScript().openIds, 1) << "action " << action;
            ASSERT_EQ(dialog.m_bMeasuring, TheScript().openIds == 1) << "action " << action;
            TheScript().calls.clear();
        }
        TheScript().failing.clear();
    });
    EXPECT_EQ(TheScript().openIds, 0);
    EXPECT_EQ(mostOpen, 1) << "the monkey measured at least once";
}

}  // namespace
