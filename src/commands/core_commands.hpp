#pragma once
#include <cstdint>

#include "commands/json.hpp"

namespace qs::commands {

// {total, max, min} in whole GiB from the machine's total memory in bytes.
Json system_ram_reply(std::uint64_t total_bytes);

}  // namespace qs::commands
