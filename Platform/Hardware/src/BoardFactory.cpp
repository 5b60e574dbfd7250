#include "Hardware/BoardFactory.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace hw {

BoardFactory& BoardFactory::Instance()
{
    // Built on first use, so registrars in any translation unit can run in any order.
    static BoardFactory factory;
    return factory;
}

bool BoardFactory::Register(const std::string& name, Creator creator)
{
    if (name.empty() || !creator) return false;
    std::lock_guard lock(mutex_);
    return creators_.emplace(name, std::move(creator)).second;
}

std::unique_ptr<Board> BoardFactory::Create(std::string_view name, std::string_view args) const
{
    Creator creator;
    {
        std::lock_guard lock(mutex_);
        auto it = creators_.find(name);
        if (it == creators_.end()) return nullptr;
        creator = it->second;
    }
    // Outside the lock: a model's constructor may look up other models.
    return creator(args);
}

bool BoardFactory::Has(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    return creators_.find(name) != creators_.end();
}

std::vector<std::string> BoardFactory::Names() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    names.reserve(creators_.size());
    for (const auto& entry : creators_) names.push_back(entry.first);
    return names;
}

BoardRegistrar::BoardRegistrar(const std::string& name, BoardFactory::Creator creator)
{
    // Two models under one name would make device lists ambiguous: stop at load time.
    if (!BoardFactory::Instance().Register(name, std::move(creator))) {
        std::fprintf(stderr, "board model \"%s\" cannot be registered (empty, duplicate or without creator)\n",
                     name.c_str());
        std::abort();
    }
}

}  // namespace hw
