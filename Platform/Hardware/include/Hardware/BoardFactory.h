// Board models by name. A model registers a creator once (with a static BoardRegistrar in its
// own source file); the device host creates the board a device list names.
//
//   // in Models/ClassBBoard.cpp
//   static const hw::BoardRegistrar registrar("classb", [](std::string_view args) {
//       return std::make_unique<ClassBBoard>(args);
//   });
//
// The device list line "board = classb 114" creates the model "classb" with the argument text
// "114" (everything after the name, trimmed; empty when there is none).
#pragma once

#include "Hardware/Hardware.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

class BoardFactory {
public:
    using Creator = std::function<std::unique_ptr<Board>(std::string_view args)>;

    static BoardFactory& Instance();

    // False (and nothing changes) when the name is empty, already taken or the creator is empty.
    bool Register(const std::string& name, Creator creator);

    // The new board, or nullptr when no model has that name or its creator returned none.
    // A creator may throw std::invalid_argument for argument text it cannot use; that
    // exception reaches the caller.
    std::unique_ptr<Board> Create(std::string_view name, std::string_view args = {}) const;

    bool Has(std::string_view name) const;
    std::vector<std::string> Names() const;   // sorted

private:
    mutable std::mutex mutex_;
    std::map<std::string, Creator, std::less<>> creators_;
};

// Registers a model during static initialisation of the library that holds it; a name that
// cannot be registered (empty or taken) stops the process with a message.
struct BoardRegistrar {
    BoardRegistrar(const std::string& name, BoardFactory::Creator creator);
};

}  // namespace hw
