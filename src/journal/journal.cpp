#include "journal/journal.hpp"

#include <re2/re2.h>

#include <array>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace qs::journal {

namespace {

struct Rule {
    std::unique_ptr<RE2> pattern;
};

const std::array<Rule, 3>& rules() {
    static const std::array<Rule, 3> kRules = [] {
        const char* patterns[3] = {
            R"((?i)(--(?:accessToken|uuid|xuid|clientId)[ =])\S+)",
            R"((?i)(bearer\s+)[A-Za-z0-9._~+/=-]+)",
            R"re((?i)("?(?:password|passwd|token|access_token|secret|code2fa)"?\s*[:=]\s*"?)[^"\s,&}]+)re",
        };
        // Matched on bytes, not UTF-8: in UTF-8 mode a byte that is not valid UTF-8 matches
        // nothing, so "\S+" would stop there and leave the rest of a secret in the clear. The
        // patterns are ASCII; in Latin-1 mode every other byte is simply a non-blank character.
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_log_errors(false);
        std::array<Rule, 3> out;
        for (size_t i = 0; i < 3; ++i) {
            out[i].pattern = std::make_unique<RE2>(patterns[i], options);
            if (!out[i].pattern->ok()) {
                throw std::logic_error("motif de masquage");
            }
        }
        return out;
    }();
    return kRules;
}

}  // namespace

std::string mask(std::string_view message) {
    std::string text(message);
    for (const auto& rule : rules()) {
        if (RE2::PartialMatch(text, *rule.pattern)) {
            RE2::GlobalReplace(&text, *rule.pattern, R"(\1***)");
        }
    }
    return text;
}

std::string timestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto secs = duration_cast<seconds>(t.time_since_epoch()).count();
    if (secs < 0) secs = 0;
    const year_month_day ymd(floor<std::chrono::days>(sys_seconds(seconds(secs))));
    const long long sod = secs % 86400;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), sod / 3600, (sod / 60) % 60, sod % 60);
    return buf;
}

bool Journal::install(std::unique_ptr<Writer> writer) {
    std::lock_guard lock(mutex_);
    if (writer_) return false;
    writer_ = std::move(writer);
    return true;
}

bool Journal::is_open() const {
    std::lock_guard lock(mutex_);
    return writer_ != nullptr && !poisoned_;
}

void Journal::log(std::string_view level, std::string_view message) noexcept {
    try {
        {
            std::lock_guard lock(mutex_);
            if (!writer_ || poisoned_) return;
        }
        std::string line = "[";
        line += timestamp(std::chrono::system_clock::now());
        line += "] [";
        line += level;
        line += "] ";
        line += mask(message);
        line += '\n';
        std::lock_guard lock(mutex_);
        if (poisoned_) return;
        try {
            writer_->write(line);
        } catch (...) {
            // A writer that failed halfway may have left a partial line; like a poisoned lock,
            // nothing more is written for the rest of the run.
            poisoned_ = true;
        }
    } catch (...) {
        // Formatting failed (out of memory): the line is lost, the caller never sees it.
    }
}

std::string describe_current_exception() noexcept {
    try {
        if (auto ex = std::current_exception()) std::rethrow_exception(ex);
        return "aucune exception";
    } catch (const std::exception& e) {
        try {
            return e.what();
        } catch (...) {
            return {};
        }
    } catch (...) {
        return "exception d'un type inconnu";
    }
}

void log_panic(std::string_view where) noexcept {
    try {
        log(kError, "Panique : " + std::string(where) + " : " + describe_current_exception());
    } catch (...) {
        // Out of memory while formatting: nothing more can be said.
    }
}

Journal& global() {
    static Journal journal;
    return journal;
}

}  // namespace qs::journal
