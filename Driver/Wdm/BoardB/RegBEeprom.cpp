// Nonvolatile memory (EEPROM) of the AI and AO units.
//
// Direct and command dialects: the unit's EEPROM command with the address (and value), then a
// bounded wait on the unit's busy bit, then the data word. Modular units: a serial wake-up
// sequence, then the read-back words opened by a control word; they cannot be written through
// the driver.
#include "RegBInternal.h"

using namespace regb;

namespace {

// Where each unit's access reads its status and its data.
struct EepromUnit {
    ULONG unit;
    Ports status;           // busy bit 9
    Ports data;             // data word read back after the wait
    USHORT wordControl;     // REGB_WORD: control word that opens the read-back words
};
constexpr EepromUnit kAiEeprom = {REGB_UNIT_AI, {4, 4, kNoPort}, {14, 54, kNoPort}, 0x100};
constexpr EepromUnit kAoEeprom = {REGB_UNIT_AO, {20, 12, kNoPort}, {30, 54, kNoPort}, 0x200};

constexpr ULONG kWordControlPort = 0;
constexpr ULONG kWordFirstDataPort = 2;
constexpr ULONG kWordWakePort = 12;

// Polls the unit's status until the busy bit reads clear: at most REGB_BUSY_LIMIT reads,
// then one further read whose value is not tested, then the time-out.
bool WaitEepromIdle(const Target& t, const EepromUnit& u)
{
    const USHORT port = u.status.For(t.dialect);
    for (ULONG poll = 0; poll < REGB_BUSY_LIMIT; ++poll) {
        if ((InDword(t, port) & REGB_STATUS_EEPROM_BUSY) == 0) return true;
    }
    (void)InDword(t, port);
    return false;
}

USHORT ReadDirectOrCommand(const Target& t, const EepromUnit& u, USHORT address, PUSHORT value)
{
    WriteUnitCommand(t, u.unit, REGB_CMD_EEPROM);
    OutWord(t, UnitDataPort(t, u.unit), address);
    if (!WaitEepromIdle(t, u)) return REGB_EEPROM_TIMEOUT;
    *value = static_cast<USHORT>(InWord(t, u.data.For(t.dialect)));
    return REGB_EEPROM_OK;
}

USHORT WriteDirectOrCommand(const Target& t, const EepromUnit& u, USHORT address, USHORT value)
{
    WriteUnitCommand(t, u.unit, REGB_CMD_EEPROM);
    WriteWords(t, UnitDataPort(t, u.unit), address, value);
    return WaitEepromIdle(t, u) ? REGB_EEPROM_OK : REGB_EEPROM_TIMEOUT;
}

// Serial wake-up of the modular units' memory: three rounds of four pulses on the wake-up
// line, each pulse a code, a stall and a return to 0.
VOID WakeModularEeprom(const Target& t)
{
    struct Pulse {
        USHORT code;
        ULONG stallUs;
    };
    static constexpr Pulse kPulses[] = {{0x81, 25}, {0x41, 5}, {0x05, 25}, {0x11, 5}};
    for (int round = 0; round < 3; ++round) {
        for (const Pulse& p : kPulses) {
            OutWord(t, kWordWakePort, p.code);
            DevStallMicroseconds(p.stallUs);
            OutWord(t, kWordWakePort, 0);
        }
    }
}

USHORT ReadModular(const Target& t, const EepromUnit& u, ULONG wordIndex, PUSHORT value)
{
    WakeModularEeprom(t);
    OutWord(t, kWordControlPort, u.wordControl);
    *value = static_cast<USHORT>(InWord(t, kWordFirstDataPort + 2 * wordIndex));
    OutWord(t, kWordControlPort, 0);
    return REGB_EEPROM_OK;
}

}  // namespace

VOID DevStallMicroseconds(ULONG microseconds) { KeStallExecutionProcessor(microseconds); }

USHORT RegBReadAiEeprom(USHORT modelCode, USHORT portBase, USHORT address, PUSHORT value)
{
    Target t;
    if (!Resolve(modelCode, portBase, kAi, &t)) return REGB_EEPROM_OK;
    // The modular AI unit has a single adjustment word; the address plays no part.
    if (t.IsWord()) return ReadModular(t, kAiEeprom, 0, value);
    return ReadDirectOrCommand(t, kAiEeprom, address, value);
}

USHORT RegBWriteAiEeprom(USHORT modelCode, USHORT portBase, USHORT address, USHORT value)
{
    Target t;
    if (!Resolve(modelCode, portBase, kAi, &t) || t.IsWord()) return REGB_EEPROM_OK;
    return WriteDirectOrCommand(t, kAiEeprom, address, value);
}

USHORT RegBReadAoEeprom(USHORT modelCode, USHORT portBase, USHORT address, PUSHORT value)
{
    Target t;
    if (!Resolve(modelCode, portBase, kAo, &t)) return REGB_EEPROM_OK;
    // The modular AO unit keeps one word per channel; the channel is bits 4-7 of the address.
    if (t.IsWord()) return ReadModular(t, kAoEeprom, (address >> 4) & 15, value);
    return ReadDirectOrCommand(t, kAoEeprom, address, value);
}

USHORT RegBWriteAoEeprom(USHORT modelCode, USHORT portBase, USHORT address, USHORT value)
{
    Target t;
    if (!Resolve(modelCode, portBase, kAo, &t) || t.IsWord()) return REGB_EEPROM_OK;
    return WriteDirectOrCommand(t, kAoEeprom, address, value);
}
