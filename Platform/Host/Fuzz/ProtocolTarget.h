// The fuzz target of the host's socket protocol: the messages one connection sends, as the
// server decodes and dispatches them. One input is one connection: how it greets (not at all,
// as a 64- or 32-bit process, or as a control connection), then steps decoded from the bytes:
// packets of any bytes (truncated, overlong, oversized, out of order, of any kind), device
// controls with chosen handles, codes, threads, tags and buffers anywhere in or outside the
// region, bytes written into the region the blocks lie in, replies read or left unread; at the
// end the connection is cut, its requests pending or not.
//
// A Target boots one class-B board and serves it from within this process; a survivor process
// keeps the board open meanwhile. After each input the server must still answer the survivor,
// and within a time limit the input's connection must be gone from the report with nothing of
// it left (no client, the survivor with its one handle and nothing pending). Anything else ends
// the input as a failure with a message; sanitizer reports end the process by themselves.
//
// A control connection's stop and device operations are its user's own administration, not
// faults: the target leaves them out so that one input cannot end the host for the next.
//
// Not thread-safe: one thread runs a Target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace hostfuzz {

class Target {
public:
    Target();
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // Runs one input; the failure's message, or nothing when every check held.
    std::optional<std::string> Run(const uint8_t* data, size_t size);

    struct State;   // the host, its server and the survivor (ProtocolTarget.cpp)

private:
    std::unique_ptr<State> state_;
};

}  // namespace hostfuzz
