/*
 * Adjusts the player's game folder before launch in two independent steps. seed_server_list copies
 * the pack's default servers.dat over one that is missing, smaller than 50 bytes or unreadable.
 * follow_key_defaults compares options.txt with a baseline copy of the pack's keybindings.txt
 * saved on the previous run. A binding still equal to its old default moves to the pack's new
 * default. The baseline is then replaced with the current pack file, so each run only sees changes
 * made since the last one.
 */
#include "sync/player_defaults.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "journal/journal.hpp"
#include "platform/file.hpp"

namespace qs::sync {

namespace fs = std::filesystem;

namespace {

// Size in bytes below which the player's servers.dat is replaced.
constexpr std::uintmax_t kMinServerList = 50;

// The game folder's text files are the player's: a pipe or a device there is not read (that
// could hold the launch), nor a file far larger than any settings file.
constexpr std::uint64_t kMaxTextBytes = 16 * 1024 * 1024;

// Any refusal or failure of the capped read becomes nothing, so callers treat the file as absent.
std::optional<std::string> read_text(const fs::path& p) {
    auto text = platform::read_regular_file(p, kMaxTextBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Example: "a\n\nb\n" gives {"a", "", "b", ""}, and empty text gives one empty piece. Joining the
// pieces with '\n' restores the text exactly, which follow_key_defaults relies on.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(sep, start);
        out.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return out;
}

// Example: "key_key.attack:key.mouse.left " maps "key.attack" to "key.mouse.left". When a name
// repeats, the later line wins.
std::map<std::string, std::string> key_map(const std::string& text) {
    std::map<std::string, std::string> out;
    for (auto line : split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.starts_with("key_")) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto value = line.substr(colon + 1);
        value.erase(value.find_last_not_of(" \t\r\n\v\f") + 1);
        out[line.substr(4, colon - 4)] = value;
    }
    return out;
}

void seed_server_list(const fs::path& game_dir) {
    std::error_code ec;
    const auto target = game_dir / "servers.dat";
    const auto source = game_dir / "config" / "defaultoptions" / "servers.dat";
    // Any filesystem error counts as too small, so the default is copied in.
    const bool small = !fs::exists(target, ec) || fs::file_size(target, ec) < kMinServerList || ec;
    if (small && fs::is_regular_file(source, ec)) {
        if (auto bytes = read_text(source)) (void)platform::replace_file(target, *bytes);
    }
}

void follow_key_defaults(const fs::path& game_dir) {
    const auto pack = read_text(game_dir / "config" / "defaultoptions" / "keybindings.txt");
    if (!pack) return;
    const auto baseline_path = game_dir / ".quillstone-touches-par-defaut.txt";
    const auto baseline = read_text(baseline_path);
    const auto options_path = game_dir / "options.txt";
    const auto options = read_text(options_path);
    // On a first run, with no baseline or no options.txt, no binding changes. The baseline is
    // still recorded below, so only later pack changes are followed.
    if (baseline && options) {
        const auto old_keys = key_map(*baseline);
        const auto new_keys = key_map(*pack);
        auto pieces = split(*options, '\n');
        int changed = 0;
        for (auto& piece : pieces) {
            if (!piece.starts_with("key_")) continue;
            const auto colon = piece.find(':');
            if (colon == std::string::npos) continue;
            const auto name = piece.substr(4, colon - 4);
            std::string value = piece.substr(colon + 1);
            const bool had_cr = !value.empty() && value.back() == '\r';
            while (!value.empty() && value.back() == '\r') value.pop_back();
            const auto o = old_keys.find(name);
            const auto n = new_keys.find(name);
            if (o == old_keys.end() || n == new_keys.end()) continue;
            // Example: baseline "key.mouse.left", pack now "key.keyboard.f", options still
            // "key.mouse.left" gives a rewrite. A player's own choice, or an unchanged default, is
            // left as it is.
            if (value != o->second || n->second == o->second) continue;
            piece = "key_" + name + ":" + n->second + (had_cr ? "\r" : "");
            ++changed;
        }
        if (changed > 0) {
            std::string text;
            for (size_t i = 0; i < pieces.size(); ++i) {
                if (i) text += '\n';
                text += pieces[i];
            }
            // Every game option of the player is in this file: after a power cut it must be
            // the old or the new one, never empty.
            if (!platform::replace_file(options_path, text,
                                        game_dir / "options.txt.quillstone-tmp")) {
                // Returning before the baseline is updated keeps the old baseline, so the next
                // launch tries the same changes again.
                return;
            }
            journal::log(journal::kInfo,
                         "Touches : " + std::to_string(changed) +
                             " touche(s) jamais changée(s) par le joueur passée(s) au nouveau défaut du pack");
        }
    }
    (void)platform::replace_file(baseline_path, *pack);
}

}  // namespace

void adjust_player_defaults(const fs::path& game_dir) {
    seed_server_list(game_dir);
    follow_key_defaults(game_dir);
}

}  // namespace qs::sync
