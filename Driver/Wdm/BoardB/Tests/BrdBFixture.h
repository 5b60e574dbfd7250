// Test fixture of the class-B board object: a board model mapped as the register-layer tests
// map it (BoardBFixture.h), and one object initialised for its model, the traffic of the
// initialisation dropped so that a test sees only what it caused.
#pragma once

#include "BoardBFixture.h"
#include "BrdB.h"

#include <memory>

namespace regbtest {

class BrdBObjectFixture : public BoardBTest {
protected:
    void TearDown() override
    {
        if (object_) {
            BrdBFreeAiBuffer(object_.get());
            BrdBFreeAoBuffer(object_.get());
        }
        BoardBTest::TearDown();
    }

    // A fresh model of the code at kBase and a zero-filled object initialised for it.
    PBOARD_B_CONTEXT Create(USHORT model, const char* boardId = "01")
    {
        Use(model);
        if (object_) {
            BrdBFreeAiBuffer(object_.get());
            BrdBFreeAoBuffer(object_.get());
        }
        object_ = std::make_unique<BOARD_B_CONTEXT>();
        BrdBInitialize(object_.get(), model, kBase, kSecondBase, boardId);
        ClearTraffic();
        return object_.get();
    }

    static constexpr USHORT kSecondBase = 0xE000;
    std::unique_ptr<BOARD_B_CONTEXT> object_;
};

}  // namespace regbtest
