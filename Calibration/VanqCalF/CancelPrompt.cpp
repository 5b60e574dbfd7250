// The Cancel prompt of the wizards, one routine for both engines.
#include "CancelPrompt.h"

#include "Resource.h"

namespace {

template <class Engine>
int Ask(Engine& engine) {
    const int answer = AfxMessageBox(IDS_SAVE_ADJUSTMENT, MB_YESNOCANCEL);
    if (answer == IDNO) engine.RestoreAdjustment();
    return answer;
}

}  // namespace

int AskSaveAdjustment(CAiCalib& engine) { return Ask(engine); }
int AskSaveAdjustment(CAoCalib& engine) { return Ask(engine); }
