// Semantic Versioning 2.0 parsing and precedence, and the release description.
#include <algorithm>

#include "platform/json.hpp"
#include "update/update.hpp"

namespace qs::update {

namespace {

// Empty text is rejected, so an empty piece never counts as numeric.
bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Allows only ASCII letters, digits and '-', and rejects empty text, so the empty pieces that
// "1..2", a leading dot or a trailing dot produce fail here.
bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Forbids leading zeros except for a lone "0": "0" and "10" pass, "01" fails.
bool numeric_ok(std::string_view s) {
    return is_digits(s) && (s.size() == 1 || s[0] != '0');
}

// Always returns at least one piece: "a..b" gives "a", "", "b", and "" gives a single empty piece,
// which the callers' checks then reject.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    while (true) {
        const auto dot = s.find('.');
        out.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

// Numbers of any length, compared without converting them (no overflow).
int compare_numbers(std::string_view a, std::string_view b) {
    // Valid operands have no leading zeros, so a longer number is larger ("10" vs "9" gives 1). At
    // equal length, digit-by-digit order is numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// Build metadata is cut at the first '+', then the pre-release at the first '-' of what remains,
// so "1.0.0-rc-1" has pre-release "rc-1". For "1.2.3-beta.1+b.5", "b.5" is checked and then
// dropped, the pre-release is "beta", "1", and the core is 1, 2, 3.
std::optional<SemVer> parse_semver(std::string_view text) {
    if (text.size() > 256) return std::nullopt;
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (const auto id : split_dots(text.substr(plus + 1))) {
            if (!is_identifier(id)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    std::string_view pre;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        // "1.0.0-" is rejected here. "1.0.0+" already failed above, because its empty metadata
        // splits into one empty piece.
        if (pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    for (const auto part : core) {
        if (!numeric_ok(part)) return std::nullopt;
    }
    // The numbers stay as text, so any length parses without overflow.
    SemVer v{std::string(core[0]), std::string(core[1]), std::string(core[2]), {}};
    if (!pre.empty()) {
        for (const auto id : split_dots(pre)) {
            // A numeric identifier such as "01" is refused, but a mixed one such as "0a" is kept.
            if (!is_identifier(id) || (is_digits(id) && !numeric_ok(id))) return std::nullopt;
            v.pre.emplace_back(id);
        }
    }
    return v;
}

// Returns -1, 0 or 1. Build metadata is not stored, so it never affects the result.
int compare(const SemVer& a, const SemVer& b) {
    for (const auto member : {&SemVer::major, &SemVer::minor, &SemVer::patch}) {
        if (const int c = compare_numbers(a.*member, b.*member)) return c;
    }
    // A pre-release comes before the release itself.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    const auto n = std::min(a.pre.size(), b.pre.size());
    for (std::size_t i = 0; i < n; ++i) {
        const bool an = is_digits(a.pre[i]), bn = is_digits(b.pre[i]);
        int c = 0;
        if (an && bn) {
            c = compare_numbers(a.pre[i], b.pre[i]);
        } else if (an != bn) {
            c = an ? -1 : 1;  // numeric identifiers come first
        } else {
            c = a.pre[i].compare(b.pre[i]);
            c = c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        if (c != 0) return c;
    }
    // When every shared identifier is equal, the longer list ranks higher: "alpha" < "alpha.1".
    if (a.pre.size() == b.pre.size()) return 0;
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

std::expected<Release, std::string> parse_release(std::string_view json_text,
                                                  std::string_view target) {
    const auto doc = platform::parse_json(json_text);
    if (!doc || !doc->is_object()) return std::unexpected("description illisible (JSON invalide)");
    // A member that is missing or not a string yields nullopt, so a wrongly typed field counts as
    // absent.
    const auto text_member = [](const auto& obj, const char* name) -> std::optional<std::string> {
        const auto it = obj.find(name);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->template get<std::string>();
    };
    Release r;
    auto version = text_member(*doc, "version");
    if (!version) return std::unexpected("description sans \"version\"");
    // The updater's format allows a leading "v".
    r.version = version->starts_with('v') ? version->substr(1) : *version;
    if (!parse_semver(r.version)) {
        // The quoted version is cut to 64 characters.
        return std::unexpected("version invalide dans la description : " + version->substr(0, 64));
    }
    r.notes = text_member(*doc, "notes").value_or("");
    r.pub_date = text_member(*doc, "pub_date").value_or("");
    const auto platforms = doc->find("platforms");
    if (platforms == doc->end() || !platforms->is_object()) {
        return std::unexpected("description sans \"platforms\"");
    }
    // A release may leave a target out: that is only a problem when it is newer (Updater).
    const auto entry = platforms->find(std::string(target));
    // A missing target returns the release with an empty url and signature.
    if (entry == platforms->end()) return r;
    if (!entry->is_object()) return std::unexpected("entrée " + std::string(target) + " invalide");
    auto url = text_member(*entry, "url");
    auto signature = text_member(*entry, "signature");
    if (!url || !url->starts_with("https://")) {
        return std::unexpected("adresse du fichier absente ou non https");
    }
    if (!signature || signature->empty()) return std::unexpected("signature absente");
    r.url = std::move(*url);
    r.signature = std::move(*signature);
    return r;
}

}  // namespace qs::update
