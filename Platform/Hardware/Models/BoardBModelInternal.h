// Shared numbers of the class-B board model's files: the unit commands, memory commands and
// event-controller destinations the model acts on. Only the BoardB*.cpp model files include it.
#pragma once

#include "BoardBModel.h"

#include <cstdint>
#include <string_view>

namespace hw::boardb {

// Event-controller destinations the model acts on.
constexpr unsigned kDestAiStart = 0;
constexpr unsigned kDestAiStop1 = 1;
constexpr unsigned kDestAiStop2 = 2;
constexpr unsigned kDestAoStart = 32;
constexpr unsigned kDestAoStop = 34;
constexpr unsigned kDestCounterStart = 128;   // + channel
constexpr unsigned kDestCounterStop = 130;    // + channel
constexpr unsigned kDestCounterReload = 132;  // + channel: preset load
constexpr unsigned kDestCounterInput = 134;   // + channel: count input
constexpr uint16_t kSourceCounterClock = 272; // + channel
constexpr uint16_t kSourceCounterMatch = 288; // + channel
constexpr uint16_t kSourceCountPin = 150;     // + 2 x channel: external count input

// Unit commands the model interprets (others are only recorded).
constexpr uint32_t kCmdReset = 0, kCmdStart = 1, kCmdStop = 2, kCmdClock = 3, kCmdChannels = 5,
                   kCmdSequence = 6, kCmdStopTimes = 9, kCmdStopDelay = 10, kCmdRepeat = 11, kCmdChannelMode = 12,
                   kCmdChannelMask = 13, kCmdAdjust = 32, kCmdEeprom = 0x21;
// AI and AO command 8: the input range (one value for every channel; model 30: channel, range) and
// an output channel's range (channel, range).
constexpr uint32_t kCmdRange = 8;
constexpr uint32_t kRepeatEndless = 0x80000000;
constexpr uint32_t kNoStopDelay = 0xFFFFFFFF;

constexpr uint32_t kMemResetAi = 7, kMemResetAo = 8, kMemAiWritePtr = 3, kMemAiReadPtr = 4, kMemAoWritePtr = 5,
                   kMemAoReadPtr = 6, kMemAiType = 9, kMemAoType = 10, kMemAiSlotMode = 16, kMemAiSlotCount = 17,
                   kMemAiCount = 11, kMemAoUsed = 12, kMemAiStopCount = 18, kMemAoSlotMode = 32, kMemAoSlotValue = 33,
                   kMemAoRingStart = 36, kMemAiTransferMode = 1, kMemAoTransferMode = 2, kMemAiAttached = 21,
                   kMemAoAttached = 37;
constexpr uint32_t kCmdRetrigger = 13;
constexpr unsigned kAoSlots = 4;
constexpr uint32_t kCntLoad = 5, kCntPreset = 6, kCntCompare = 7, kCntReadCount = 5;

// What a device list's argument text asks of a class-B board (BoardBWiring.cpp): the model
// code (fallbackModel when the text is empty), the loop-back wiring and the shortest sampling
// clock the board takes (0: any). std::invalid_argument saying what is wrong for any other text.
struct BoardArguments {
    uint16_t model;
    BoardBModel::Wiring wiring;
    uint64_t clockLimitNs = 0;
};
BoardArguments ParseBoardArguments(std::string_view args, uint16_t fallbackModel);

}  // namespace hw::boardb
