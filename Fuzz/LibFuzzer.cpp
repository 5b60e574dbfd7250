// The libFuzzer front end of the fuzz target: libFuzzer chooses the inputs by the coverage they
// reach; a failure the target reports aborts, so libFuzzer keeps the input as a crash.
#include "Target.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::Machine* machine = new fuzz::Machine();   // booted once; lives as long as the process
    if (auto failure = machine->Run(data, size)) {
        std::fprintf(stderr, "fuzz: FAILED: %s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
