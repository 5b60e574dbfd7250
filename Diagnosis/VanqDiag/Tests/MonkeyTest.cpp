// A seeded monkey on the main dialog against the scripted library: a few thousand random clicks,
// list choices, slider moves, texts typed and timer ticks, with boxes answered at random and
// library failures switched on and off, offscreen. Nothing crashes or hangs, and no call ever
// names a device that is not open (after Release the panel asks the closed device nothing).
#include "ScriptedFixture.h"

#include <random>

namespace {

using namespace diagtest;

class Monkey : public ScriptedTest {};

constexpr int kActions = 3000;
constexpr unsigned kSeed = 20261216;
constexpr size_t kQueuedAnswers = 16;

TEST_F(Monkey, ThousandsOfRandomActionsLeaveNoCrashNoHangAndNoCallOnAClosedDevice) {
    lib->devices[0].methods = 0x7;
    std::mt19937 random(kSeed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const int buttons[] = {IDC_SELECT, IDC_APPLY, IDC_LOOPBACK, IDC_CLEAR_COUNTER, IDC_WAVE_DC, IDC_WAVE_SIN, IDC_WAVE_RECT,
                           IDC_DIAGNOSIS, IDC_DO_BIT0, IDC_DO_BIT0 + 1, IDC_DO_BIT0 + 3, IDC_DO_BIT0 + 7, IDC_DI_BIT0};
    const int lists[] = {IDC_DEVICE_LIST, IDC_AI_CHANNEL, IDC_AI_METHOD, IDC_AI_RANGE, IDC_AO_CHANNEL, IDC_AO_RANGE, IDC_CNT_CHANNEL};
    const char* texts[] = {"5", "-3.3", "10", "1e9", "nan", "", "abc", "-0", "2.5V"};
    const char* failing[] = {"RynSingleAi", "RynGetAiRange", "RynSetAiRange", "RynPresetCnt", "RynInputDiBit", "RynSetAiInputMethod"};
    int boxes = 0;
    const auto answer = [&](Modal& m) {
        ++boxes;
        if (m.kind == Modal::Kind::FileDialog) {
            m.CancelFile();
        } else {
            m.End((m.type & MB_TYPEMASK) == MB_YESNO ? (random() % 2 ? IDYES : IDNO) : IDOK);
        }
    };
    CVanqDiagDlg dialog;
    int actions = 0;
    Run(dialog, [&](Modal& m) {
        for (; actions < kActions; ++actions) {
            // One action may open several boxes (each failing reading of a fast tick asks, and the
            // real timer may tick inside a box): answers for all of them are always queued.
            while (mfc::testing::PendingScripts() < kQueuedAnswers) mfc::testing::OnNextModal(answer);
            PanelMonkeyAction(m, pick, buttons, lists, texts);
            if (pick(50) == 0) {
                const char* function = failing[pick(static_cast<int>(std::size(failing)))];
                lib->fail[function] = lib->fail[function] != 0 ? 0 : 21000 + pick(5);
            }
            ASSERT_EQ(lib->callsOnClosed, 0) << "after action " << actions;
        }
        mfc::testing::ClearScripts();
    });
    EXPECT_EQ(actions, kActions);
    EXPECT_GT(boxes, 0);
    EXPECT_GT(lib->Of("RynInit RYN000").size() + lib->Of("RynInit RYN001").size() + lib->Of("RynInit RYN002").size(), 10u);
    EXPECT_EQ(lib->callsOnClosed, 0);
}

}  // namespace
