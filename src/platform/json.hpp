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

namespace detail {
struct JsonTooDeep {};
}  // namespace detail

// Parses outside input: the document, or the JSON reader's own message for a syntax error, or
// kJsonTooDeep when objects and arrays nest deeper than kMaxJsonDepth. Malformed or hostile input
// never throws; the parse stops at the first level past the limit.
template <class J = nlohmann::json>
std::expected<J, std::string> parse_json(std::string_view text) {
    const typename J::parser_callback_t guard = [](int depth, typename J::parse_event_t event, J&) {
        if ((event == J::parse_event_t::object_start || event == J::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
            throw detail::JsonTooDeep{};
        }
        return true;
    };
    try {
        return J::parse(text, guard);
    } catch (const detail::JsonTooDeep&) {
        return std::unexpected(std::string(kJsonTooDeep));
    } catch (const typename J::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace qs::platform
