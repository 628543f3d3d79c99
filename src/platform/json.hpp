#pragma once
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qs::platform {

// No real document (configuration, sign-in replies, shop feed, manifests, version descriptions)
// nests anywhere near this deep. Copying, comparing and serialising a JSON value recurse once per
// level, so a document nested a million levels deep would overflow the stack long after it was
// parsed; refusing it while parsing keeps every later use bounded.
inline constexpr int kMaxJsonDepth = 128;

inline constexpr const char* kJsonTooDeep = "document JSON trop imbriqué (plus de 128 niveaux)";

// Whether objects and arrays nest deeper than kMaxJsonDepth anywhere in the text (brackets inside
// strings do not count). One pass over the text, stopping at the first level past the limit.
inline bool nests_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (depth >= kMaxJsonDepth) return true;
            ++depth;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// Parses outside input: the document, or the JSON reader's own message for a syntax error, or
// kJsonTooDeep when objects and arrays nest deeper than kMaxJsonDepth. Malformed or hostile input
// never throws. The depth is checked by a pass of its own before the parse: the reader's
// per-value callback would do it too, but its bookkeeping walks an object's members each time a
// member object ends, which costs a square of the member count on an asset index of thousands.
template <class J = nlohmann::json>
std::expected<J, std::string> parse_json(std::string_view text) {
    if (nests_too_deep(text)) return std::unexpected(std::string(kJsonTooDeep));
    try {
        return J::parse(text);
    } catch (const typename J::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace qs::platform
