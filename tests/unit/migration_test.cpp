/*
 * Tests taking over values left in migration-electron.json. take_over and read_values accept only
 * format 1 documents with a recent numeric ecritLe (89 days old passes, 91 does not). They keep
 * scalar values under accepted key names as text and build a script line for the page. Any other
 * file is deleted with one warning. Journal lines are compared by taking a line count before a
 * call and reading only the lines added after it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/table.hpp"
#include "migration/migration.hpp"
#include "support/files.hpp"
#include "support/journal_capture.hpp"
#include "support/recording_host.hpp"

namespace {

namespace fs = std::filesystem;
using qs::commands::Json;

// A fixed "now" in milliseconds since the epoch, passed to every call so age checks do not depend
// on the clock.
constexpr std::uint64_t kNow = 1'750'000'000'000;
constexpr std::uint64_t kDay = 24ull * 60 * 60 * 1000;

const std::string kWarnLine =
    "[WARN] Migration Electron : fichier ignoré (invalide, périmé ou sans valeur utile), "
    "supprimé\n";

// Builds a format 1 document whose ecritLe lies days_ago days before kNow; a negative count puts
// it in the future, and an empty valeurs leaves that key out.
std::string file_written(std::int64_t days_ago, const std::string& valeurs) {
    const auto written = static_cast<std::uint64_t>(static_cast<std::int64_t>(kNow) -
                                                    days_ago * static_cast<std::int64_t>(kDay));
    std::string out = R"({"format":1,"ecritLe":)" + std::to_string(written);
    if (!valeurs.empty()) out += R"(,"valeurs":)" + valeurs;
    return out + "}";
}

// from must be a line count taken earlier, so the slice holds only the lines written since.
std::vector<std::string> new_lines(std::size_t from) {
    auto all = qs::test::JournalCapture::instance().lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Migration, TakeOverOfRealFiles) {
    // "news_seen_" is 10 characters, so 70 more make 80, which is already too long.
    const std::string long_key = "news_seen_" + std::string(70, 'x');  // 80 characters
    const std::string big(70000, 'a');
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> script;  // nothing: the file is judged useless and deleted
    };
    // Each case gives the file content and the object expected inside the script, or nothing when
    // the file must be deleted.
    const Case cases[] = {
        {"89 days, number and boolean become text, ordered by key",
         file_written(89, R"({"music_muted":true,"allocated_ram":6})"),
         R"({"allocated_ram":"6","music_muted":"true"})"},
        {"91 days is stale", file_written(91, R"({"allocated_ram":6})"), std::nullopt},
        {"a day ahead counts as just written",
         file_written(-1, R"({"allocated_ram":"8","azuriom_profile_summit":"Aurélie"})"),
         R"({"allocated_ram":"8","azuriom_profile_summit":"Aur\u00e9lie"})"},
        {"keys: prefix kept, unknown and 80-character keys dropped",
         file_written(1, R"({"playtime_summit":"3600000","theme":"sombre",")" + long_key +
                             R"(":"1","daily_claimed":"2025-06-15"})"),
         R"({"daily_claimed":"2025-06-15","playtime_summit":"3600000"})"},
        {"a value of 70 000 characters is dropped, the others kept",
         file_written(1, R"({"azuriom_profile_summit":")" + big + R"(","news_badges_off":false})"),
         R"({"news_badges_off":"false"})"},
        {"null, arrays and objects are dropped; a repeated key keeps its later value",
         file_written(1, R"({"music_muted":null,"optional_mods_by_server":{"a":1},)"
                         R"("news_seen_summit":[1],"last_played_cadence":1.5,)"
                         R"("last_played_cadence":-2})"),
         R"({"last_played_cadence":"-2"})"},
        {"valeurs absent", file_written(1, ""), std::nullopt},
        {"nothing accepted", file_written(1, R"({"theme":"x"})"), std::nullopt},
        {"format 2",
         R"({"format":2,"ecritLe":)" + std::to_string(kNow) + R"(,"valeurs":{"allocated_ram":4}})",
         std::nullopt},
        {"ecritLe as text", R"({"format":1,"ecritLe":"hier","valeurs":{"allocated_ram":4}})",
         std::nullopt},
        {"format missing",
         R"({"ecritLe":)" + std::to_string(kNow) + R"(,"valeurs":{"allocated_ram":4}})",
         std::nullopt},
        {"trailing content", file_written(1, R"({"allocated_ram":4})") + " {}", std::nullopt},
        {"not JSON", "\xff\xfe garbage", std::nullopt},
        {"nested past any real document",
         R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') +
             R"(,"format":1,"ecritLe":)" + std::to_string(kNow) +
             R"(,"valeurs":{"allocated_ram":4}})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = qs::test::temp_dir("migration");
        const auto file = dir / "migration-electron.json";
        qs::test::write_file(file, c.content);
        const auto before = qs::test::JournalCapture::instance().lines().size();

        // On success take_over returns a script assigning the kept values and leaves the file in
        // place.
        const auto script = qs::migration::take_over(dir, kNow);
        const auto lines = new_lines(before);
        // Success and failure alike write exactly one journal line.
        ASSERT_EQ(lines.size(), 1u);
        if (c.script) {
            ASSERT_TRUE(script.has_value());
            EXPECT_EQ(*script, "window.__QUILLSTONE_MIGRATION__ = " + *c.script + ";");
            EXPECT_TRUE(fs::exists(file)) << "the file waits for the page's confirmation";
            // The INFO line counts the kept values, taken here from the expected object.
            const auto count = Json::parse(*c.script).size();
            EXPECT_TRUE(ends_with(lines[0], "[INFO] Migration Electron : " + std::to_string(count) +
                                                " valeur(s) à reprendre\n"))
                << lines[0];
        } else {
            EXPECT_FALSE(script.has_value());
            EXPECT_FALSE(fs::exists(file));
            EXPECT_TRUE(ends_with(lines[0], kWarnLine)) << lines[0];
        }
    }
}

TEST(Migration, MissingOrUnreadableFileIsLeftSilently) {
    const auto dir = qs::test::temp_dir("migration-absent");
    const auto before = qs::test::JournalCapture::instance().lines().size();
    // With no file there is nothing to take, and no journal line.
    EXPECT_FALSE(qs::migration::take_over(dir, kNow).has_value());

    // A folder or a FIFO by that name is not read (a FIFO would wait forever) and not deleted.
    fs::create_directory(dir / "migration-electron.json");
    EXPECT_FALSE(qs::migration::take_over(dir, kNow).has_value());
    EXPECT_TRUE(fs::is_directory(dir / "migration-electron.json"));
    // Neither the missing file nor the folder produced a line.
    EXPECT_TRUE(new_lines(before).empty());
}

TEST(Migration, TotalSizeLimitDropsOnlyWhatDoesNotFit) {
    // Eight values of 65 536 bytes fill the 524 288 bytes exactly; a ninth does not fit, a
    // smaller later one would not either, and a value of 65 537 bytes never counts.
    std::string valeurs = "{";
    // Nine values of 65 536 bytes each; the 65 537-byte value and "true" follow them in the text.
    for (int i = 0; i < 9; ++i) {
        valeurs += "\"playtime_" + std::to_string(i) + "\":\"" + std::string(65536, 'x') + "\",";
    }
    valeurs += "\"playtime_z\":\"" + std::string(65537, 'y') + "\",\"music_muted\":\"true\"}";
    const auto kept = qs::migration::read_values(file_written(1, valeurs), kNow);
    ASSERT_TRUE(kept.has_value());
    // Values count in document order. music_muted sorts before the playtime keys but comes last in
    // the text, after the 524 288 bytes are used up, so even its 4 bytes are dropped.
    EXPECT_EQ(kept->size(), 8u);
    EXPECT_FALSE(kept->contains("playtime_8"));
    EXPECT_FALSE(kept->contains("music_muted"));

    // A value that would pass the total is dropped; a later, smaller one still fits.
    valeurs = "{";
    for (int i = 0; i < 7; ++i) {
        valeurs += "\"playtime_" + std::to_string(i) + "\":\"" + std::string(65536, 'x') + "\",";
    }
    // 7 × 65 536 = 458 752, and adding 65 000 gives 523 752. 600 more would reach 524 352 and pass
    // 524 288, while 536 lands on 524 288 exactly.
    valeurs += "\"playtime_7\":\"" + std::string(65000, 'x') + "\",\"playtime_8\":\"" +
               std::string(600, 'x') + "\",\"playtime_9\":\"" + std::string(536, 'x') + "\"}";
    const auto second = qs::migration::read_values(file_written(1, valeurs), kNow);
    ASSERT_TRUE(second.has_value());
    // Seven full values plus playtime_7 and playtime_9 make nine.
    EXPECT_EQ(second->size(), 9u);
    EXPECT_FALSE(second->contains("playtime_8"));
    EXPECT_TRUE(second->contains("playtime_9"));
}

TEST(Migration, SessionValuesNeverReachTheJournal) {
    const auto dir = qs::test::temp_dir("migration-secret");
    qs::test::write_file(
        dir / "migration-electron.json",
        file_written(3, R"({"azuriom_token_summit":"jeton-secret-123",)"
                        R"("azuriom_profile_summit":"{\"accessToken\":\"jeton-secret-123\"}"})"));
    // Values holding session tokens are still taken over; only the journal must not show them.
    ASSERT_TRUE(qs::migration::take_over(dir, kNow).has_value());
    // And a broken file with a session in it is not quoted either.
    qs::test::write_file(
        dir / "migration-electron.json",
        R"({"format":1,"ecritLe":0,"valeurs":{"azuriom_token_summit":"jeton-secret-123")");
    // A truncated document containing the token fails, and its warning must not quote the content
    // either.
    EXPECT_FALSE(qs::migration::take_over(dir, kNow).has_value());
    // This checks every line captured so far, not only this test's.
    EXPECT_TRUE(qs::test::JournalCapture::instance().matching("jeton-secret").empty());
}

TEST(Migration, ClearMigrationDeletesOnceAndSaysSoOnce) {
    qs::commands::AppState state;
    qs::test::RecordingHost host;
    const auto dir = qs::test::temp_dir("migration-clear");
    qs::test::write_file(dir / "migration-electron.json",
                         file_written(1, R"({"allocated_ram":4})"));
    // Dispatches clear_migration through the command table with this folder as the data directory;
    // the callback stores the reply, which must be a null success.
    const auto call = [&] {
        std::optional<qs::commands::Reply> reply;
        qs::commands::command_table().dispatch(
            "clear_migration", Json::object(),
            qs::commands::Context{state, host, qs::runtime::shared(), dir},
            [&](qs::commands::Reply r) { reply = std::move(r); });
        ASSERT_TRUE(reply.has_value());  // a main-thread command answers at once
        ASSERT_TRUE(reply->has_value());
        EXPECT_TRUE((*reply)->is_null());
    };
    const auto before = qs::test::JournalCapture::instance().lines().size();
    call();
    EXPECT_FALSE(fs::exists(dir / "migration-electron.json"));
    // The second call finds no file; it still answers null but adds no journal line.
    call();
    const auto lines = new_lines(before);
    // Only the first call logged.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        ends_with(lines[0], "[INFO] Migration Electron : reprise terminée, fichier supprimé\n"));
}

}  // namespace
