#pragma once
#include <string>
#include <string_view>

namespace qs::platform {

// A random (version 4) UUID in lower-case text form.
std::string random_uuid();

// The name-based (version 3, MD5) UUID of `name` in the DNS namespace, lower-case text form.
std::string dns_name_uuid(std::string_view name);

}  // namespace qs::platform
