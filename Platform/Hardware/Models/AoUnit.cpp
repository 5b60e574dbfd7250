/*
 * Nothing here plays by itself: reads, commands and answers first call CatchUp, which turns the
 * time since the trigger into a number of due samples and plays up to it. Take appends words to
 * memory_, playing takes them from head_ on, and Output records them per channel. A run needs the
 * start command, which resets the counters, and then the software trigger, which sets the start
 * time. Settings arrive through Data and DataHigh, and Answer gives them back. Interrupt sources
 * gather in raised_ until they are taken.
 */
#include "AoUnit.h"

#include "Hardware/Clock.h"

#include <bit>

namespace hw {

namespace {

constexpr uint16_t kReset = 0x2000;
constexpr uint16_t kChannelCount = 0x2005;
constexpr uint16_t kRange = 0x2009;
constexpr uint16_t kOutputEnable = 0x2012;
constexpr uint16_t kAdjust = 0x2020;
constexpr uint16_t kCalibration = 0x2021;
constexpr uint16_t kTransferMode = 0x7001;
constexpr uint16_t kMemoryType = 0x7005;
constexpr uint16_t kStart = 0x2001;
constexpr uint16_t kStop = 0x2002;
constexpr uint16_t kClock = 0x2003;
constexpr uint16_t kDataCount = 0x200A;
constexpr uint16_t kRepeat = 0x200C;
constexpr uint16_t kRepeatCount = 0x200D;
constexpr uint16_t kOutputCount = 0x200F;
constexpr uint16_t kMemoryClear = 0x7004;
constexpr uint16_t kAttached = 0x7015;
constexpr uint32_t kMultiStrobe = 0x8000;
constexpr uint16_t kSoftwareTrigger = 5;
constexpr uint64_t kTicksPerMicrosecond = 40;
constexpr uint32_t kEndless = 0x80000000;
constexpr uint32_t kBankBits = 0xC000;
constexpr uint32_t kReadBit = 0x200;
constexpr uint32_t kWriteBit = 0x100;

// Data stores and Answer returns exactly these commands, so both must use this one list. The
// output and repeat counts stay out of it because Answer takes them from the run's counters.
bool KeepsData(uint16_t command)
{
    return command == kChannelCount || command == kTransferMode || command == kMemoryType || command == kClock ||
           command == kDataCount || command == kRepeat || command == kAttached;
}
bool IsBankWord(uint32_t word) { return (word & kBankBits) != 0; }
// Dropping the read and write bits makes both forms of an address share one entry: 0x8105 writes
// and 0x8205 reads key 0x8005.
uint16_t BankKey(uint32_t word) { return uint16_t(word & ~(kReadBit | kWriteBit)); }

}  // namespace

// A command that was never written counts as 0, so an unconfigured unit plays one channel at the
// shortest period.
uint32_t AoUnit::Kept(uint16_t command) const
{
    auto it = kept_.find(command);
    return it == kept_.end() ? 0 : it->second;
}

void AoUnit::CatchUp()
{
    if (!playing_) return;
    const unsigned channels = Kept(kChannelCount) + 1;
    // A divider of 39 gives 40 ticks, which is 1000 ns; divider 0 gives 25 ns.
    const uint64_t periodNs = (uint64_t(Kept(kClock)) + 1) * 1000 / kTicksPerMicrosecond;
    if (periodNs == 0) return;
    // Counted from the start of the run rather than from the previous call, so rounding does not
    // build up and a late call plays everything it missed.
    const uint64_t dueSamples = (hw::Clock::NowNs() - startNs_) / periodNs;
    if (Kept(kTransferMode) == 1) {
        PlayStream(dueSamples, channels);
        if (!countSet_) outputCount_ = played_;
        return;
    }
    const uint64_t due = dueSamples * channels;
    const bool ring = Kept(kMemoryType) == 1;
    const uint32_t repeat = Kept(kRepeat);
    const bool endless = repeat >= kEndless;
    while (played_ < due && playing_) {
        if (!ring) {
            if (Held() == 0) break;
            Output(unsigned(played_ % channels), Word(0));
            Drop(1);
        } else {
            // A ring of 100 words with a repeat setting of 2 stops at 300 words played. The test
            // for an empty memory comes first and also keeps the modulo below from dividing by
            // zero.
            if (Held() == 0 || (!endless && played_ >= (uint64_t(repeat) + 1) * Held())) break;
            Output(unsigned(played_ % channels), Word(played_ % Held()));
            if ((played_ + 1) % Held() == 0) raised_ |= kSourceRepeatEnd, ++repeatCount_;   // a lap of the waveform
        }
        ++played_;
    }
    if (!countSet_) outputCount_ = played_;
    // Evaluated after the loop, so the end is raised in the same call that plays the last word. A
    // finite ring with no words is done at once, since 0 >= 0 holds.
    const bool done = ring ? !endless && played_ >= (uint64_t(repeat) + 1) * Held() : Held() == 0;
    if (done) EndRun(kSourceEnd);
}

void AoUnit::PlayStream(uint64_t dueSamples, unsigned channels)
{
    const uint32_t attached = uint32_t(std::popcount(Kept(kAttached) & 0x7FFFFFFFu));
    // Words are padded to pairs: one channel takes 2 words, and one attached bit makes that 4. The
    // padding still counts in played_ and so in the output count.
    const size_t sampleWords = 2 * ((channels + 1) / 2 + attached);
    const uint64_t repetition = uint64_t(Kept(kDataCount)) + 1;
    const uint32_t repeat = Kept(kRepeat);
    const bool endless = repeat >= kEndless;
    const uint64_t last = endless ? UINT64_MAX : repetition * (uint64_t(repeat) + 1);
    // The loop only advances this offset and Drop runs once at the end, so a long catch-up shifts
    // the vector at most once.
    size_t taken = 0;   // words of the memory's front played in this call
    while (samples_ < dueSamples && playing_) {
        // A sample is played whole or not at all; leftover words too few for one stay in the
        // memory when the run ends in error.
        if (Held() - taken < sampleWords) {   // dry before its last sample
            EndRun(kSourceError | kSourceEnd);
            break;
        }
        for (unsigned c = 0; c < channels; ++c) Output(c, Word(taken + c));
        taken += sampleWords;
        played_ += sampleWords;
        sinceRoom_ += sampleWords;
        // Both conditions are needed: the level alone would raise the source at every sample while
        // the memory is low. At 2 words per sample it comes at most every 1024 samples.
        if (Held() - taken <= kRoomLevel && sinceRoom_ >= kRoomStep) {
            raised_ |= kSourceRoom;
            sinceRoom_ = 0;
        }
        if (++samples_ % repetition == 0) {
            raised_ |= kSourceRepeatEnd;
            ++repeatCount_;
        }
        if (samples_ >= last) EndRun(kSourceEnd);
    }
    Drop(taken);
}

// The caller may drop no more than Held() words. With 1000 words, a head_ of 400 moves nothing,
// while at 500 the front is erased and head_ returns to 0.
void AoUnit::Drop(size_t words)
{
    head_ += words;
    if (head_ == memory_.size()) return Empty();
    // The played front goes once it is as long as what is left, so a stream's memory stays
    // within twice what it holds.
    if (head_ >= Held()) {
        memory_.erase(memory_.begin(), memory_.begin() + ptrdiff_t(head_));
        head_ = 0;
    }
}

uint32_t AoUnit::Read(uint32_t offset, unsigned width)
{
    CatchUp();
    if (offset == kMemoryLevel) return levelSet_ ? level_ : uint32_t(Held());
    if (offset != kStatus) return 0;
    ++statusReads_;
    uint32_t status = 0;
    if (running_) status |= kRunning;
    if (ready_ && !neverReady_) status |= kMemoryReady;
    if (!queued_.empty() && !neverHandshake_) status |= kHandshake;
    // Added after the live bits, so a held bit shows even where a Never control suppresses its
    // source.
    status |= held_;
    // Shifting a 32-bit one by 32 is undefined, so full-width reads skip the mask. A one-byte read
    // keeps 0xFF.
    return width >= 4 ? status : status & ((1u << (8 * width)) - 1);
}

void AoUnit::Write(uint32_t offset, unsigned, uint32_t value)
{
    if (offset == kData) {
        queued_.push_back(uint16_t(value));
        return;
    }
    if (offset == kTransferSize) {
        ready_ = true;
        return;
    }
    if (offset != kStrobe || queued_.empty()) return;
    if ((value & kMultiStrobe) != 0) {
        const unsigned n = (value & 0x7FFF) + 1;
        // The second bound covers a strobe that names more channels than there are queued values;
        // only the queued ones go out.
        for (unsigned c = 0; c < n && c < queued_.size(); ++c) Output(c, queued_[c]);
    } else {
        Output(value, queued_.back());
    }
    queued_.clear();
}

void AoUnit::Command(uint16_t command)
{
    if (command == kReset) ranges_.clear();
    // Samples due before this command are played under the old state, so a stop or a memory clear
    // does not swallow them.
    CatchUp();
    // sinceRoom_ starts at a full step so that the first low level of the run raises the room
    // source without waiting for 2048 words.
    if (command == kStart)
        running_ = !neverRun_, countSet_ = false, played_ = 0, samples_ = 0, repeatCount_ = 0, sinceRoom_ = kRoomStep;
    if (command == kStop && running_) EndRun(kSourceEnd);
    // The trigger is ignored without a start, and a second one during play does not move the start
    // time.
    if (command == kSoftwareTrigger && running_ && !playing_) playing_ = true, startNs_ = hw::Clock::NowNs();
    if (command == kMemoryClear) Empty(), levelSet_ = false;
    // Each new command rewinds the word order, so the next data read gives the low word and later
    // ones the high word.
    if (command == kOutputCount) countReads_ = 0;
}

void AoUnit::Take(const uint16_t* words, size_t count)
{
    ready_ = false;
    moves_.push_back(uint32_t(count));
    memory_.insert(memory_.end(), words, words + count);
}

void AoUnit::Data(uint16_t command, const std::vector<uint32_t>& data, uint32_t value)
{
    if (KeepsData(command) && (command != kChannelCount || data.size() == 1)) kept_[command] = value;
    if (command == kOutputEnable) outputOn_ = value != 0;
}

void AoUnit::DataHigh(uint16_t command, const std::vector<uint32_t>& data, uint32_t value)
{
    if (data.empty()) return;
    if (command == kRange) ranges_[data.front()] = value;
    if (command == kAdjust) adjust_[uint16_t(data.front())] = uint16_t(value);
    // The last data word is the address. The enable word 0x0300 has the write bit but no bank bit,
    // so it stores nothing.
    if (command == kCalibration && IsBankWord(data.back()) && (data.back() & kWriteBit) != 0)
        banks_[BankKey(data.back())] = uint16_t(value);
}

// On false, *value is left untouched and the caller must find the answer elsewhere.
bool AoUnit::Answer(uint16_t command, const std::vector<uint32_t>& data, bool high, uint32_t* value)
{
    CatchUp();
    if (KeepsData(command)) {
        auto it = kept_.find(command);
        *value = high || it == kept_.end() ? 0 : it->second;
        return true;
    }
    if (command == kOutputCount && !high) {
        *value = uint32_t(countReads_++ == 0 ? outputCount_ : outputCount_ >> 32);
        return true;
    }
    if (command == kRepeatCount && !high) {
        *value = repeatCount_;
        return true;
    }
    if (!high || data.empty()) return false;
    if (command == kRange) {
        auto it = ranges_.find(data.front());
        *value = it == ranges_.end() ? 0 : it->second;
        return true;
    }
    if (command == kCalibration && IsBankWord(data.back()) && (data.back() & kReadBit) != 0) {
        *value = CalibrationWord(BankKey(data.back()));
        return true;
    }
    return false;
}

uint16_t AoUnit::CalibrationWord(uint16_t key) const
{
    auto it = banks_.find(key);
    return it == banks_.end() ? 0 : it->second;
}

uint16_t AoUnit::Adjust(uint16_t address) const
{
    auto it = adjust_.find(address);
    return it == adjust_.end() ? 0 : it->second;
}

}  // namespace hw
