#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/files.hpp"
#include "support/recording_host.hpp"
#include "sync/player_defaults.hpp"

namespace {

namespace fs = std::filesystem;



TEST(ServerList, ReplacedBelowFiftyBytes) {
    for (auto [size, replaced] : {std::pair{0, true}, {49, true}, {50, false}, {-1, true}}) {
        const auto dir = qs::test::temp_dir("servers");
        qs::test::write_file(dir / "config/defaultoptions/servers.dat", std::string(80, 'p'));
        if (size >= 0) qs::test::write_file(dir / "servers.dat", std::string(size, 'j'));
        qs::sync::adjust_player_defaults(dir);
        EXPECT_EQ(qs::test::read_file(dir / "servers.dat"), replaced ? std::string(80, 'p') : std::string(size, 'j'))
            << size;
    }
}

struct KeyCase {
    const char* name;
    const char* baseline;  // nullptr: no baseline yet
    const char* pack;
    const char* options;
    const char* expected;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class KeyBindings : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyBindings, FollowPackOnlyWhereThePlayerNeverChanged) {
    const auto& c = GetParam();
    const auto dir = qs::test::temp_dir("keys");
    qs::test::write_file(dir / "config/defaultoptions/keybindings.txt", c.pack);
    if (c.baseline) qs::test::write_file(dir / ".quillstone-touches-par-defaut.txt", c.baseline);
    qs::test::write_file(dir / "options.txt", c.options);
    qs::sync::adjust_player_defaults(dir);
    EXPECT_EQ(qs::test::read_file(dir / "options.txt"), c.expected);
    EXPECT_EQ(qs::test::read_file(dir / ".quillstone-touches-par-defaut.txt"), c.pack);
    EXPECT_FALSE(fs::exists(dir / "options.txt.quillstone-tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyBindings,
    ::testing::Values(
        KeyCase{"unchanged_player_follows",
                "key_key.jump:key.keyboard.space\n", "key_key.jump:key.keyboard.j  \n",
                "version:3955\r\nkey_key.jump:key.keyboard.space\r\nfov:0.0",
                "version:3955\r\nkey_key.jump:key.keyboard.j\r\nfov:0.0"},
        KeyCase{"player_changed_keeps", "key_key.jump:key.keyboard.space\n",
                "key_key.jump:key.keyboard.j\n", "key_key.jump:key.keyboard.k\n",
                "key_key.jump:key.keyboard.k\n"},
        KeyCase{"first_launch_no_baseline", nullptr, "key_key.jump:key.keyboard.j\n",
                "key_key.jump:key.keyboard.space\n", "key_key.jump:key.keyboard.space\n"},
        KeyCase{"later_line_wins", "key_key.use:a\nkey_key.use:b\n", "key_key.use:c\n",
                "key_key.use:b\nkey_key.use:a", "key_key.use:c\nkey_key.use:a"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
