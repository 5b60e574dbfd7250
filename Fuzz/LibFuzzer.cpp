// The libFuzzer front end of the fuzz target: libFuzzer chooses the inputs by the coverage they
// reach; a failure the target reports aborts, so libFuzzer keeps the input as a crash.
#include "Target.h"

#include "Host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

// libFuzzer keeps the coverage counters of every module it saw load. When the machine boots
// afresh the host unloads the driver modules and loads them again, possibly elsewhere: pinned,
// they stay where libFuzzer saw them.
void PinDriverModules()
{
    const host::Host paths;
    for (const char* name : {"vanq.sys", "vanq2.sys"}) {
        const std::string path = paths.FindModule(name);
        if (path.empty() || dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr)
            std::fprintf(stderr, "fuzz: cannot keep %s loaded; coverage after a fresh boot may be lost\n", name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::Machine* machine = [] {
        auto* booted = new fuzz::Machine();   // booted once; lives as long as the process
        PinDriverModules();
        return booted;
    }();
    if (auto failure = machine->Run(data, size)) {
        std::fprintf(stderr, "fuzz: FAILED: %s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
