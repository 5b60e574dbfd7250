// The machine registry as the served host shows it to its programs: the answers to their
// registry queries (see wire::RegistryQuery), read from the kernel stand-in's registry below
// \Registry\Machine and nowhere else.
#pragma once

#include "Protocol.h"

#include <vector>

namespace host {

// The whole RegistryAnswer message (header and part) for the query, tagged as the query. Keys
// and values are read, never written; names compare without regard to case.
std::vector<unsigned char> AnswerRegistryQuery(const wire::RegistryQuery& query);

}  // namespace host
