/*
 * Tests the journal. mask replaces secret values with *** in command-line options, Bearer tokens,
 * JSON, forms and prose, and keeps every other byte, including bytes that are not UTF-8. A Journal
 * writes nothing until a Writer is installed, and only the first install succeeds. Each log call
 * then becomes one whole line with a timestamp and a level, even from two threads. A writer that
 * throws closes the journal. timestamp formats whole UTC seconds.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "journal/journal.hpp"

namespace {

using qs::journal::mask;

// name labels the case both in failure output, through PrintTo, and in the generated test name.
struct MaskCase {
    const char* name;
    std::string in;
    std::string out;
    friend void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }
};

class MaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, HidesSecretsAndKeepsTheRest) { EXPECT_EQ(mask(GetParam().in), GetParam().out); }

// Each case is named after its name field, so a failure names the shape that broke.
INSTANTIATE_TEST_SUITE_P(
    Shapes, MaskTest,
    ::testing::Values(
        MaskCase{"command_line",
                 "java -cp a.jar net.Main --username Alex --uuid 1234-abcd --accessToken ey.J9 "
                 "--clientId=xyz --width 800",
                 "java -cp a.jar net.Main --username Alex --uuid *** --accessToken *** "
                 "--clientId=*** --width 800"},
        MaskCase{"bearer", "Authorization: Bearer abc.DEF_123~+/=", "Authorization: Bearer ***"},
        MaskCase{"bearer_stops_at_foreign_char", "bearer abc$def", "bearer ***$def"},
        MaskCase{"json", R"({"pseudo":"Alex","password":"s3cr3t","code2fa":"123456"})",
                 R"({"pseudo":"Alex","password":"***","code2fa":"***"})"},
        MaskCase{"form", "access_token=abc123&next=/home", "access_token=***&next=/home"},
        MaskCase{"prose", "secret: hunter2 fin", "secret: *** fin"},
        MaskCase{"capital_key_quoted", R"(TOKEN = "valeur")", R"(TOKEN = "***")"},
        MaskCase{"longer_key_not_masked", "tokens=abc", "tokens=abc"},
        // Bytes that are not UTF-8 must not end a masked value early.
        MaskCase{"invalid_utf8_in_option",
                 "--accessToken ab\xFF"
                 "cd --width 800",
                 "--accessToken *** --width 800"},
        MaskCase{"invalid_utf8_in_key_value", "password=p\xC3\x28w&x=1", "password=***&x=1"},
        MaskCase{"invalid_utf8_after_bearer_and_before_secret",
                 "\xFE Bearer a\xFF"
                 "b token: \x80zz",
                 "\xFE Bearer ***\xFF"
                 "b token: ***"},
        MaskCase{"secret_free_byte_for_byte", "Téléchargement (3/7) : mods/a.jar — 42 %\t ok",
                 "Téléchargement (3/7) : mods/a.jar — 42 %\t ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// Appends each written line to a vector the test owns; with throw_once the first write throws
// instead, clearing the flag first so later writes record normally.
class Recorder : public qs::journal::Writer {
public:
    explicit Recorder(std::vector<std::string>& lines, bool throw_once = false)
        : lines_(lines), throw_(throw_once) {}
    void write(std::string_view line) override {
        if (throw_) {
            throw_ = false;
            throw std::runtime_error("disque plein");
        }
        lines_.emplace_back(line);
    }

private:
    std::vector<std::string>& lines_;
    bool throw_;
};

TEST(Journal, OffUntilInstalledThenWritesWholeLines) {
    std::vector<std::string> lines;
    qs::journal::Journal j;
    j.log("INFO", "avant");
    EXPECT_FALSE(j.is_open());
    ASSERT_TRUE(j.install(std::make_unique<Recorder>(lines)));
    // Once a writer is installed, a second install is refused.
    EXPECT_FALSE(j.install(std::make_unique<Recorder>(lines)));
    j.log("WARN", "ligne 1\nsuite");
    ASSERT_EQ(lines.size(), 1u);
    const auto& l = lines[0];
    EXPECT_EQ(l.substr(0, 1), "[");
    // The line is "[" plus a 20-character timestamp, so everything from index 21 is the level and
    // the message; a message with a newline stays one line, ending with a newline.
    EXPECT_EQ(l.substr(21), "] [WARN] ligne 1\nsuite\n");
}

TEST(Journal, WriterThatThrowsStopsTheJournal) {
    std::vector<std::string> lines;
    qs::journal::Journal j;
    j.install(std::make_unique<Recorder>(lines, /*throw_once=*/true));
    // The writer's exception does not reach the caller; the journal closes instead, so the next
    // message is dropped as well.
    EXPECT_NO_THROW(j.log("INFO", "perdue"));
    j.log("INFO", "après");
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(j.is_open());
}

TEST(Journal, TwoThreadsWriteWholeLines) {
    std::vector<std::string> lines;
    qs::journal::Journal j;
    j.install(std::make_unique<Recorder>(lines));
    const std::string a(4000, 'a'), b(4000, 'b');
    std::thread t1([&] { for (int i = 0; i < 200; ++i) j.log("INFO", a); });
    std::thread t2([&] { for (int i = 0; i < 200; ++i) j.log("INFO", b); });
    t1.join();
    t2.join();
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& l : lines) {
        // The prefix "[", 20-character timestamp and "] [INFO] " is 30 characters, so the rest
        // must be exactly one whole message, never two interleaved.
        const auto body = l.substr(30);
        EXPECT_TRUE(body == a + "\n" || body == b + "\n");
    }
}

TEST(Journal, Timestamp) {
    using namespace std::chrono;
    // Milliseconds are dropped rather than rounded: 23:59:59.999 stays 23:59:59, and a time before
    // 1970 comes out as the epoch.
    EXPECT_EQ(qs::journal::timestamp(sys_days(2025y / 3 / 7) + 18h + 4min + 9s),
              "2025-03-07T18:04:09Z");
    EXPECT_EQ(qs::journal::timestamp(sys_days(2024y / 2 / 29) + 23h + 59min + 59s + 999ms),
              "2024-02-29T23:59:59Z");
    EXPECT_EQ(qs::journal::timestamp(sys_days(1969y / 12 / 31) + 12h), "1970-01-01T00:00:00Z");
}

}  // namespace
