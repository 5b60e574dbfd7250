// What the tools' tests share: a device host served from a list of the test's own on a socket
// in a private folder (its boards' nonvolatile memory kept there too, never in the user's
// state folder), this test program's library turned to it, and the tools started as programs
// of their own with a script for their windows (VANQ_MFC_SCRIPT), whose log they read.
#pragma once

#include "ChildProgram.h"
#include "Mfc/Testing.h"
#include "VanqApi/Testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace toolstest {

inline constexpr int kStopBudgetMs = 30000;
inline constexpr int kProgramBudgetMs = 60000;   // generous on a machine running several builds
inline constexpr int kTableEntries = 16;         // processes a class-B board registers

// Two class-B boards whose descriptions end at the model, as the tools compare model texts.
inline constexpr char kClassBList[] = R"([device]
description = RYN BRD-114
hardware-id = PCI\VEN_1A2B&DEV_0114
port        = 0xD000 0x100
port        = 0xD400 0x40
interrupt   = 11 11 level
board       = classb-direct 10
[device]
description = RYN BRD-116
hardware-id = PCI\VEN_1A2B&DEV_0116
port        = 0xE000 0x100
interrupt   = 10 10 level
board       = classb-command 11
)";

inline std::string PrivateFolder(const char* name) {
    std::string base = (std::filesystem::temp_directory_path() / "vanqtools-XXXXXX").string();
    char* made = mkdtemp(base.data());
    const std::string folder = std::string(made != nullptr ? made : "/tmp") + "/" + name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);   // a runtime folder is private
    return folder;
}

inline std::string ReadFile(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// How a tool started as a program ended, and what its script log holds.
struct Ended {
    int status = -1;   // waitpid's status; -1 when it did not end within the budget
    std::string log;
    bool Exited(int code) const { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

class ServedHostTest : public ::testing::Test {
protected:
    void SetUp() override { Serve(kClassBList); }
    void TearDown() override {
        vanq::testing::Shutdown();
        unsetenv("VANQ_HOST");
        holders_.clear();
        StopHost();
        if (stateHome_) setenv("XDG_STATE_HOME", stateHome_->c_str(), 1);
        else unsetenv("XDG_STATE_HOME");
        std::filesystem::remove_all(std::filesystem::path(folder_).parent_path());
    }

    void Serve(const char* list) {
        folder_ = PrivateFolder("served");
        socket_ = folder_ + "/run/host.sock";
        if (const char* old = std::getenv("XDG_STATE_HOME")) stateHome_ = old;
        setenv("XDG_STATE_HOME", (folder_ + "/state").c_str(), 1);
        std::ofstream(folder_ + "/devices.list") << list;
        StartHost();
        vanq::testing::Shutdown();
        setenv("VANQ_HOST", socket_.c_str(), 1);
    }
    // The host of the list on the socket, ready for clients.
    void StartHost() {
        host_ = std::make_unique<hosttest::Child>(
            std::vector<std::string>{VANQ_HOST_TOOL, "--serve", socket_, "--end-with-parent", folder_ + "/devices.list"},
            std::vector<std::string>{});
        for (;;) {
            const std::string line = host_->Line();
            ASSERT_FALSE(line.empty()) << "host gave no ready line";
            if (line.rfind("vanqhost: serving", 0) == 0) break;
        }
    }
    // The host stopped and started again on the same socket, as a user restarts it: the
    // programs' library stays as it was, with the Ids it opened on the old host.
    void RestartHost() {
        StopHost();
        StartHost();
    }
    void StopHost() {
        if (!host_) return;
        host_->Signal(SIGTERM);
        const int status = host_->Wait(kStopBudgetMs);
        const std::string output = host_->Rest();
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "host did not stop cleanly (status " << status << "):\n" << output;
        host_.reset();
    }

    // A client of the host: the small program that answers "init NAME", "exit ID", ...
    std::unique_ptr<hosttest::Child> Client() {
        return std::make_unique<hosttest::Child>(std::vector<std::string>{VANQ_HOST_CLIENT},
                                                 std::vector<std::string>{"VANQ_HOST=" + socket_});
    }
    // Fills `count` entries of the device's process table with clients that stay.
    void Hold(const char* device, int count) {
        for (int i = 0; i < count; ++i) {
            holders_.push_back(Client());
            ASSERT_EQ(holders_.back()->Ask(std::string("init ") + device), "init 0 1") << "holder " << i;
        }
    }
    // How many new clients in a row open the device, each staying open, up to `most`.
    int NewClientsThatOpen(const char* device, int most) {
        std::vector<std::unique_ptr<hosttest::Child>> clients;
        for (int i = 0; i < most; ++i) {
            clients.push_back(Client());
            if (clients.back()->Ask(std::string("init ") + device) != "init 0 1") return i;
        }
        return most;
    }

    // Starts `program` with `arguments` on this host (or on the socket `host`), offscreen, its
    // modal windows driven by `script` (the lines after "log"), with the variables of
    // `environment` ("NAME=VALUE") set; waits for its end.
    Ended RunProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& script,
                     const std::vector<std::string>& environment = {}, const std::string& host = "") {
        const std::string scriptPath = folder_ + "/script" + std::to_string(++runs_) + ".txt";
        const std::string logPath = scriptPath + ".log";
        std::ofstream(scriptPath) << "log " << logPath << "\n" << script;
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<std::string> variables = environment;
        variables.push_back("VANQ_MFC_SCRIPT=" + scriptPath);
        variables.push_back("QT_QPA_PLATFORM=offscreen");
        // The child takes this program's environment: the variables are set here while it starts.
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        for (const std::string& variable : variables) {
            const std::string name = variable.substr(0, variable.find('='));
            const char* old = std::getenv(name.c_str());
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name.c_str(), variable.substr(name.size() + 1).c_str(), 1);
        }
        hosttest::Child child(args, {"VANQ_HOST=" + (host.empty() ? socket_ : host)},
                              folder_ + "/stderr" + std::to_string(runs_) + ".txt");
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
        Ended ended;
        ended.status = child.Wait(kProgramBudgetMs);
        ended.log = ReadFile(logPath);
        return ended;
    }

    std::string folder_, socket_;
    std::unique_ptr<hosttest::Child> host_;
    std::vector<std::unique_ptr<hosttest::Child>> holders_;
    int runs_ = 0;
    std::optional<std::string> stateHome_;   // the process's own, given back at the end
};

}  // namespace toolstest
