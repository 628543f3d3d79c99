#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace qs::shell {

// A file of the pages or icons compiled into the program.
struct Resource {
    std::string_view name;  // "index.html", "icons/32x32.png"
    const unsigned char* data;
    std::size_t size;
};

// The file served at that path (without the leading slash), or nullptr.
const Resource* find_resource(std::string_view name);
std::size_t resource_count();

}  // namespace qs::shell
