#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "commands/json.hpp"

// What both windows answer for the compiled-in pages, whatever the web engine: the file for a
// path, its headers and security policy, and the token check of page messages.
namespace qs::shell {

struct Header {
    std::string name;
    std::string value;
};

struct PageAnswer {
    int status = 404;
    const char* reason = "Not Found";
    std::string_view mime;
    std::vector<Header> headers;  // Content-Type first
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The answer to a request on `host` for `path`, already percent-decoded ("/" is the entry page).
// Unknown files get 404 with a short text, never nothing: an unanswered request would go on to
// the network.
PageAnswer answer_page(std::string_view host, std::string path);

// The Content-Security-Policy header of the page at `path`.
std::string policy_for(std::string_view path);

// Whether a page message carries this run's token (constant-time comparison).
bool same_token(const std::string& expected, const commands::Json& given);

}  // namespace qs::shell
