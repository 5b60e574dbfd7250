// Programs a test starts with pipes on their standard input and output: the device host and
// the small client program, whose answers come one line each.
#pragma once

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace hosttest {

// Generous on a machine running several builds at once.
inline constexpr int kLineBudgetMs = 30000;

// A program started with pipes on its standard input and output.
class Child {
public:
    // errPath: where its standard error goes (inherited when empty).
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& errPath = "")
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (!errPath.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> words = args;
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "VANQ_HOST=", 10) != 0 && std::strncmp(*e, "VANQ_PROCESS_32BIT=", 19) != 0)
                environment.push_back(*e);
        for (const auto& e : env) environment.push_back(e);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child()
    {
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid_; }

    // The next line it writes; empty when none came within the budget or it ended.
    std::string Line(int budgetMs = kLineBudgetMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
        for (;;) {
            const size_t end = buffered_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            pollfd wait{out_, POLLIN, 0};
            if (left <= 0 || poll(&wait, 1, int(left)) <= 0) return {};
            char chunk[4096];
            const ssize_t got = read(out_, chunk, sizeof chunk);
            if (got <= 0) return {};
            buffered_.append(chunk, size_t(got));
        }
    }
    std::string Ask(const std::string& command)
    {
        const std::string line = command + "\n";
        if (write(in_, line.data(), line.size()) != ssize_t(line.size())) return {};
        return Line();
    }
    // The exit status within the budget; -1 when it did not end.
    int Wait(int budgetMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                reaped_ = true;
                return status_;
            }
            usleep(10000);
        }
        return -1;
    }
    void Signal(int signal) { kill(pid_, signal); }
    // What it wrote that no Line took yet, and the rest until it closes its output.
    std::string Rest()
    {
        std::string text = buffered_;
        char chunk[4096];
        ssize_t got;
        while ((got = read(out_, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(got));
        return text;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::string buffered_;
};


}  // namespace hosttest
