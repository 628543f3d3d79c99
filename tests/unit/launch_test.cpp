/*
 * Unit tests for reading version descriptions and building the Java command. They cover parsing
 * real and malformed descriptions, merging a loader profile into its parent, the allow/disallow
 * rule table, library selection and Maven paths, and the loader profile address. They also cover
 * heap sizing, offline player ids, ${…} substitution and the final argument list. Fixtures are
 * read from the QS_FIXTURES_DIR folder, and inputs() fills every LaunchInputs field with fixed
 * values so build_command tests vary only the description and the server.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "launch/command.hpp"
#include "launch/version.hpp"
#include "platform/target.hpp"

namespace {

using namespace qs::launch;

// Reads a fixture whole, in binary mode, from a path relative to the QS_FIXTURES_DIR macro.
std::string fixture(const std::string& rel) {
    std::ifstream in(std::string(QS_FIXTURES_DIR) + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Records a test failure on a parse error but still returns an empty VersionJson, so the calling
// test keeps running and fails on its own checks.
VersionJson parse(const std::string& text) {
    auto v = parse_version(text);
    EXPECT_TRUE(v.has_value()) << v.error();
    return v.value_or(VersionJson{});
}

// Linux x86_64 with a kernel version string for os.version patterns; quick-play multiplayer is the
// only feature flag set.
RuleContext ctx(bool quick_play = false) {
    return {"linux", "x86_64", "6.1.0-18-amd64", {{"is_quick_play_multiplayer", quick_play}}};
}

TEST(VersionParse, RealDescriptionsAndUnreadableShapes) {
    const auto v = parse(fixture("mojang/1.21.1.json"));
    EXPECT_EQ(v.id, "1.21.1");
    EXPECT_EQ(v.main_class, "net.minecraft.client.main.Main");
    ASSERT_TRUE(v.asset_index);
    EXPECT_EQ(v.asset_index->id, "17");
    EXPECT_EQ(v.java_major, 21u);
    ASSERT_TRUE(v.client && v.client->url);

    // An empty object parses with every field empty.
    EXPECT_EQ(parse("{}").id, "");  // every field optional
    // Wrong types fail the whole parse rather than being skipped: a number as an argument, a
    // rule-gated value that is a number, a numeric id, a top-level array and truncated JSON.
    for (const char* bad : {R"({"arguments":{"game":[42]}})",
                            R"({"arguments":{"game":[{"rules":[],"value":7}]}})",
                            R"({"id":3})", R"([1,2])", "{"}) {
        EXPECT_FALSE(parse_version(std::string(bad))) << bad;
    }
}

TEST(VersionMerge, ChildFirstLibrariesParentFirstArguments) {
    auto child = parse(fixture("fabric/fabric-loader-0.16.9-1.21.1.json"));
    auto parent = parse(fixture("mojang/1.21.1.json"));
    const auto parent_game = parent.arguments->game.size();
    // Child fields win where both set them, the parent fills what the child lacks (the asset index
    // here), and libraries come child first.
    const auto merged = merge(child, parent);
    EXPECT_EQ(merged.id, "fabric-loader-0.16.9-1.21.1");
    EXPECT_EQ(merged.main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
    EXPECT_EQ(merged.asset_index->id, "17");
    EXPECT_EQ(merged.libraries.front().name, child.libraries.front().name);
    // Game arguments are concatenated, parent first, so the child's entries come last.
    EXPECT_EQ(merged.arguments->game.size(), parent_game + child.arguments->game.size());
    // The jvm list likewise ends with the child's entry.
    EXPECT_EQ(std::get<std::string>(merged.arguments->jvm.back()), "-DFabricMcEmu= net.minecraft.client.main.Main ");
}

TEST(Rules, Table) {
    struct Case {
        const char* rules;
        bool quick_play;
        bool allowed;
    };
    // Each row gives rules, whether quick play is on, and the expected verdict. An empty list
    // allows, and a later matching rule overrides an earlier one. An os.version pattern is a regex
    // on the kernel string, and a malformed one never matches. A feature missing from the context
    // counts as false, and action names are case-sensitive.
    const Case cases[] = {
        {R"([])", false, true},
        {R"([{"action":"allow","os":{"name":"osx"}}])", false, false},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false, false},
        {R"([{"action":"allow","os":{"name":"linux","arch":"x86_64"}}])", false, true},
        {R"([{"action":"allow","os":{"version":"^6\\."}}])", false, true},
        {R"([{"action":"allow","os":{"version":"(unclosed"}}])", false, false},
        {R"([{"action":"allow","features":{"has_custom_resolution":true}}])", true, false},
        {R"([{"action":"allow","features":{"is_quick_play_multiplayer":true}}])", true, true},
        {R"([{"action":"allow","features":{"is_quick_play_multiplayer":true}}])", false, false},
        {R"([{"action":"Allow"}])", false, false},
    };
    for (const auto& c : cases) {
        // The rules are wrapped in a one-library document so they go through the same parser as
        // real descriptions.
        auto doc = nlohmann::json::parse(std::string(R"({"libraries":[{"name":"a:b:1","rules":)") +
                                         c.rules + "}]}");
        auto v = parse_version_json(doc);
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ(rules_allow(v->libraries[0].rules.value_or(std::vector<Rule>{}), ctx(c.quick_play)),
                  c.allowed)
            << c.rules;
    }
}

TEST(Libraries, SelectionDedupPathsAndNatives) {
    const auto v = parse(R"({"libraries":[
        {"name":"org.ow2.asm:asm:9.7.1","url":"https://maven.fabricmc.net"},
        {"name":"org.ow2.asm:asm:9.6","downloads":{"artifact":{"path":"org/ow2/asm/asm/9.6/asm-9.6.jar","url":"https://libraries.minecraft.net/org/ow2/asm/asm/9.6/asm-9.6.jar","sha1":"aa","size":5}}},
        {"name":"org.lwjgl:lwjgl:3.3.3:natives-linux","rules":[{"action":"allow","os":{"name":"linux"}}]},
        {"name":"org.lwjgl:lwjgl:3.3.3:natives-macos","rules":[{"action":"allow","os":{"name":"osx"}}]},
        {"name":"com.example:thing:1.0@zip"}
    ]})");
    // Five entries give three: asm 9.6 is dropped as a second org.ow2.asm:asm, and the macOS
    // natives fail their rule.
    auto libs = select_libraries(v.libraries, ctx());
    ASSERT_TRUE(libs) << libs.error();
    ASSERT_EQ(libs->size(), 3u);
    // Without a downloads block the path is built from the coordinate, and the url joins the
    // repository base to it, adding the missing '/'.
    EXPECT_EQ((*libs)[0].path, "org/ow2/asm/asm/9.7.1/asm-9.7.1.jar");
    EXPECT_EQ((*libs)[0].url, "https://maven.fabricmc.net/org/ow2/asm/asm/9.7.1/asm-9.7.1.jar");
    // A fourth coordinate part becomes a classifier suffix on the file name.
    EXPECT_EQ((*libs)[1].path, "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar");
    // The "@zip" suffix does not change the .jar path, and with no repository base there is no url
    // to download from.
    EXPECT_EQ((*libs)[2].path, "com/example/thing/1.0/thing-1.0.jar");
    EXPECT_FALSE((*libs)[2].url);

    // An old-style "natives" map makes the whole selection fail rather than being skipped.
    const auto natives = parse(R"({"libraries":[{"name":"org.lwjgl.lwjgl:lwjgl-platform:2.9.4","natives":{"linux":"natives-linux"}}]})");
    auto refused = select_libraries(natives.libraries, ctx());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "La bibliothèque org.lwjgl.lwjgl:lwjgl-platform:2.9.4 demande une extraction de "
              "natives, non prise en charge (version trop ancienne).");
    // Two parts are not enough for a Maven path.
    EXPECT_EQ(maven_path("a:b").error(), "Bibliothèque illisible : a:b");
}

// The id splits after "fabric-loader-" at the next '-' into loader and game version, which swap
// places in the address. '.', '_' and '~' stay as they are, while space, '%', '/', '?', '=' and
// '#' are percent-encoded.
TEST(FabricProfile, Path) {
    // The manifest's fabricVersion goes into the address: each part stays one path segment.
    const std::pair<const char*, const char*> cases[] = {
        {"fabric-loader-0.19.2-1.21.1", "/v2/versions/loader/1.21.1/0.19.2/profile/json"},
        {"fabric-loader-0.19.2-1.21.1/../../x?y=1#f",
         "/v2/versions/loader/1.21.1%2F..%2F..%2Fx%3Fy%3D1%23f/0.19.2/profile/json"},
        {"fabric-loader-0 1%-1.21_b~", "/v2/versions/loader/1.21_b~/0%201%25/profile/json"},
    };
    for (const auto& [id, path] : cases) EXPECT_EQ(fabric_profile_path(id).value_or(""), path) << id;
    // Refused: no "fabric-loader-" prefix, a part made only of dots, and an empty loader part.
    for (const char* bad : {"fabric-0.19", "fabric-loader-..-1.21.1", "fabric-loader-0.19-.",
                            "fabric-loader--1.21.1"}) {
        EXPECT_EQ(fabric_profile_path(bad).error(),
                  std::string("Identifiant de profil Fabric inattendu : ") + bad);
    }
}

TEST(Heap, Table) {
    struct Case {
        int total_gib;
        std::optional<std::uint32_t> req;
        std::uint64_t max, init;
    };
    // Rows read as total GiB, requested GiB, expected max and initial. A request that fits is kept
    // (6 of 8 GiB), a larger one is cut to 6 on 8 GiB, and a smaller one is raised to 3. With no
    // request the max is 3 on 4 GiB and 4 on 16 GiB. 1 GiB with a request of 8 still gets 3, and
    // the initial size is 2 in every row.
    for (auto c : {Case{8, 6, 6, 2}, Case{8, 16, 6, 2}, Case{4, std::nullopt, 3, 2}, Case{8, 1, 3, 2},
                   Case{16, 2, 3, 2}, Case{16, std::nullopt, 4, 2}, Case{1, 8, 3, 2}}) {
        // The total is given in bytes, hence the shift by 30.
        const auto h = heap_sizes(std::uint64_t(c.total_gib) << 30, c.req);
        EXPECT_EQ(h.max_gib, c.max) << c.total_gib;
        EXPECT_EQ(h.initial_gib, c.init);
    }
}

TEST(OfflineUuid, StableVersion3) {
    // Reference value from Python's uuid.uuid3(uuid.NAMESPACE_DNS, "Alex").
    EXPECT_EQ(offline_uuid("Alex"), "35cf672a-8c37-3810-bf00-a83cf1fea00c");
    // The name is hashed as given, so a change of case changes the id.
    EXPECT_NE(offline_uuid("Alex"), offline_uuid("alex"));
}

TEST(Substitute, KnownUnknownAndEmpty) {
    const std::vector<std::pair<std::string, std::string>> vars = {{"auth_player_name", "Alex"},
                                                                   {"quickPlayMultiplayer", ""}};
    EXPECT_EQ(*substitute("--name=${auth_player_name}", vars), "--name=Alex");
    // A known variable with an empty value expands to nothing rather than counting as unknown.
    EXPECT_EQ(*substitute("${quickPlayMultiplayer}", vars), "");
    // Text that is not a valid variable name is left as written.
    EXPECT_EQ(*substitute("${not-a-name}", vars), "${not-a-name}");
    // A well-formed but unknown name fails the whole argument, and the error quotes the argument
    // as written.
    EXPECT_EQ(substitute("${auth_player_name}-${unknown}", vars).error(),
              "Variable inconnue dans l'argument de lancement : ${auth_player_name}-${unknown}");
}

namespace fs = std::filesystem;
// The class-path separator and the natives folder as the system the launcher is built for
// writes them (";" and "\\" on Windows).
const std::string kSep(1, qs::platform::target::kClasspathSeparator);
// The -Djava.library.path argument expected for game folder /g, with its natives subfolder in the
// platform's form.
std::string native_library_path() {
    return "-Djava.library.path=" + (fs::path("/g") / "natives").string();
}

// version is stored as a pointer, so v must outlive the returned inputs and every build_command
// call using them. There are two libraries with no url or hash, and 6 GiB is requested out of 8
// GiB on port 25565.
LaunchInputs inputs(const VersionJson& v, std::optional<std::string> host) {
    LaunchInputs in;
    in.version = &v;
    in.libraries = {{"org/a/a/1/a-1.jar", {}, {}, {}}, {"org/b/b/2/b-2.jar", {}, {}, {}}};
    in.game_jar = "/g/versions/1.21.1/1.21.1.jar";
    in.game_dir = "/g";
    in.java = "/d/runtime/java21/bin/java";
    in.player_name = "Alex";
    in.ram_gib = 6;
    in.server_host = std::move(host);
    in.server_port = 25565;
    in.version_name = "1.21.1";
    in.launcher_version = "3.0.0-beta.3";
    in.total_memory_bytes = 8ull << 30;
    return in;
}

TEST(BuildCommand, ModernWithQuickPlay) {
    const auto v = parse(fixture("mojang/1.21.1.json"));
    auto cmd = build_command(inputs(v, "summit.brambleton.example"));
    ASSERT_TRUE(cmd) << cmd.error();
    const auto& a = cmd->args;
    // The 6 is ram_gib; the 2G initial size matches heap_sizes for 8 GiB with a request of 6.
    EXPECT_EQ(a[0], "-Xmx6G");
    EXPECT_EQ(a[1], "-Xms2G");
    EXPECT_EQ(a[2], "-XX:-UseAdaptiveSizePolicy");
    EXPECT_EQ(a[13], "-XX:+ParallelRefProcEnabled");
    // Windows adds its own ruled JVM argument (the heap dump path) before the library path.
    EXPECT_NE(std::find(a.begin(), a.end(), native_library_path()), a.end());
    const auto cp = std::find(a.begin(), a.end(), "-cp");
    ASSERT_NE(cp, a.end());
    const fs::path libs = fs::path("/g") / "libraries" / "org";
    // Libraries are resolved under /g/libraries and listed in input order, with the game jar last;
    // the entry after the class path is the main class.
    EXPECT_EQ(*(cp + 1), (libs / "a" / "a" / "1" / "a-1.jar").string() + kSep +
                             (libs / "b" / "b" / "2" / "b-2.jar").string() + kSep +
                             "/g/versions/1.21.1/1.21.1.jar");
    EXPECT_EQ(*(cp + 2), "net.minecraft.client.main.Main");
    // A server host turns on the quick-play feature, and the argument joins host and port with
    // ':'.
    const auto qp = std::find(a.begin(), a.end(), "--quickPlayMultiplayer");
    ASSERT_NE(qp, a.end());
    EXPECT_EQ(*(qp + 1), "summit.brambleton.example:25565");
    // No custom-resolution feature is set, so the ruled --width pair is left out.
    EXPECT_EQ(std::find(a.begin(), a.end(), "--width"), a.end());
    EXPECT_EQ(std::find(a.begin(), a.end(), "-XstartOnFirstThread"), a.end());
    const auto uuid = std::find(a.begin(), a.end(), "--uuid");
    // With no account the player id is derived from the name.
    EXPECT_EQ(*(uuid + 1), offline_uuid("Alex"));

    // Without a host the quick-play rule fails and the argument disappears.
    auto no_server = build_command(inputs(v, std::nullopt));
    ASSERT_TRUE(no_server);
    EXPECT_EQ(std::find(no_server->args.begin(), no_server->args.end(), "--quickPlayMultiplayer"),
              no_server->args.end());
}

TEST(BuildCommand, LegacyArgumentLine) {
    // This description has a single argument line instead of jvm and game lists. Fourteen entries
    // precede the library path, which is followed by -cp, the class path, the main class and the
    // game arguments split from that line.
    const auto v = parse(fixture("mojang/1.12.2.json"));
    auto cmd = build_command(inputs(v, std::nullopt));
    ASSERT_TRUE(cmd) << cmd.error();
    const auto& a = cmd->args;
    EXPECT_EQ(a[14], native_library_path());
    EXPECT_EQ(a[15], "-cp");
    EXPECT_EQ(a[17], "net.minecraft.client.main.Main");
    EXPECT_EQ(a[18], "--username");
    EXPECT_EQ(a[19], "Alex");
}

}  // namespace

// A path written as "${natives_directory}/…" becomes a native path on Windows; elsewhere it stays.
TEST(BuildCommand, NativesPathsAreWrittenTheSystemsWay) {
    // Only the first argument uses ${natives_directory}; the second spells the same folder out
    // literally.
    const auto v = parse(R"({"id":"n","mainClass":"M","type":"release",
        "arguments":{"jvm":["-Dorg.lwjgl.librarypath=${natives_directory}/lwjgl/x",
                            "-Dother=/g/natives/y"],"game":[]}})");
    auto cmd = build_command(inputs(v, std::nullopt));
    ASSERT_TRUE(cmd) << cmd.error();
    const std::string natives = (fs::path("/g") / "natives").string();
    // kNativesBackslash picks the separator placed right after the natives folder.
    const char slash = qs::platform::target::kNativesBackslash ? '\\' : '/';
    const auto& a = cmd->args;
    // The folder and the separator after it take the native form, while the rest of the path keeps
    // its '/'.
    EXPECT_NE(std::find(a.begin(), a.end(),
                        "-Dorg.lwjgl.librarypath=" + natives + slash + "lwjgl/x"),
              a.end());
    // Only the natives folder itself, followed by '/', is rewritten.
    EXPECT_NE(std::find(a.begin(), a.end(), std::string("-Dother=/g/natives/y")), a.end());
}
