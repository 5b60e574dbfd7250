// Where a class-B board's nonvolatile memory lives between runs of a host.
//
// A device list names the file of a board with "nonvolatile = FILE"; a served host gives the
// boards the list names none for a file of their own in its state folder
// ($XDG_STATE_HOME/vanq/, else ~/.local/state/vanq/), named from the hardware ID and first
// port. An in-process host keeps the memory only in the board unless the list names a file.
// The file is read when the board is made, before its driver starts, and kept up to date with
// every completed write into the memory before the write returns. The memory is written whole
// into a temporary file beside it, renamed over it; each later write only appends a line for the
// cell it changed, in one write call, and after kRewriteAfter such lines the file is written
// whole again. A host killed at any moment leaves the old file, the new one, or one with a last
// line cut short, which a reader leaves out (the write it was for had not returned). A rename
// over a file costs the file system a flush of the new one, up to milliseconds; an append
// costs a few microseconds. A file that does not parse is refused and left as it is.
//
// The format, text:
//   vanq nonvolatile 1
//   input current  XXXX XXXX ... (256 words, 4 hex digits each, cell 0 first)
//   input factory  ...
//   output current ...
//   output factory ...
//   set input current CC XXXX     (a later write: the cell, 2 hex digits, and its word)
// Blank lines and lines starting with '#' are ignored; each of the four rows appears once, and
// the set lines, applied in order, come after them.
#pragma once

#include "DeviceList.h"
#include "BoardBModel.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace host {

using NonvolatileImage = hw::BoardBModel::NonvolatileImage;

std::string FormatNonvolatile(const NonvolatileImage& image);
// nullopt with why set when the text is not a whole memory in the format above.
std::optional<NonvolatileImage> ParseNonvolatile(std::string_view text, std::string* why);

// $XDG_STATE_HOME/vanq when the variable holds an absolute path, else $HOME/.local/state/vanq;
// empty when neither can be had.
std::string DefaultNonvolatileFolder();
// "<hardware ID, characters other than letters, digits, '-', '_' and '.' as '_'>-<first port in
// hex>.nvm" (no port: "-none").
std::string NonvolatileFileName(const DeviceSpec& device);
// The file a device's board keeps its memory in: the list's, else one in the folder; empty:
// memory only (no folder and none listed, or a board without nonvolatile memory).
std::string NonvolatilePath(const DeviceSpec& device, const std::string& folder);
bool HasNonvolatileMemory(const DeviceSpec& device);

// Reads a board's file. nullopt and no error when the file does not exist (the board keeps what
// it shipped with); nullopt and "<path>: <why>" when it exists and cannot be read or parsed.
std::optional<NonvolatileImage> ReadNonvolatileFile(const std::string& path, std::string* error);

// Writes a board's memory after each completed write. A write that fails (folder read-only,
// disk full) keeps the old file; the first failure is said once on standard error, the host
// serves on. The board calls it one write at a time, never with an older memory than before.
class NonvolatileFile {
public:
    static constexpr size_t kRewriteAfter = 1024;   // set lines before the file is written whole
    explicit NonvolatileFile(std::string path) : path_(std::move(path)) {}
    ~NonvolatileFile();
    NonvolatileFile(const NonvolatileFile&) = delete;
    NonvolatileFile& operator=(const NonvolatileFile&) = delete;
    const std::string& Path() const { return path_; }
    bool Write(const NonvolatileImage& image);   // false: the old file stays
    bool Failed() const;                         // a write has failed since the last that worked

private:
    std::string RewriteLocked(const NonvolatileImage& image);   // the failure, empty when none
    std::string AppendLocked(const NonvolatileImage& image);

    const std::string path_;
    mutable std::mutex mutex_;
    bool said_ = false;
    bool failed_ = false;
    std::optional<NonvolatileImage> held_;   // what the file holds, once this host wrote it
    int appendFd_ = -1;                      // the file, open for appending set lines
    size_t lines_ = 0;                       // set lines since it was written whole
};

}  // namespace host
