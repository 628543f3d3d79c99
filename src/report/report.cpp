/*
 * Packs what staff need to diagnose a problem into an in-memory zip: the launcher's two journals,
 * the logs and crash reports of game folders whose logs were written within kRecent, and a
 * generated systeme.txt. `build` picks the files, sorts them newest first and reads each one's
 * tail into a shared byte budget. It passes every text through `scrub`, then feeds the entries to
 * libarchive, which writes them into `Report::zip` through a string-appending callback. `create`
 * runs `build`, then writes the bytes through `platform::replace_file` using a ".part" interim
 * file, and journals what was left out.
 */
#include "report/report.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <re2/re2.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "journal/journal.hpp"
#include "manifest/catalogue.hpp"
#include "manifest/state.hpp"
#include "platform/file.hpp"
#include "platform/system.hpp"
#include "platform/user_folders.hpp"
#include "update/update.hpp"

namespace qs::report {

namespace {

namespace fs = std::filesystem;

// A compiled pattern with its RE2 rewrite; `\1` in the replacement refers to the pattern's first
// group.
struct Rule {
    std::unique_ptr<RE2> pattern;
    std::string replacement;
};

// Beyond the journal's own masking: what identifies the player or opens their account.
const std::vector<Rule>& rules() {
    // Compiled once, on first use, by a thread-safe static initialiser; the rules apply in this
    // order to text the journal's masking has already passed over.
    static const std::vector<Rule> list = [] {
        std::vector<Rule> v;
        auto add = [&](const char* pattern, const char* replacement) {
            v.push_back({std::make_unique<RE2>(pattern), replacement});
        };
        // Addresses that carry a user name and password.
        add(R"(([A-Za-z][A-Za-z0-9+.-]*://)[^/\s@:]+(:[^/\s@]*)?@)", R"(\1***@)");
        // Signed session tokens (JSON Web Tokens: header.payload.signature).
        add(R"(eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]*)", "***");
        // UUIDs, the player's among them, with or without dashes.
        add(R"((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)", "***");
        // Any standalone word of exactly 32 hex digits is hidden, not only undashed UUIDs; an MD5
        // hex digest, for example, also becomes "***".
        add(R"((?i)\b[0-9a-f]{32}\b)", "***");
        return v;
    }();
    return list;
}

// Searching resumes after the inserted replacement, so the replacement is never searched again;
// "C:\Users\x\a;C:\Users\x\b" with what "C:\Users\x" becomes "~\a;~\b".
void replace_all(std::string& text, const std::string& what, std::string_view with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

std::string format_time(std::chrono::system_clock::time_point t, const char* format) {
    const std::tm tm = platform::local_time(t);
    char buf[64];
    // strftime returns 0 when the result does not fit in 64 bytes, which yields an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Binary gigabytes with one decimal and a French decimal comma: 1610612736 bytes gives "1,5 Go".
std::string gib(std::uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f Go", double(bytes) / (1024.0 * 1024.0 * 1024.0));
    std::string s = buf;
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

// A file to put in, the name it gets and how recent it is.
struct Candidate {
    fs::path path;
    std::string name;
    fs::file_time_type mtime;
    std::uint64_t size = 0;
};

// Yields nothing for a missing path, a non-regular file, or an unreadable time or size; the size
// recorded here is the one used for the "left out" messages.
std::optional<Candidate> candidate(const fs::path& path, std::string name) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    Candidate c{path, std::move(name), fs::last_write_time(path, ec), 0};
    if (ec) return std::nullopt;
    c.size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return c;
}

// Age is measured in milliseconds through manifest's file-clock conversion; a modification time in
// the future gives a negative age and so counts as recent.
bool recent(fs::file_time_type t, std::chrono::system_clock::time_point now) {
    const double now_ms = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     now.time_since_epoch())
                                     .count());
    return now_ms - manifest::file_time_ms(t) <=
           double(std::chrono::duration_cast<std::chrono::milliseconds>(kRecent).count());
}

// The last `max` bytes of a file (all of it when shorter), and whether its start was cut.
std::optional<std::pair<std::string, bool>> read_tail(const fs::path& path, std::uint64_t max) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    const std::uint64_t take = std::min<std::uint64_t>(std::uint64_t(size), max);
    // For a 10000-byte file and max 4096, this seeks to 5904 and reads 4096 bytes, and the flag
    // comes back true.
    in.seekg(std::streamoff(std::uint64_t(size) - take));
    std::string text(take, '\0');
    if (take > 0 && !in.read(text.data(), std::streamsize(take))) return std::nullopt;
    return std::pair{std::move(text), take < std::uint64_t(size)};
}

// The outcome of each instance's last launch in the journals' lines: the instance named by the
// launch's first line, the outcome by its last.
std::map<std::string, std::string> launch_outcomes(const std::vector<std::string>& journals) {
    std::map<std::string, std::string> out;
    // `current` carries over from one journal to the next, so the journals must come oldest first;
    // a later outcome for the same instance overwrites an earlier one.
    std::string current;
    for (const auto& text : journals) {
        std::size_t from = 0;
        while (from < text.size()) {
            auto nl = text.find('\n', from);
            if (nl == std::string::npos) nl = text.size();
            const std::string_view line(text.data() + from, nl - from);
            from = nl + 1;
            // Takes the 20 characters after a line's first character; lines of 21 characters or
            // fewer get an empty date.
            const auto date = line.size() > 21 ? line.substr(1, 20) : std::string_view();
            if (const auto at = line.find("] Lancement : "); at != std::string_view::npos) {
                const auto id = line.substr(at + 14);
                // 14 is the length of "] Lancement : "; the instance id is the text after it, up
                // to the first space.
                current = std::string(id.substr(0, id.find(' ')));
            } else if (line.find("] Jeu fermé normalement") != std::string_view::npos &&
                       !current.empty()) {
                // Outcome lines that come before any launch line are ignored, because `current` is
                // still empty.
                out[current] = "terminé normalement (" + std::string(date) + ")";
            } else if (const auto err = line.find("] Fin du lancement avec erreur : ");
                       err != std::string_view::npos && !current.empty()) {
                out[current] = "erreur (" + std::string(date) + ") : " +
                               std::string(line.substr(err + 33));
            }
        }
    }
    return out;
}

// The version a runtime's `release` file names.
std::string runtime_version(const fs::path& folder) {
    // 14 is the length of `JAVA_VERSION="`; the version is whatever lies between that and the next
    // quote, and any missing piece gives "version inconnue".
    const auto text = platform::read_regular_file(folder / "release", 64 * 1024);
    if (!text) return "version inconnue";
    const auto at = text->find("JAVA_VERSION=\"");
    if (at == std::string::npos) return "version inconnue";
    const auto end = text->find('"', at + 14);
    if (end == std::string::npos) return "version inconnue";
    return text->substr(at + 14, end - at - 14);
}

std::string system_text(const Options& o, const std::vector<std::string>& journals,
                        const std::vector<std::string>& left_out) {
    std::string s;
    s += "Rapport du launcher Quillstone\n";
    s += "Créé le : " + format_time(o.now, "%Y-%m-%d %H:%M:%S") + "\n\n";
    s += "Launcher : " + update::running_version() + " (" + platform::os_name() + " " +
         platform::arch_name() +
#ifdef NDEBUG
         ", build de production)\n";
#else
         ", build de développement)\n";
#endif
    s += "Système : " + platform::system_description() + " (" + platform::arch_name() + ")\n";
    // hardware_concurrency may report 0 when unknown, so at least 1 is shown.
    s += "Processeurs : " + std::to_string(std::max(1u, std::thread::hardware_concurrency())) +
         "\n";
    const auto memory = platform::total_memory_bytes();
    s += "Mémoire : " + (memory > 0 ? gib(memory) : std::string("inconnue")) + "\n";
    std::error_code ec;
    const auto space = fs::space(o.data_dir, ec);
    s += "Espace libre du dossier de données : " + (ec ? std::string("inconnu") : gib(space.available)) +
         "\n\n";

    s += "Runtimes Java installés :\n";
    bool any = false;
    // A missing runtime folder or an error while listing simply ends the list, which then reads
    // "aucun".
    for (fs::directory_iterator it(o.data_dir / "runtime", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        s += "  - " + it->path().filename().string() + " : " + runtime_version(it->path()) + "\n";
        any = true;
    }
    if (!any) s += "  aucun\n";

    s += "\nDossiers de jeu :\n";
    const auto outcomes = launch_outcomes(journals);
    any = false;
    // Only catalogue instances whose game folder exists are listed; the verified count is the
    // number of hashes in the folder's saved state.
    for (const auto& inst : manifest::catalogue()) {
        const auto folder = manifest::game_folder(inst, o.data_dir);
        if (!fs::is_directory(folder, ec)) continue;
        any = true;
        s += "  - " + std::string(inst.id) + " (" + folder.filename().string() + ") : ";
        if (manifest::is_installed(folder)) {
            s += "pack installé, " + std::to_string(manifest::read_state(folder).hashes.size()) +
                 " fichiers vérifiés";
        } else {
            s += "pack non installé";
        }
        const auto outcome = outcomes.find(std::string(inst.id));
        s += " ; dernier lancement : " +
             (outcome != outcomes.end() ? outcome->second : std::string("aucun dans le journal")) +
             "\n";
    }
    if (!any) s += "  aucun\n";
    if (!left_out.empty()) {
        s += "\nLaissé de côté :\n";
        for (const auto& l : left_out) s += "  - " + l + "\n";
    }
    return s;
}

// Frees the archive writer on every return path of `build`, early failures included.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// libarchive write callback: it appends each block to the report's string and returns the full
// length, so every byte counts as written.
la_ssize_t append_to_string(archive*, void* out, const void* data, std::size_t n) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), n);
    return la_ssize_t(n);
}

}  // namespace

std::string scrub(std::string_view text, const std::optional<fs::path>& home) {
    std::string out = journal::mask(text);
    for (const auto& rule : rules()) {
        // GlobalReplace only runs when the pattern occurs at least once in the text.
        if (RE2::PartialMatch(out, *rule.pattern)) {
            RE2::GlobalReplace(&out, *rule.pattern, rule.replacement);
        }
    }
    if (home && !home->empty()) {
        std::string h = home->string();
        while (h.size() > 1 && (h.back() == '/' || h.back() == '\\')) h.pop_back();
        // Trailing separators are trimmed first; a root folder such as "/" is left with one
        // character and is skipped, so single slashes are never turned into "~".
        if (h.size() > 1) {
            replace_all(out, h, "~");
            // Windows programs also write the folder with forward slashes.
            std::string forward = h;
            std::replace(forward.begin(), forward.end(), '\\', '/');
            replace_all(out, forward, "~");
        }
    }
    return out;
}

std::string file_name(std::chrono::system_clock::time_point now) {
    return "rapport-quillstone-" + format_time(now, "%Y-%m-%d-%H%M%S") + ".zip";
}

std::expected<Report, std::string> build(const Options& o) {
    Report report;
    std::vector<Candidate> candidates;
    // A journal that does not exist is skipped silently; one that exists but cannot be stat'ed is
    // recorded as unreadable.
    for (const char* name : {"launcher.log", "launcher.old.log"}) {
        const auto path = o.data_dir / "logs" / name;
        if (auto c = candidate(path, name)) {
            candidates.push_back(std::move(*c));
        } else if (std::error_code ec; fs::exists(path, ec)) {
            report.left_out.push_back(std::string(name) + " : illisible");
        }
    }
    for (const auto& inst : manifest::catalogue()) {
        const auto folder = manifest::game_folder(inst, o.data_dir);
        const std::string prefix = "jeux/" + std::string(inst.id) + "/";
        std::vector<Candidate> mine;
        for (const auto& [rel, name] : {std::pair{"logs/latest.log", "latest.log"},
                                        std::pair{"launcher-java.log", "launcher-java.log"}}) {
            // A game log only counts when it was written within kRecent of `o.now`.
            if (auto c = candidate(folder / rel, prefix + name); c && recent(c->mtime, o.now)) {
                mine.push_back(std::move(*c));
            }
        }
        // A game folder counts as played lately when one of its logs was written lately.
        if (mine.empty()) continue;
        std::error_code ec;
        // Crash reports are read only for folders that passed the check above, and only files
        // named "crash-*.txt" that are themselves recent.
        for (fs::directory_iterator it(folder / "crash-reports", ec), end; !ec && it != end;
             it.increment(ec)) {
            const auto name = it->path().filename().string();
            if (!name.starts_with("crash-") || !name.ends_with(".txt")) continue;
            if (auto c = candidate(it->path(), prefix + "crash-reports/" + name);
                c && recent(c->mtime, o.now)) {
                mine.push_back(std::move(*c));
            }
        }
        for (auto& c : mine) candidates.push_back(std::move(c));
    }
    // Newest first, so the cap leaves out the oldest.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });

    std::vector<std::pair<std::string, std::string>> files;  // name, scrubbed text
    std::vector<std::string> journals;
    const std::uint64_t reserve = 64 * 1024;  // for systeme.txt
    // 64 KiB of the budget is held back for systeme.txt; with the default 20 MiB, the log files
    // share 20 MiB minus 64 KiB.
    std::uint64_t room = o.max_content > reserve ? o.max_content - reserve : 0;
    for (const auto& c : candidates) {
        // Once fewer than 4096 bytes of budget remain, every file left in the list is noted as
        // left out, with its size, instead of being cut down to a sliver.
        if (room < 4096) {
            report.left_out.push_back(c.name + " : place épuisée (" + std::to_string(c.size) +
                                      " octets)");
            continue;
        }
        // Each file gets at most the remaining budget, and the newest file is read first, so it
        // keeps the most.
        const auto read = read_tail(c.path, room);
        if (!read) {
            report.left_out.push_back(c.name + " : illisible");
            continue;
        }
        std::string text = scrub(read->first, o.home);
        // The size reported as cut is the file's size at listing time minus the bytes kept.
        if (read->second) {
            text = "[début coupé : le rapport garde la fin de ce fichier]\n" + text;
            report.left_out.push_back(c.name + " : début coupé (" +
                                      std::to_string(c.size - read->first.size()) + " octets)");
        }
        // The budget drops by the raw bytes read; the scrubbed text and the truncation notice may
        // be a little longer or shorter.
        room -= std::min<std::uint64_t>(room, read->first.size());
        // The journals keep their raw, unscrubbed text for `launch_outcomes`; the system text
        // built from them is scrubbed below.
        if (c.name == "launcher.log" || c.name == "launcher.old.log") journals.push_back(read->first);
        files.emplace_back(c.name, std::move(text));
    }
    // The journals oldest first, for the launches' outcomes.
    std::reverse(journals.begin(), journals.end());
    // The journals were collected newest first, and reversing them gives the oldest-first order
    // that `launch_outcomes` needs; systeme.txt is always the last entry.
    files.emplace_back("systeme.txt", scrub(system_text(o, journals, report.left_out), o.home));

    std::unique_ptr<archive, ArchiveDeleter> zip(archive_write_new());
    if (!zip || archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
        archive_write_open(zip.get(), &report.zip, nullptr, append_to_string, nullptr) !=
            ARCHIVE_OK) {
        return std::unexpected("création de l'archive impossible");
    }
    // Every entry gets the report's creation time, not the source file's modification time.
    const auto stamp = std::chrono::system_clock::to_time_t(o.now);
    for (const auto& [name, text] : files) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), la_int64_t(text.size()));
        archive_entry_set_mtime(entry.get(), stamp, 0);
        if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK ||
            archive_write_data(zip.get(), text.data(), text.size()) < 0) {
            return std::unexpected(std::string("écriture de l'archive impossible : ") +
                                   archive_error_string(zip.get()));
        }
        // An entry's name is recorded only after its header and data were written without error.
        report.entries.push_back(name);
    }
    // Closing writes the zip's central directory; until this succeeds, `report.zip` is not a
    // complete archive.
    if (archive_write_close(zip.get()) != ARCHIVE_OK) {
        return std::unexpected("écriture de l'archive impossible");
    }
    return report;
}

std::expected<fs::path, std::string> create(const Options& o, const std::optional<fs::path>& out) {
    auto report = build(o);
    if (!report) return std::unexpected(report.error());
    fs::path target;
    if (out) {
        target = *out;
    } else {
        // With no `out` given, the report goes to the Downloads folder, or to the data folder when
        // there is none, under a time-stamped name.
        target = platform::downloads_folder().value_or(o.data_dir) / file_name(o.now);
    }
    std::error_code ec;
    // When the target is an existing folder, the report goes inside it under the default name.
    if (fs::is_directory(target, ec)) target /= file_name(o.now);
    auto interim = target;
    interim += ".part";
    // The bytes are written to "<target>.part" and handed to replace_file together with the final
    // path.
    if (auto written = platform::replace_file(target, report->zip, interim); !written) {
        std::error_code space_ec;
        // A bare file name has no parent, so the current folder is checked for space; the space
        // error only replaces the generic one when the free space is actually smaller than the
        // archive.
        const auto space = fs::space(target.parent_path().empty() ? fs::path(".") : target.parent_path(), space_ec);
        if (!space_ec && space.available < report->zip.size()) {
            return std::unexpected("pas assez d'espace libre pour le rapport dans " +
                                   target.parent_path().string());
        }
        return std::unexpected("rapport impossible à écrire dans " + target.parent_path().string() +
                               " (" + written.error() + ")");
    }
    // Each exclusion is journalled, and the path written is scrubbed so that the home folder
    // appears as "~".
    for (const auto& l : report->left_out) journal::log(journal::kInfo, "Rapport : " + l);
    journal::log(journal::kInfo, "Rapport pour le staff créé : " + scrub(target.string(), o.home));
    return target;
}

}  // namespace qs::report
