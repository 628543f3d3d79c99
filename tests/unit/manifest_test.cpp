/*
 * Tests the instance state file, pack manifest helpers, team launch messages and the download
 * failure summary. State tests use temporary folders to check that serialize_state, write_state,
 * read_state and parse_state agree, that parsing accepts several layouts but rejects wrong types,
 * and what is_installed counts as installed. Manifest tests check how sizes are read and summed,
 * when a files array is required, which messages a failed team fetch gives, and how a mod version
 * is read from a path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "download/download.hpp"
#include "manifest/pack.hpp"
#include "manifest/state.hpp"
#include "support/recording_host.hpp"

namespace {

using qs::manifest::FileRecord;
using qs::manifest::InstanceState;
using qs::manifest::Manifest;
using qs::manifest::TeamFetchError;

// Creates missing parent folders first, then writes the text as-is in binary mode.
void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

TEST(StateFile, WritesCompactOrderedJsonAndReadsItBack) {
    InstanceState s;
    // Record fields in order: size, modification time in milliseconds with a fraction, hash.
    s.hashes["mods/a.jar"] = {123, 1700000000123.25, "da39a3ee5e6b4b0d3255bfef95601890afd80709"};
    s.hashes["config/é.txt"] = {0, 0, ""};
    s.managed = {"mods/a.jar", "config/é.txt"};
    const auto text = qs::manifest::serialize_state(s);
    // The output starts with the hashes object, and the managed list follows in the order given.
    EXPECT_EQ(text.rfind(R"({"hashes":{)", 0), 0u) << text;
    EXPECT_NE(text.find(R"("mods/a.jar":{"size":123,"mtimeMs":1700000000123.25,"hash":"da39)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(},"managed":["mods/a.jar","config/é.txt"]})"), std::string::npos)
        << text;
    // The output is compact: there is no space anywhere, including after ':' and ','.
    EXPECT_EQ(text.find(' '), std::string::npos);

    const auto dir = qs::test::temp_dir("state");
    ASSERT_TRUE(qs::manifest::write_state(dir, s).has_value());
    EXPECT_EQ(qs::manifest::read_state(dir), s);
    // Rewritten in place: a shorter state leaves no tail of the longer one.
    ASSERT_TRUE(qs::manifest::write_state(dir, InstanceState{}).has_value());
    EXPECT_EQ(qs::manifest::read_state(dir), InstanceState{});
    std::filesystem::remove_all(dir);
}

TEST(StateFile, LenientForms) {
    const FileRecord rec{5, 1.5, "ab"};
    struct Case {
        const char* text;
        std::optional<InstanceState> want;
    };
    // Accepted: extra keys and any key order, either section missing, a two-element array [hashes,
    // managed], a record as [size, mtimeMs, hash], and a record with only size (time 0, empty
    // hash). Refused: hashes as an array, a negative size, a non-string hash or managed entry, a
    // one-element array, a bare string, truncated text and empty input.
    const Case cases[] = {
        {R"({"managed":["x"],"hashes":{"k":{"hash":"ab","mtimeMs":1.5,"size":5}},"extra":1})",
         InstanceState{{{"k", rec}}, {"x"}}},
        {R"({"managed":["only"]})", InstanceState{{}, {"only"}}},
        {R"({"hashes":{"k":{"size":5,"mtimeMs":1.5,"hash":"ab"}}})",
         InstanceState{{{"k", rec}}, {}}},
        {R"({})", InstanceState{}},
        {R"([{"k":{"size":5,"mtimeMs":1.5,"hash":"ab"}},["x"]])",
         InstanceState{{{"k", rec}}, {"x"}}},
        {R"({"hashes":{"k":[5,1.5,"ab"]}})", InstanceState{{{"k", rec}}, {}}},
        {R"({"hashes":{"k":{"size":5}}})", InstanceState{{{"k", {5, 0, ""}}}, {}}},
        {R"({"hashes":[],"managed":[]})", std::nullopt},
        {R"({"hashes":{"k":{"size":-1,"mtimeMs":0,"hash":""}}})", std::nullopt},
        {R"({"hashes":{"k":{"size":1,"mtimeMs":0,"hash":7}}})", std::nullopt},
        {R"({"managed":[1]})", std::nullopt},
        {R"([{}])", std::nullopt},
        {R"("text")", std::nullopt},
        {R"({"hashes":{)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qs::manifest::parse_state(c.text), c.want) << c.text;
    }
}

TEST(StateFile, IsInstalledRule) {
    const auto dir = qs::test::temp_dir("installed");
    // A folder that does not exist is never installed.
    EXPECT_FALSE(qs::manifest::is_installed(dir / "absent"));

    write(dir / "a" / ".launcher-state.json", R"({"hashes":{},"managed":["x"]})");
    // A readable state with empty hashes is not enough on its own; adding a versions folder makes
    // the instance installed.
    EXPECT_FALSE(qs::manifest::is_installed(dir / "a"));
    std::filesystem::create_directories(dir / "a" / "versions");
    EXPECT_TRUE(qs::manifest::is_installed(dir / "a"));

    write(dir / "b" / ".launcher-state.json", R"({"hashes":{"k":{"size":1}}})");
    // A state with at least one hash counts even without a versions folder.
    EXPECT_TRUE(qs::manifest::is_installed(dir / "b"));
    write(dir / "c" / ".launcher-state.json", R"({"hashes":{"k":)");
    // A state that cannot be parsed counts for nothing.
    EXPECT_FALSE(qs::manifest::is_installed(dir / "c"));
    // versions only has to exist, so a plain file by that name is enough.
    write(dir / "d" / "versions", "a plain file counts too");
    EXPECT_TRUE(qs::manifest::is_installed(dir / "d"));
    std::filesystem::remove_all(dir);
}

TEST(StateFile, FileTimeKeepsFractionAndClampsBefore1970) {
    using namespace std::chrono;
    const auto t =
        file_clock::from_sys(sys_time<nanoseconds>(nanoseconds(1'700'000'000'123'456'789)));
    // Nanoseconds are kept as the fractional part of the milliseconds.
    EXPECT_DOUBLE_EQ(qs::manifest::file_time_ms(t), 1700000000123.456789);
    const auto before = file_clock::from_sys(sys_time<seconds>(seconds(-10)));
    // Times before the epoch become 0 instead of negative.
    EXPECT_EQ(qs::manifest::file_time_ms(before), 0.0);
}

TEST(PackManifest, SizesAndPackSize) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Numbers are truncated toward zero, negatives become 0, and anything above the 64-bit range
    // saturates at the maximum; a quoted number and null are not sizes.
    const std::pair<const char*, std::optional<std::uint64_t>> sizes[] = {
        {"1000", 1000},
        {"12.9", 12},
        {"-5", 0},
        {"-0.5", 0},
        {"1e30", max},
        {"18446744073709551615", max},
        {"\"12\"", std::nullopt},
        {"null", std::nullopt},
        {"18446744073709551616", max},
    };
    for (const auto& [text, want] : sizes) {
        EXPECT_EQ(qs::manifest::read_size(Manifest::parse(text)), want) << text;
    }
    const auto m = Manifest::parse(R"({"files":[
        {"size":100,"type":"OPTIONAL_ON"},{"size":50,"type":"OPTIONAL_OFF"},{"size":1000},
        {"size":"7"},{"type":"OTHER","size":2.9},{},7]})");
    // 100 + 1000 + 2 = 1102. OPTIONAL_OFF files are left out, the text size "7", the entry without
    // a size and the bare 7 add nothing, and 2.9 counts as 2.
    EXPECT_EQ(qs::manifest::pack_size(m), 1102u);
    const auto huge = Manifest::parse(R"({"files":[{"size":1e30},{"size":5}]})");
    // The sum saturates at the maximum instead of wrapping around.
    EXPECT_EQ(qs::manifest::pack_size(huge), max);
}

TEST(PackManifest, ParseNeedsAFilesArray) {
    EXPECT_TRUE(qs::manifest::parse_manifest(R"({"files":[]})").has_value());
    // Valid JSON without a files array gets a fixed message, while text that is not JSON keeps the
    // parser's own message.
    EXPECT_EQ(qs::manifest::parse_manifest(R"({"files":{}})").error(), "Manifest invalide");
    EXPECT_EQ(qs::manifest::parse_manifest(R"([1])").error(), "Manifest invalide");
    const auto bad = qs::manifest::parse_manifest("<html>");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();
}

TEST(PackManifest, TeamLaunchMessages) {
    using K = TeamFetchError::Kind;
    const std::string refuse = "Le serveur de fichiers refuse l'accès à cette instance dev.";
    const std::string unpublished =
        "Pack non publié pour cette instance dev : demande à l'équipe de l'envoyer sur le "
        "serveur de fichiers.";
    const std::string unreachable =
        "Serveur de fichiers injoignable (HTTP 500) : le pack dev n'est pas encore installé.";
    struct Case {
        TeamFetchError error;
        bool required, installed;
        std::optional<std::string> want;
    };
    // Refuse always gives a message, NonPublie only when the pack is required, and Autre only when
    // required and not yet installed, quoting the error text. The other rows return no message.
    const Case cases[] = {
        {{K::Refuse, {}}, false, true, refuse},
        {{K::Refuse, {}}, true, false, refuse},
        {{K::NonPublie, {}}, true, true, unpublished},
        {{K::NonPublie, {}}, false, false, std::nullopt},
        {{K::Autre, "HTTP 500"}, true, false, unreachable},
        {{K::Autre, "HTTP 500"}, true, true, std::nullopt},
        {{K::Autre, "HTTP 500"}, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qs::manifest::team_launch_message(c.error, c.required, c.installed), c.want)
            << c.error.debug() << " " << c.required << c.installed;
    }
    EXPECT_EQ((TeamFetchError{K::Refuse, {}}).debug(), "Refuse");
    EXPECT_EQ((TeamFetchError{K::NonPublie, {}}).debug(), "NonPublie");
    EXPECT_EQ((TeamFetchError{K::Autre, "redirection refusée"}).debug(),
              "Autre(\"redirection refusée\")");
}

TEST(PackManifest, CobblemonVersion) {
    // Case is ignored, a "+…" suffix is cut, a single number is not a version, another loader does
    // not match, and the first match anywhere in the path is used, even in a folder name.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"mods/cobblemon-fabric-1.8.4+1.21.1.jar", "1.8.4"},
        {"mods/Cobblemon-Fabric-1.7.jar", "1.7"},
        {"mods/cobblemon-fabric-1.jar", std::nullopt},
        {"mods/cobblemon-forge-1.8.4.jar", std::nullopt},
        {"a/cobblemon-fabric-2.0.1/cobblemon-fabric-1.8.4.jar", "2.0.1"},
    };
    for (const auto& [path, want] : cases) {
        EXPECT_EQ(qs::manifest::cobblemon_version(path), want) << path;
    }
}

TEST(Download, FailureSummaryNamesTheFirstFailure) {
    qs::download::BatchResult r;
    // An empty result has no summary.
    EXPECT_FALSE(qs::download::failure_summary(r).has_value());
    r.failed = {{"mods/a.jar", "https://x/a : Code HTTP 404"}, {"mods/b.jar", "z"}};
    // The count covers every failure, but only the first is named, with its reason in parentheses.
    EXPECT_EQ(qs::download::failure_summary(r),
              "2 fichier(s) n'ont pas pu être téléchargés, par exemple : mods/a.jar "
              "(https://x/a : Code HTTP 404)");
}

}  // namespace
