#include "manifest/state.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/file.hpp"
#include "platform/json.hpp"

namespace qs::manifest {

namespace {

// Reading needs no member order; the map-backed document keeps large states linear to load.
using Json = nlohmann::json;

std::optional<FileRecord> read_record(const Json& v) {
    FileRecord r;
    const Json* size = nullptr;
    const Json* mtime = nullptr;
    const Json* hash = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("size"); it != v.end()) size = &*it;
        if (auto it = v.find("mtimeMs"); it != v.end()) mtime = &*it;
        if (auto it = v.find("hash"); it != v.end()) hash = &*it;
    } else if (v.is_array() && v.size() == 3) {
        // The same record written as a sequence of its three members.
        size = &v[0];
        mtime = &v[1];
        hash = &v[2];
    } else {
        return std::nullopt;
    }
    if (size != nullptr) {
        if (!size->is_number_unsigned()) return std::nullopt;
        r.size = size->get<std::uint64_t>();
    }
    if (mtime != nullptr) {
        if (!mtime->is_number()) return std::nullopt;
        r.mtime_ms = mtime->get<double>();
    }
    if (hash != nullptr) {
        if (!hash->is_string()) return std::nullopt;
        r.hash = hash->get<std::string>();
    }
    return r;
}

std::optional<InstanceState> read_parts(const Json* hashes, const Json* managed) {
    InstanceState s;
    if (hashes != nullptr) {
        if (!hashes->is_object()) return std::nullopt;
        for (const auto& [key, value] : hashes->items()) {
            auto rec = read_record(value);
            if (!rec) return std::nullopt;
            s.hashes[key] = std::move(*rec);
        }
    }
    if (managed != nullptr) {
        if (!managed->is_array()) return std::nullopt;
        for (const auto& k : *managed) {
            if (!k.is_string()) return std::nullopt;
            s.managed.push_back(k.get<std::string>());
        }
    }
    return s;
}

}  // namespace

std::string serialize_state(const InstanceState& state) {
    // Written piece by piece: an ordered document would cost a linear search per record.
    // Keys from the disk may hold bytes that are not UTF-8; keep them rather than fail.
    const auto text = [](const std::string& s) {
        // Plain ASCII paths and hashes need no escaping; anything else goes through the library.
        const bool plain = std::all_of(s.begin(), s.end(), [](char c) {
            return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
        });
        if (plain) return '"' + s + '"';
        return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    std::string out = "{\"hashes\":{";
    bool first = true;
    for (const auto& [key, r] : state.hashes) {
        if (!first) out += ',';
        first = false;
        out += text(key);
        out += ":{\"size\":";
        out += std::to_string(r.size);
        out += ",\"mtimeMs\":";
        out += Json(r.mtime_ms).dump();
        out += ",\"hash\":";
        out += text(r.hash);
        out += '}';
    }
    out += "},\"managed\":[";
    for (size_t i = 0; i < state.managed.size(); ++i) {
        if (i) out += ',';
        out += text(state.managed[i]);
    }
    out += "]}";
    return out;
}

std::optional<InstanceState> parse_state(std::string_view text) {
    const auto parsed = platform::parse_json<Json>(text);
    if (!parsed) return std::nullopt;
    const Json& doc = *parsed;
    if (doc.is_object()) {
        const auto h = doc.find("hashes");
        const auto m = doc.find("managed");
        return read_parts(h == doc.end() ? nullptr : &*h, m == doc.end() ? nullptr : &*m);
    }
    if (doc.is_array() && doc.size() == 2) return read_parts(&doc[0], &doc[1]);
    return std::nullopt;
}

std::optional<std::string> read_state_text(const std::filesystem::path& game_folder) {
    auto text = platform::read_regular_file(game_folder / kStateFileName, kMaxStateBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

InstanceState read_state(const std::filesystem::path& game_folder) {
    const auto text = read_state_text(game_folder);
    if (!text) return {};
    return parse_state(*text).value_or(InstanceState{});
}

std::expected<void, std::string> write_state(const std::filesystem::path& game_folder,
                                             const InstanceState& state) {
    // Replaced whole, never rewritten in place: a kill or a power cut in the middle would lose
    // every record, and the files the launcher installed would pass for the player's own.
    return platform::replace_file(game_folder / kStateFileName, serialize_state(state));
}

double file_time_ms(std::filesystem::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    return ns <= 0 ? 0.0 : double(ns) / 1e6;
}

bool is_installed(const std::filesystem::path& game_folder) {
    std::error_code ec;
    const auto st = std::filesystem::status(game_folder / "versions", ec);
    if (!ec && std::filesystem::exists(st)) return true;
    const auto text = read_state_text(game_folder);
    if (!text) return false;
    const auto parsed = platform::parse_json<Json>(*text);
    if (!parsed || !parsed->is_object()) return false;
    const Json& doc = *parsed;
    const auto h = doc.find("hashes");
    return h != doc.end() && h->is_object() && !h->empty();
}

}  // namespace qs::manifest
