// The libFuzzer front end of the host protocol's fuzz target: a failure the target reports
// aborts, so libFuzzer keeps the input as a crash.
#include "ProtocolTarget.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static hostfuzz::Target* target = new hostfuzz::Target();   // served once; lives as long as the process
    if (auto failure = target->Run(data, size)) {
        std::fprintf(stderr, "host protocol fuzz: FAILED: %s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
