/*
 * Checks the path of a device list from text to resources: parsing, loading from a file, the later
 * check for what cannot work, and the raw and translated resources made from a parsed device. The
 * text goes through ParseDeviceList, and its devices are then handed to RawResources,
 * TranslatedResources or CheckDeviceList. Bad input must surface as a DeviceListError whose
 * wording, with list name and line, is part of what is tested. Several tests share kFullList, so a
 * change to it moves the line numbers and values they expect. The last test covers the UTF-8 and
 * UTF-16 conversions on their own.
 */
#include "DeviceList.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using host::DeviceListError;
using host::ParseDeviceList;

constexpr char kFullList[] = R"(# two boards
[device]
driver      = vanq.sys
description = Marvid RYN BRD-114 Analog I/O Board
hardware-id = PCI\VEN_1A2B&DEV_0114
port        = 0xD000 0x100
port        = 53248 64
memory      = 0xFE000000 0x1000
interrupt   = 11 0x0b level
pci         = 0x08 03
pci         = 0x40 01 1A 02
board       = classb   114  fast
class       = {4d36e97e-E325-11CE-BFC1-08002BE10318}
map-registers = 0x200

  [device]
description=Marvid RYN BRD-101
hardware-id=PCMCIA\RYN-101
interrupt = 5 5 latched
)";

TEST(DeviceListTest, ParsesEveryKey)
{
    const auto devices = ParseDeviceList(kFullList);
    ASSERT_EQ(devices.size(), 2u);

    const auto& a = devices[0];
    EXPECT_EQ(a.line, 2);
    EXPECT_EQ(a.driver, "vanq.sys");
    EXPECT_EQ(a.description, u"Marvid RYN BRD-114 Analog I/O Board");
    EXPECT_EQ(a.hardwareId, u"PCI\\VEN_1A2B&DEV_0114");
    ASSERT_EQ(a.ports.size(), 2u);
    EXPECT_EQ(a.ports[0].start, 0xD000u);
    EXPECT_EQ(a.ports[0].length, 0x100u);
    // 53248 is 0xD000 in decimal, so both ranges start at the same port: the parser keeps
    // overlapping ranges as separate entries in the order given.
    EXPECT_EQ(a.ports[1].start, 0xD000u);
    EXPECT_EQ(a.ports[1].length, 64u);
    ASSERT_EQ(a.memory.size(), 1u);
    EXPECT_EQ(a.memory[0].start, 0xFE000000u);
    ASSERT_TRUE(a.interrupt);
    EXPECT_EQ(a.interrupt->level, 11u);
    EXPECT_EQ(a.interrupt->vector, 11u);
    EXPECT_FALSE(a.interrupt->latched);
    EXPECT_EQ(a.pci[0x08], 3);
    // One pci line fills consecutive offsets: "0x40 01 1A 02" sets 0x40, 0x41 and 0x42. Its bytes
    // are hex without a prefix, and offset 0x43, which no line gives, must test false.
    EXPECT_EQ(a.pci[0x40], 0x01);
    EXPECT_EQ(a.pci[0x41], 0x1A);
    EXPECT_EQ(a.pci[0x42], 0x02);
    EXPECT_FALSE(a.pci[0x43]);
    EXPECT_TRUE(a.HasPciBytes());
    EXPECT_EQ(a.board, "classb");
    // The blanks between model and arguments are dropped, but the two inside the arguments stay,
    // so a board model gets them as written.
    EXPECT_EQ(a.boardArgs, "114  fast");
    EXPECT_EQ(a.setupClass, u"{4d36e97e-E325-11CE-BFC1-08002BE10318}");   // the kernel takes either case
    EXPECT_EQ(a.mapRegisters, 0x200u);

    const auto& b = devices[1];
    EXPECT_EQ(b.line, 16);
    EXPECT_EQ(b.driver, "vanq.sys");   // default
    EXPECT_TRUE(b.setupClass.empty()) << "the package's class";
    EXPECT_EQ(b.mapRegisters, 0u) << "as the machine grants";
    EXPECT_TRUE(b.ports.empty());
    EXPECT_TRUE(b.interrupt->latched);
    EXPECT_FALSE(b.HasPciBytes());
    EXPECT_TRUE(b.board.empty());
}

TEST(DeviceListTest, ResourcesAreTranslatedLikeAPcInterruptController)
{
    const auto device = ParseDeviceList(kFullList)[0];
    const auto raw = host::RawResources(device);
    const auto translated = host::TranslatedResources(device);
    // Ports, memory and the interrupt's flags must be the same in both sets; the level and vector
    // are what translation changes, as checked after the loop.
    for (const auto* set : {&raw, &translated}) {
        ASSERT_EQ(set->ports.size(), 2u);
        EXPECT_EQ(set->ports[0].start, 0xD000u);
        ASSERT_EQ(set->memory.size(), 1u);
        ASSERT_EQ(set->interrupts.size(), 1u);
        EXPECT_EQ(set->interrupts[0].flags, CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE);
    }
    EXPECT_EQ(raw.interrupts[0].level, 11u);
    EXPECT_EQ(raw.interrupts[0].vector, 11u);
    // Level 11 becomes 15 and vector 11 becomes 0x3B, while the raw set above keeps 11 for both.
    EXPECT_EQ(translated.interrupts[0].level, 26u - 11u);
    EXPECT_EQ(translated.interrupts[0].vector, 0x30u + 11u);
    EXPECT_EQ(translated.interrupts[0].affinity, 1u);
    // The second device is the latched one, so this covers the flag that the loop over the first
    // device cannot.
    EXPECT_EQ(host::TranslatedResources(ParseDeviceList(kFullList)[1]).interrupts[0].flags, CM_RESOURCE_INTERRUPT_LATCHED);
}

TEST(DeviceListTest, DefaultListHoldsTheDemoDeviceOfEachDriver)
{
    const auto devices = host::DefaultDeviceList();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].driver, "vanq.sys");
    EXPECT_EQ(devices[0].description, u"RYN Demo Device");
    EXPECT_EQ(devices[0].hardwareId, u"demo\\RYN_DEMO");
    EXPECT_EQ(devices[1].driver, "vanq2.sys");
    EXPECT_EQ(devices[1].description, u"RYN BRD-DEMO");
    EXPECT_EQ(devices[1].hardwareId, u"demo\\RYN_BRD_DEMO");
    for (const auto& device : devices) {
        // The demo devices claim no hardware: no resources, no simulated board and no PCI bytes.
        EXPECT_TRUE(host::RawResources(device).empty());
        EXPECT_TRUE(device.board.empty());
        EXPECT_FALSE(device.HasPciBytes());
    }
}

TEST(DeviceListTest, EmptyAndCommentOnlyListsHoldNoDevices)
{
    EXPECT_TRUE(ParseDeviceList("").empty());
    EXPECT_TRUE(ParseDeviceList("\n  # nothing here\r\n\n").empty());
}

// An editor's UTF-8 byte-order mark failed the first line with "expected key = value".
TEST(DeviceListTest, AByteOrderMarkBeforeTheListIsNoPartOfIt)
{
    const auto devices = ParseDeviceList("\xEF\xBB\xBF[device]\r\ndescription = RYN X\r\nhardware-id = PCI\\X\r\n", "list");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].description, u"RYN X");
    EXPECT_EQ(devices[0].line, 1);
    // Only at the start: elsewhere it is a stray key's bytes.
    EXPECT_THROW(ParseDeviceList("[device]\n\xEF\xBB\xBF" "description = X\n", "list"), DeviceListError);
}

TEST(DeviceListTest, MalformedInputGivesALineAndAReason)
{
    constexpr char kHead[] = "[device]\ndescription = Marvid X\nhardware-id = PCI\\X\n";
    struct Case { std::string text; std::string message; };
    // Range limits are tried from both sides: 0xFFF0 with length 0x20 would end at 0x1000F, past
    // 0xFFFF, and 0x1FFFFFFFF must be refused rather than cut to 32 bits. A missing key has no
    // line of its own, so its error names the line of the [device] header, here 1.
    const Case cases[] = {
        {"description = x\n", "list:1: \"description\" outside a [device] block"},
        {"[devices]\n", "list:1: unknown section"},
        {std::string(kHead) + "prot = 1 2\n", "list:4: unknown key \"prot\""},
        {std::string(kHead) + "just words\n", "list:4: expected key = value, found \"just words\""},
        {std::string(kHead) + "description = again\n", "list:4: \"description\" given twice"},
        {std::string(kHead) + "board = a\nboard = b\n", "list:5: \"board\" given twice"},
        {"[device]\nhardware-id = PCI\\X\n", "list:1: device has no description"},
        {"[device]\ndescription = Marvid X\n[device]\n", "list:1: device has no hardware-id"},
        {"[device]\ndescription =\n", "list:2: description is empty"},
        {std::string(kHead) + "port = 0x300\n", "list:4: expected port = <start> <length>, found \"0x300\""},
        {std::string(kHead) + "port = 0x300 0\n", "list:4: port range \"0x300 0\" is empty"},
        {std::string(kHead) + "port = 0xFFF0 0x20\n", "list:4: port range \"0xFFF0 0x20\" runs past 0xFFFF, the last I/O port"},
        {std::string(kHead) + "port = 0xFFFF 2\n", "list:4: port range \"0xFFFF 2\" runs past 0xFFFF"},
        {std::string(kHead) + "port = 0x10000 1\n", "list:4: port start \"0x10000\" is larger than 65535"},
        {std::string(kHead) + "port = 0 0x10001\n", "list:4: port length \"0x10001\" is larger than 65536"},
        {std::string(kHead) + "port = 0x1FFFFFFFF 1\n", "list:4: port start \"0x1FFFFFFFF\" is larger than"},
        {std::string(kHead) + "port = 12ab 1\n", "list:4: port start \"12ab\" is not a number"},
        {std::string(kHead) + "port = -1 1\n", "list:4: port start \"-1\" is not a number"},
        {std::string(kHead) + "port = 0x 1\n", "not a number"},
        {std::string(kHead) + "memory = 0xFFFFFFFFFFFFFFFF 2\n", "list:4: memory window \"0xFFFFFFFFFFFFFFFF 2\" is empty or runs past"},
        {std::string(kHead) + "interrupt = 24 1 level\n", "list:4: interrupt level \"24\" is larger than 23"},
        {std::string(kHead) + "interrupt = 3 256 level\n", "interrupt vector \"256\" is larger than 255"},
        {std::string(kHead) + "interrupt = 3 3 edge\n", "list:4: interrupt mode \"edge\" must be level or latched"},
        {std::string(kHead) + "interrupt = 3 3\n", "expected interrupt = <level> <vector> level|latched, found \"3 3\""},
        {std::string(kHead) + "pci = 0x100 00\n", "list:4: pci offset \"0x100\" is larger than 255"},
        {std::string(kHead) + "pci = 0xFF 01 02\n", "list:4: pci bytes \"0xFF 01 02\" run past offset 255"},
        {std::string(kHead) + "pci = 0 100\n", "pci byte \"100\" is larger than 255"},
        {std::string(kHead) + "pci = 8\n", "expected pci = <offset> <hex byte> ..., found \"8\""},
        {std::string(kHead) + "driver = ../evil.sys\n", "list:4: driver \"../evil.sys\" must be a module file name"},
        {std::string(kHead) + "driver = two words\n", "driver \"two words\" must be a module file name"},
        {std::string(kHead) + "board =\n", "list:4: expected board = <model> [arguments], found \"\""},
        {std::string(kHead) + "class = 4D36E97E-E325-11CE-BFC1-08002BE10318\n", "list:4: class \"4D36E97E-E325-11CE-BFC1-08002BE10318\" must be a setup class GUID"},
        {std::string(kHead) + "class = {4D36E97E-E325-11CE-BFC1-08002BE1031G}\n", "must be a setup class GUID"},
        {std::string(kHead) + "map-registers = 0\n", "list:4: map-registers \"0\" must be at least 1"},
        {std::string(kHead) + "map-registers = 16 32\n", "expected map-registers = <count>, found \"16 32\""},
        {"[device]\ndescription = \xff\xfe\n", "list:2: description \"\\xFF\\xFE\" is not valid UTF-8"},
        {"[device]\ndescription = RYN \x1b[2J\n", "list:2: description \"RYN \\x1B[2J\" holds the control character \\x1B"},
        {"[device]\ndescription = RYN\nhardware-id = PCI\\\x7f\n", "list:3: hardware-id \"PCI\\\\x7F\" holds the control character \\x7F"},
        // The user's words escaped where not printable, and cut when long (a binary file's line).
        {std::string(kHead) + "\x01k\xff\xc3\xa9 = 1\n", "list:4: unknown key \"\\x01k\\xFF\xc3\xa9\""},
        {std::string(kHead) + std::string(50, 'k') + " = 1\n", "list:4: unknown key \"" + std::string(40, 'k') + "...\""},
        {std::string("[device]\n\x7f" "ELF\x02") + std::string(2, '\0') + "\n", "list:2: holds a NUL byte: not a text file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseDeviceList(c.text, "list");
            ADD_FAILURE() << "accepted";
        } catch (const DeviceListError& e) {
            // The expected text may be just a part of the message, which lets some cases leave out
            // the line or the end of a long reason.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// The generator has a fixed seed and its sequence is set by the C++ standard, so a failing round
// comes back on the next run. An exception of another type escapes the catch and fails the test.
TEST(DeviceListTest, MangledListsNeverCrash)
{
    // Random damage to a good list: each result is a list or a DeviceListError, nothing else.
    std::mt19937 random(12345);
    const std::string good = kFullList;
    // sizeof counts the literal's terminating zero, so the pick below subtracts 1 and never
    // inserts a NUL.
    const char alphabet[] = "[]=#\n\r \t0x9aF\\\xc3\xff-";
    for (int round = 0; round < 3000; ++round) {
        std::string text = good;
        for (int edits = 1 + int(random() % 6); edits > 0; --edits) {
            // The + 1 lets an edit fall at the very end of the text, and keeps the divisor above
            // zero once a cut has left the text empty.
            const size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
            case 0: text.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]); break;
            case 1: if (at < text.size()) text.erase(at, 1 + random() % 8); break;
            default: text = text.substr(0, at); break;
            }
        }
        try {
            ParseDeviceList(text);
        } catch (const DeviceListError&) {
        }
    }
}

TEST(DeviceListTest, MissingFileOrAFolderIsAClearError)
{
    // These messages are compared whole, including the system's own wording for a missing file.
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/devices.list", "/nonexistent/devices.list: cannot be read: No such file or directory"},
        {"/tmp", "/tmp: is a folder, not a device list"},
    };
    for (const auto& [path, message] : cases) {
        try {
            host::LoadDeviceList(path);
            ADD_FAILURE() << path << " loaded";
        } catch (const DeviceListError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // Reading /dev/null gives zero bytes, which must load as a list without devices and not as a
    // read error.
    EXPECT_TRUE(host::LoadDeviceList("/dev/null").empty()) << "an empty list is a list";
}

// What parses but cannot work is refused with its line; what the driver decides is a warning.
TEST(DeviceListTest, CheckRefusesWhatCannotWorkAndWarnsWhereTheDriverDecides)
{
    constexpr char kHead[] = "[device]\ndescription = RYN Demo Device\nhardware-id = demo\\X\n";
    struct Case { std::string text; std::string error; std::string warning; };
    // An empty error and an empty warning mean the list passes without remark. The description
    // limit is tried at its edge: "RYN " and 95 letters make 99 characters and pass, 96 make 100
    // and fail. The same 100 characters pass for other.sys, since the limit belongs to vanq.sys.
    // Bus kinds are matched by case, so "pci" draws a warning although PCI is known.
    const Case cases[] = {
        {kHead, "", ""},
        {std::string(kHead) + "board = classb-direct\n", "", ""},   // the dialect's first model
        {std::string(kHead) + "board = classb-word 12000\n", "", ""},
        {std::string(kHead) + "board = nothing 1\n", "list:4: no board model named \"nothing\" (known: classa-e, classa-o, classa-p, classa-q, classa-r, classb-command, classb-direct, classb-word, pci-port, pcie)", ""},
        {std::string(kHead) + "board = classb-command x1\n", "list:4: board \"classb-command x1\": class-B board: model code expected, not 'x1'", ""},
        {"[device]\ndescription = RYN " + std::string(95, 'x') + "\nhardware-id = demo\\X\n", "", ""},   // 99
        {"[device]\ndescription = RYN " + std::string(96, 'x') + "\nhardware-id = demo\\X\n",
         "list:2: description is 100 characters long; vanq.sys reads at most 99", ""},
        {"[device]\ndriver = other.sys\ndescription = RYN " + std::string(96, 'x') + "\nhardware-id = demo\\X\n", "", ""},
        {"[device]\ndescription = RYN\nhardware-id = pci\\X\n", "",
         "list:3: hardware-id \"pci\\X\": \"pci\" is no bus kind the drivers know (PCI, PCMCIA, USB, ISA, demo)"},
        {"[device]\ndescription = RYN\n\nhardware-id = RYNDEMO\n", "", "list:4: hardware-id \"RYNDEMO\" has no bus prefix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Parsing stays outside the try: these lists must all parse, and an error thrown here
        // fails the test instead of being taken for the check's.
        const auto devices = ParseDeviceList(c.text, "list");
        try {
            const auto warnings = host::CheckDeviceList(devices, "list");
            // Reached when the check threw nothing, so a case that expects an error fails here.
            EXPECT_EQ(c.error, "") << "accepted";
            if (c.warning.empty()) {
                // front() is evaluated only when the expectation fails, that is when there is a
                // warning to show.
                EXPECT_TRUE(warnings.empty()) << warnings.front();
            } else {
                ASSERT_EQ(warnings.size(), 1u);
                // rfind from position 0 can match at the start alone, so the warning must begin
                // with the expected text but may go on after it.
                EXPECT_EQ(warnings[0].rfind(c.warning, 0), 0u) << warnings[0];
            }
        } catch (const DeviceListError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(TextTest, Utf8AndUtf16RoundTrip)
{
    const std::string utf8 = "RYN \xe3\x83\x87\xe3\x83\xa2 \xf0\x9f\x98\x80 \xc3\xa9";
    // The emoji takes four bytes in UTF-8 and a surrogate pair in UTF-16, so the round trip covers
    // characters of one to four bytes.
    const std::u16string utf16 = u"RYN \u30c7\u30e2 \U0001F600 \u00e9";
    EXPECT_EQ(host::ToUtf16(utf8), utf16);
    EXPECT_EQ(host::ToUtf8(utf16), utf8);
    // Towards UTF-8 the conversion does not fail: a lone surrogate becomes U+FFFD, the bytes EF BF
    // BD. Both literals are split because b is a hex digit and would join the escape.
    EXPECT_EQ(host::ToUtf8(u"a\xd800" u"b"), "a\xef\xbf\xbd" "b");   // unpaired surrogate
    // Towards UTF-16 it is strict. The inputs are a stray continuation byte, sequences cut after
    // one and two bytes, an overlong slash, an encoded surrogate (U+D800), a value past U+10FFFF
    // (U+110000) and a five-byte form.
    for (const char* bad : {"\x80", "\xc3", "\xe3\x83", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80"})
        EXPECT_THROW(host::ToUtf16(bad), std::invalid_argument) << bad;
}

}  // namespace
