// vanqhost as a user meets it: every documented exit code, the messages that name what the
// user wrote (file, line, the words, what they clash with), warnings for what the driver will
// decide, and bytes of a damaged list shown escaped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this. Tool passes it on, so the tool runs with the
// test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The result of one run. The exit code also stays -1 when the tool could not be started at all.
struct ToolRun {
    int exitCode = -1;   // -1: did not exit normally
    std::string out;
    std::string err;
};

class HostTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process ID keeps test programs that run at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("vanqhost-test-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes a list into the test's folder; its path.
    std::string List(const std::string& name, const std::string& text) const
    {
        // Binary mode writes the bytes as given, NUL included. The stream is a temporary, so the
        // file is closed, and complete, before the tool reads it.
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return (dir_ / name).string();
    }

    // Runs the tool to its end and collects both streams. Output goes to files, not pipes, so a
    // tool that prints a lot cannot block on a full pipe while the test waits for it.
    ToolRun Tool(const std::vector<std::string>& args) const
    {
        std::string tool = VANQ_HOST_TOOL;
        // argv needs pointers to writable characters, so the words are copied. The copies must
        // stay unchanged until the spawn, as argv points into them.
        std::vector<std::string> words = args;
        std::vector<char*> argv{tool.data()};
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opened in the child only and emptied on each run, so text of an earlier run does not
        // remain.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        ToolRun run;
        // posix_spawn returns an error number, zero for success, and takes argv[0] as a path
        // without searching PATH.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            // A tool ended by a signal has no exit code, so the -1 remains and fails the
            // comparison.
            if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        run.out = Read(out);
        run.err = Read(err);
        return run;
    }

    // The text of a file that cannot be opened is empty.
    static std::string Read(const std::string& path)
    {
        std::ostringstream text;
        text << std::ifstream(path, std::ios::binary).rdbuf();
        return text.str();
    }

    fs::path dir_;
};

constexpr char kDemo[] = "[device]\ndescription = RYN Demo Device\nhardware-id = demo\\RYN_DEMO\n";

// A class-B board: its port on line 4 of the block, its interrupt on line 5.
std::string Board(const std::string& port, int vector)
{
    return "[device]\ndescription = RYN BRD-114 Analog I/O Board\nhardware-id = PCI\\VEN_1A2B&DEV_0114\nport = " + port +
           "\ninterrupt = " + std::to_string(vector) + " " + std::to_string(vector) + " level\nboard = classb-direct 10\n";
}

TEST_F(HostTool, ExitCodesAndMessagesAsDocumented)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;   // "LIST" stands for the case's list file
        // A std::string, so it can hold NUL bytes; the binary case gives its length, 11, because a
        // plain literal would end at the first NUL.
        std::string list;
        int exitCode;
        std::string says;   // in stdout or stderr
    };
    const std::string leaky = "[device]\ndriver = leaky.sys\ndescription = RYN Leaky\nhardware-id = demo\\LEAKY\n";
    const std::string missing = "[device]\ndriver = missing.sys\ndescription = RYN Gone\nhardware-id = demo\\GONE\n";
    // The table shows the ranking of exit codes: 0 when nothing went wrong, warnings included; 1
    // when a device failed to start; 2 when the command line or the list cannot be used; 3 when
    // something is left after --remove, even if a device failed as well. Limits are passed by a
    // little: "RYN " and 96 letters make 100 characters against 99, and 0xFFF0 + 0x20 ends past
    // 0xFFFF.
    const Case cases[] = {
        {"default list", {}, "", 0, "default device list: 2 device(s)"},
        {"a good list, removed cleanly", {"--remove", "LIST"}, kDemo, 0, "No leaks"},
        {"empty list", {"LIST"}, "", 0, "lists no devices"},
        {"comments only", {"LIST"}, "# nothing\n", 0, "lists no devices"},
        {"unknown bus prefix warns", {"LIST"}, "[device]\ndescription = RYN Demo Device\nhardware-id = FOO\\X\n", 0,
         "LIST:3: hardware-id \"FOO\\X\": \"FOO\" is no bus kind"},
        {"driver module missing", {"LIST"}, missing, 1, "driver module missing.sys not found"},
        {"interrupt clash", {"LIST"}, Board("0xD000 0x100", 11) + Board("0xE000 0x100", 11), 1,
         "interrupt 11 11 level (line 11): vector 11 is already used by device 1 (line 5)"},
        {"overlapping ports", {"LIST"}, Board("0xD000 0x100", 11) + Board("0xD080 0x100", 10), 1,
         "port range 0xD080 0x100 (line 10) overlaps port range 0xD000 0x100 of device 1 (line 4)"},
        {"unknown option", {"--bogus"}, "", 2, "unknown option --bogus\nusage:"},
        {"two lists", {"LIST", "LIST"}, kDemo, 2, "one device list at most"},
        {"--driver-dir without a folder", {"--driver-dir"}, "", 2, "--driver-dir needs a folder"},
        {"--driver-dir naming a missing folder", {"--driver-dir", "LIST.missing"}, "", 2,
         "--driver-dir LIST.missing: no such folder\nusage:"},
        {"--driver-dir naming a file", {"--driver-dir", "LIST"}, kDemo, 2, "--driver-dir LIST: not a folder\nusage:"},
        {"PCI board without ports", {"LIST"},
         "[device]\ndriver = vanq.sys\ndescription = RYN BRD-114 Analog I/O Board\nhardware-id = PCI\\VEN_1A2B&DEV_0114\n",
         1, "START_DEVICE failed with status 0xC000009A (insufficient resources): the list gives the device no port or memory range"},
        {"folder", {"DIR"}, "", 2, ": is a folder, not a device list"},
        {"missing file", {"LIST.missing"}, "", 2, "LIST.missing: cannot be read: No such file or directory"},
        {"binary file", {"LIST"}, std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 11), 2, "LIST:1: holds a NUL byte"},
        {"unknown board model", {"LIST"}, std::string(kDemo) + "board = classb 114\n", 2,
         "LIST:4: no board model named \"classb\" (known: classa-e, classa-o, classa-p, classa-q, classa-r, classb-command, classb-direct, classb-word, pci-port, pcie)"},
        {"board refuses its argument", {"LIST"}, std::string(kDemo) + "board = classb-direct 5\n", 2,
         "LIST:4: board \"classb-direct 5\": model 5 is not"},
        {"description longer than the driver reads", {"LIST"},
         "[device]\ndescription = RYN " + std::string(96, 'x') + "\nhardware-id = demo\\X\n", 2,
         "LIST:2: description is 100 characters long; vanq.sys reads at most 99"},
        {"port range past 0xFFFF", {"LIST"}, std::string(kDemo) + "port = 0xFFF0 0x20\n", 2,
         "LIST:4: port range \"0xFFF0 0x20\" runs past 0xFFFF"},
        {"leftovers", {"--remove", "--driver-dir", "DRIVERS", "LIST"}, leaky, 3,
         "Leak: DeviceList entry LEAK000 still present"},
        {"leftovers outweigh a failed device", {"--remove", "--driver-dir", "DRIVERS", "LIST"}, missing + leaky, 3,
         "Leak: DeviceList entry LEAK000 still present"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written for each case, even one that does not name it, and overwritten by the next.
        const std::string list = List("case.list", c.list);
        std::vector<std::string> args;
        // Only a whole argument is replaced. "LIST.missing" becomes the list's path with a suffix
        // no file has.
        for (const std::string& arg : c.args)
            args.push_back(arg == "LIST" ? list : arg == "LIST.missing" ? list + ".missing" : arg == "DIR" ? dir_.string()
                           : arg == "DRIVERS" ? VANQ_TEST_DRIVERS : arg);
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        std::string says = c.says;
        // Only the first "LIST" is replaced, so a message can name the path once. The search minds
        // upper and lower case and leaves "DeviceList" alone.
        if (const auto at = says.find("LIST"); at != std::string::npos) says.replace(at, 4, list);
        EXPECT_NE((run.out + run.err).find(says), std::string::npos) << run.out << run.err;
        // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative
        // and count as a control byte.
        for (const char byte : run.out + run.err)
            EXPECT_TRUE(byte == '\n' || uint8_t(byte) >= 0x20) << "unescaped control byte " << int(byte);
    }
}

// The failed device comes first in the list, so the leftovers of the second show that the run went
// on after the failure. Both must be reported, and the leftovers set the exit code.
TEST_F(HostTool, AFailedDeviceDoesNotHideTheLeftovers)
{
    const std::string list = List("two.list", "[device]\ndriver = missing.sys\ndescription = RYN Gone\nhardware-id = demo\\GONE\n"
                                              "[device]\ndriver = leaky.sys\ndescription = RYN Leaky\nhardware-id = demo\\LEAKY\n");
    const ToolRun run = Tool({"--remove", "--driver-dir", VANQ_TEST_DRIVERS, list});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.out.find("error        driver module missing.sys not found"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Leak: DeviceList entry LEAK000"), std::string::npos) << run.out;
}

// The second driver's example list as a new user tries it: every board and demo device starts,
// and removing them leaves nothing behind.
TEST_F(HostTool, TheSecondDriversExampleListBootsEveryDeviceAndIsRemovedWithoutLeaks)
{
    const ToolRun run = Tool({"--remove", (fs::path(VANQ_HOST_SOURCE_DIR) / "Examples" / "second-driver.list").string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(": 5 device(s)"), std::string::npos) << run.out;
    size_t started = 0;
    // Each search begins one character after the last hit, so a hit is not found twice.
    for (size_t at = run.out.find("state        started"); at != std::string::npos; at = run.out.find("state        started", at + 1))
        ++started;
    EXPECT_EQ(started, 5u) << run.out;
    for (const char* model : {"BRD-152", "BRD-120", "BRD-121"})
        EXPECT_NE(run.out.find(std::string("model        ") + model), std::string::npos) << model;
    EXPECT_NE(run.out.find("No leaks"), std::string::npos) << run.out;
}

TEST_F(HostTool, UnprintableWordsAreQuotedEscapedAndCut)
{
    // The key starts with an escape character, which would change the terminal's colour if it were
    // printed as it is.
    const std::string list = List("esc.list", "[device]\n\x1b[31mkey" + std::string(60, 'k') + " = 1\n");
    const ToolRun run = Tool({list});
    EXPECT_EQ(run.exitCode, 2);
    // The cut counts the key's own bytes, not the escaped text: one for the escape character, four
    // for "[31m", three for "key" and 32 letters make 40. The remaining 28 letters become the
    // dots.
    EXPECT_NE(run.err.find(list + ":2: unknown key \"\\x1B[31mkey" + std::string(32, 'k') + "...\""), std::string::npos)
        << run.err;
}

}  // namespace
