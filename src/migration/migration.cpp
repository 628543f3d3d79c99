/*
 * Takes over local-storage entries left in a JSON file in the data folder. take_over reads the
 * file within kMaxFileBytes, and read_values streams it through Reader. Reader gathers the
 * top-level "format" and "ecritLe" numbers and the members of "valeurs" in file order. read_values
 * then requires format 1 and an age within kMaxAgeMs, and keeps the entries that pass accepted_key
 * and the size caps. handover_script turns the kept map into one script assignment. take_over
 * deletes a file that yields nothing and leaves a useful one until clear removes it.
 */
#include "migration/migration.hpp"

#include <array>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "journal/journal.hpp"
#include "platform/file.hpp"
#include "platform/json.hpp"

namespace qs::migration {

namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 4> kExactKeys = {"allocated_ram", "optional_mods_by_server",
                                                        "music_muted", "news_badges_off"};
constexpr std::array<std::string_view, 6> kKeyPrefixes = {"azuriom_token_", "azuriom_profile_",
                                                          "playtime_",      "last_played_",
                                                          "news_seen_",     "daily_claimed"};

// Counts code points by counting every byte that is not a continuation byte (10xxxxxx). "é", bytes
// C3 A9, counts 1, so the key limit is in characters rather than bytes.
std::size_t utf8_chars(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Reads the document as a stream of events rather than into a tree: the entries of `valeurs`
// must be seen in the file's order, repeated keys included, which a parsed object forgets.
class Reader final : public nlohmann::json_sax<Json> {
  public:
    struct Entry {
        std::string key;
        std::optional<std::string> text;  // nothing: a value that is never kept
    };

    std::optional<std::uint64_t> format;
    std::optional<std::uint64_t> written_ms;
    std::vector<Entry> entries;

    bool null() override { return value(std::nullopt, Kind::other); }
    bool boolean(bool v) override { return value(v ? "true" : "false", Kind::other); }
    bool number_integer(number_integer_t v) override {
        return value(std::to_string(v), Kind::other);
    }
    // Non-negative integers arrive here; negative ones come through number_integer. The number is
    // also kept in unsigned_ so that member() can read it for "format" and "ecritLe", the only
    // members that require this kind.
    bool number_unsigned(number_unsigned_t v) override {
        unsigned_ = v;
        return value(std::to_string(v), Kind::unsigned_number);
    }
    bool number_float(number_float_t v, const string_t&) override {
        return value(Json(v).dump(), Kind::other);
    }
    bool string(string_t& v) override { return value(std::move(v), Kind::other); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Kind::object); }
    bool start_array(std::size_t) override { return open(Kind::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // Keys are remembered only where they name something kept: a top-level member at depth 1, or
    // an entry of "valeurs" at depth 2.
    bool key(string_t& k) override {
        if (depth_ == 1) {
            member_ = std::move(k);
        } else if (depth_ == 2 && in_values_) {
            entry_key_ = std::move(k);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Kind { unsigned_number, object, array, other };

    // The container is first judged as a value at the current depth. A root that is not an object,
    // or a "valeurs" that is not an object, therefore stops the parse before it is entered.
    // Nesting past kMaxJsonDepth also stops it.
    bool open(Kind kind) {
        if (!value(std::nullopt, kind)) return false;
        if (depth_ == 1 && member_ == "valeurs") in_values_ = true;
        return ++depth_ <= platform::kMaxJsonDepth;
    }

    bool close() {
        --depth_;
        if (depth_ == 1) in_values_ = false;
        return true;
    }

    // One value at the current depth (for containers, before they are entered).
    bool value(std::optional<std::string> text, Kind kind) {
        if (depth_ == 0) return kind == Kind::object;  // the document is one object
        if (depth_ == 1) return member(kind);
        if (depth_ == 2 && in_values_) entries.push_back({entry_key_, std::move(text)});
        return true;
    }

    // A member of the top object; a known member of the wrong type, or given twice, spoils
    // the document.
    bool member(Kind kind) {
        if (member_ == "format") {
            // "format": 1 passes. "format": -1 arrives through number_integer as Kind::other and
            // fails, as does a value above 4294967295 or a second "format".
            if (kind != Kind::unsigned_number || format ||
                unsigned_ > std::numeric_limits<std::uint32_t>::max()) {
                return false;
            }
            format = unsigned_;
        } else if (member_ == "ecritLe") {
            if (kind != Kind::unsigned_number || written_ms) return false;
            written_ms = unsigned_;
        } else if (member_ == "valeurs") {
            if (kind != Kind::object || seen_values_) return false;
            seen_values_ = true;
        }
        return true;
    }

    int depth_ = 0;
    std::string member_;
    std::string entry_key_;
    bool in_values_ = false;
    bool seen_values_ = false;
    std::uint64_t unsigned_ = 0;
};

std::filesystem::path file_of(const std::filesystem::path& data_dir) {
    return data_dir / std::string(kFileName);
}

}  // namespace

// Exact keys are checked first, so the length rule applies only to prefixed keys. With
// kMaxKeyChars at 79, "playtime_" plus 70 characters passes, and plus 71 is refused.
bool accepted_key(std::string_view key) {
    for (const auto exact : kExactKeys) {
        if (key == exact) return true;
    }
    if (utf8_chars(key) > kMaxKeyChars) return false;
    for (const auto prefix : kKeyPrefixes) {
        if (key.starts_with(prefix)) return true;
    }
    return false;
}

std::optional<Values> read_values(std::string_view content, std::uint64_t now_ms) {
    Reader reader;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(content, &reader);
    } catch (...) {
        parsed = false;
    }
    if (!parsed || !reader.format || !reader.written_ms || *reader.format != 1) return std::nullopt;
    // A write time in the future counts as age 0: written_ms 1500 with now_ms 1000 keeps the file.
    const std::uint64_t age = *reader.written_ms > now_ms ? 0 : now_ms - *reader.written_ms;
    if (age > kMaxAgeMs) return std::nullopt;

    Values kept;
    std::size_t total = 0;
    for (auto& [key, text] : reader.entries) {
        // Entries without text (null, object, array) are dropped. A value over kMaxValueBytes is
        // skipped, and so is one that would push the running total past kMaxTotalBytes, while
        // later smaller entries may still fit. At a total of 524000, a 1000-byte value is dropped
        // and a following 200-byte one is kept.
        if (!text || !accepted_key(key) || text->size() > kMaxValueBytes ||
            total + text->size() > kMaxTotalBytes) {
            continue;
        }
        total += text->size();
        kept[key] = std::move(*text);
    }
    return kept;
}

std::string handover_script(const Values& values) {
    Json object = Json::object();
    for (const auto& [key, value] : values) object[key] = value;
    // ensure_ascii keeps the text free of characters a script parser could trip on.
    return "window.__QUILLSTONE_MIGRATION__ = " + object.dump(-1, ' ', true) + ";";
}

std::optional<std::string> take_over(const std::filesystem::path& data_dir, std::uint64_t now_ms) {
    const auto path = file_of(data_dir);
    auto content = platform::read_regular_file(path, kMaxFileBytes);
    // A missing or unreadable file is left untouched. A file over kMaxFileBytes falls through with
    // no values and is deleted below, like an invalid one.
    if (!content && content.error() == platform::ReadFailure::unreadable) return std::nullopt;

    std::optional<Values> values;
    if (content) values = read_values(*content, now_ms);
    if (values && !values->empty()) {
        journal::log(journal::kInfo, "Migration Electron : " + std::to_string(values->size()) +
                                         " valeur(s) à reprendre");
        return handover_script(*values);
    }
    journal::log(journal::kWarn,
                 "Migration Electron : fichier ignoré (invalide, périmé ou sans valeur utile), "
                 "supprimé");
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::nullopt;
}

void clear(const std::filesystem::path& data_dir) {
    std::error_code ec;
    // remove returns true only when a file was actually deleted, so a missing file logs nothing.
    if (std::filesystem::remove(file_of(data_dir), ec)) {
        journal::log(journal::kInfo, "Migration Electron : reprise terminée, fichier supprimé");
    }
}

}  // namespace qs::migration
