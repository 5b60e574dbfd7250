// A small program for the shared-host tests: it uses the library as any program would, one
// command per line on standard input, one answer line each on standard output.
//
//   list            -> "list N"                    devices listed
//   init NAME       -> "init RESULT ID"            RynInit
//   exit ID         -> "exit RESULT"               RynExit
//   reset ID        -> "reset RESULT"              RynResetProcess
//   revision ID     -> "revision RESULT TEXT"      RynGetDeviceRevision
//   start ID MASK   -> "start RESULT"              RynSetAiEvent to this program's window, RynStartAi
//   stop ID         -> "stop RESULT"               RynStopAi
//   acquire ID MASK SCANS CLOCK -> "acquire RESULT"  a run of SCANS scans at CLOCK us, its events
//                                                  (MASK) to this program's window, started
//   events          -> "events N"                  window messages posted to it so far
//   messages        -> "messages M..."             those messages' numbers in hex, in order
//   threads         -> "threads N"                 the library's event threads running
//   pid             -> "pid ID BITS"               the process id the library acts as, 32 or 64
//   text CODE       -> "text ..."                  RynGetErrorString
//   quit            -> ends without RynExit (the library's exit hook still closes its handles)
//   abort           -> ends at once, as a crash does
//
// Started with a device name instead, as the diagnosis program starts its speed-measurement
// program, it opens that device, answers "init RESULT ID" and "exit RESULT", and ends: 0 when
// the device opened, 1 otherwise.
#include "VanqApi/Testing.h"
#include "VanqApi/Vanq.h"
#include "Win32/Windows.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

class Window : public win32::WindowSink {
public:
    void Post(UINT message, WPARAM, LPARAM) override
    {
        {
            std::lock_guard lock(mutex);
            messages.push_back(message);
        }
        ++posted;
    }
    LRESULT Send(UINT, WPARAM, LPARAM) override { return 0; }
    std::atomic<int> posted{0};
    std::mutex mutex;
    std::vector<UINT> messages;   // under mutex
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        short id = 0;
        const LONG opened = RynInit(argv[1], &id);
        std::cout << "init " << opened << ' ' << id << std::endl;
        if (opened == 0) std::cout << "exit " << RynExit(id) << std::endl;
        return opened == 0 ? 0 : 1;
    }
    Window window;
    const HWND hwnd = win32::RegisterWindow(&window);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::ostringstream answer;
        answer << command;
        if (command == "list") {
            char name[256], model[256];
            WORD count = 0;
            while (RynQueryDeviceName(count, name, model) == 0) ++count;
            answer << ' ' << count;
        } else if (command == "init") {
            std::string name;
            words >> name;
            short id = 0;
            const LONG result = RynInit(name.c_str(), &id);
            answer << ' ' << result << ' ' << id;
        } else if (command == "exit" || command == "reset" || command == "stop" || command == "revision") {
            short id = 0;
            words >> id;
            if (command == "exit") answer << ' ' << RynExit(id);
            if (command == "reset") answer << ' ' << RynResetProcess(id);
            if (command == "stop") answer << ' ' << RynStopAi(id);
            if (command == "revision") {
                char text[256] = {};
                answer << ' ' << RynGetDeviceRevision(id, text) << ' ' << text;
            }
        } else if (command == "start") {
            short id = 0;
            DWORD mask = 0;
            words >> id >> std::hex >> mask;
            LONG result = RynSetAiEvent(id, hwnd, mask);
            if (result == 0) result = RynStartAi(id);
            answer << ' ' << result;
        } else if (command == "acquire") {
            short id = 0;
            DWORD mask = 0, scans = 0;
            float clock = 0;
            words >> id >> std::hex >> mask >> std::dec >> scans >> clock;
            LONG result = RynSetAiSamplingClock(id, clock);
            if (result == 0) result = RynSetAiStopTimes(id, scans);
            if (result == 0) result = RynSetAiEvent(id, hwnd, mask);
            if (result == 0) result = RynStartAi(id);
            answer << ' ' << result;
        } else if (command == "events") {
            answer << ' ' << window.posted.load();
        } else if (command == "messages") {
            std::lock_guard lock(window.mutex);
            for (UINT message : window.messages) answer << ' ' << std::hex << message << std::dec;
        } else if (command == "threads") {
            answer << ' ' << vanq::testing::EventThreads();
        } else if (command == "pid") {
            answer << ' ' << vanq::testing::ProcessId() << ' ' << (vanq::testing::Is32Bit() ? 32 : 64);
        } else if (command == "text") {
            LONG code = 0;
            words >> code;
            char text[256] = {};
            RynGetErrorString(code, text);
            answer << ' ' << text;
        } else if (command == "quit") {
            win32::UnregisterWindow(hwnd);
            std::cout << "quit" << std::endl;
            std::exit(0);
        } else if (command == "abort") {
            std::abort();
        } else {
            answer << " unknown";
        }
        std::cout << answer.str() << std::endl;
    }
    win32::UnregisterWindow(hwnd);
    return 0;
}
