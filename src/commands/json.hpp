#pragma once
#include <nlohmann/json.hpp>

namespace qs::commands {

// Arguments, replies and event payloads keep their members in insertion order: several replies
// have a fixed member order on the wire.
using Json = nlohmann::ordered_json;

}  // namespace qs::commands
