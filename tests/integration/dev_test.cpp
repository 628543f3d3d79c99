// Team access, pack status and server ping through the product's own clients: real HTTPS against
// the fake network, and real sockets for the game servers, hostile ones included.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "commands/table.hpp"
#include "dev/dev.hpp"
#include "runtime/executor.hpp"
#include "site/network.hpp"
#include "site/site.hpp"
#include "support/fake_network.hpp"
#include "support/recording_host.hpp"
#include "support/sockets.hpp"

namespace {

using qs::test::FakeNetwork;
using qs::test::Reply;
using Json = qs::dev::Json;

// The fake network answers by host: this host serves the launcher config with its tester list and
// the pack manifests, while kSite answers token checks.
constexpr const char* kFiles = "files.brambleton.example";
constexpr const char* kSite = "quillstone.example";

// Builds the site's verification answer for user id 1; the role is passed untouched, so the staff
// case shows the product trimming it, collapsing inner spaces and upper-casing it, " admin   Dev "
// becoming "ADMIN DEV".
std::string user_reply(const std::string& name, const std::string& role) {
    return Json{{"id", 1}, {"username", name}, {"role", {{"name", role}, {"color", "#fff"}}}}
        .dump();
}

class DevTest : public ::testing::Test {
  protected:
    // Clears routes and logged requests left by earlier tests, then installs the two routes every
    // test starts from; tests route over them afterwards.
    void SetUp() override {
        net.reset();
        // Only the padded, mixed-case entry counts as a tester: "testeur" is granted through it
        // and dev_infos reports one tester, so the long name, the name with a tab and the number
        // are dropped.
        net.route(
            "GET", kFiles, "/launcher/config.json",
            Reply::json(
                R"({"devUsers": ["  TesTeur ", "abcdefghijklmnopqrstuvwxyzabcdefg", "a\tb", 42]})"));
        // Matches on token prefix rather than equality, so suffixed tokens such as "staff-1" or
        // "tester-250" still pick their user; any other token, "revoked-1" among them, gets 401.
        net.route("POST", kSite, "/api/auth/verify", [](const qs::test::LoggedRequest& r) {
            const auto token = Json::parse(r.body).value("access_token", "");
            if (token.starts_with("staff"))
                return Reply::json(user_reply("admindev", " admin   Dev "));
            if (token.starts_with("tester")) return Reply::json(user_reply("testeur", "Joueur"));
            if (token.starts_with("player")) return Reply::json(user_reply("joueur", "Joueur"));
            if (token.starts_with("down")) return Reply::status_only(502);
            return Reply::status_only(401);
        });
    }

    // Dispatches one command with a fresh state and recording host, the shared executor and this
    // test's data folder, then blocks on the promise until the command has replied.
    Json run(const std::string& name, const Json& args, qs::commands::Reply* raw = nullptr) {
        qs::commands::AppState state;
        qs::test::RecordingHost host;
        std::promise<qs::commands::Reply> done;
        qs::commands::command_table().dispatch(
            name, args, {state, host, qs::runtime::shared(), data},
            [&](qs::commands::Reply r) { done.set_value(std::move(r)); });
        auto reply = done.get_future().get();
        if (raw) *raw = reply;
        // A success yields its JSON and a failure its message as a JSON string; callers that must
        // tell the two apart pass raw to get the whole reply.
        return reply ? *reply : Json(reply.error());
    }

    FakeNetwork& net = FakeNetwork::instance();
    std::filesystem::path data = qs::test::temp_dir("dev");
};

TEST_F(DevTest, AccessDecisionsOverTheNetwork) {
    struct Case {
        const char* token;
        Json want;
        std::size_t config_requests;
    };
    // Expected fetches of the tester list: none for an empty token or a staff role, and exactly
    // one for every other token, refused ones included.
    const Case cases[] = {
        {"",
         Json{{"allowed", false},
              {"reason", "Session expirée : reconnecte-toi."},
              {"transitoire", false}},
         0},
        {"revoked",
         Json{{"allowed", false},
              {"reason", "Session expirée : reconnecte-toi."},
              {"transitoire", false}},
         1},
        {"down",
         Json{{"allowed", false},
              {"reason", "Site inaccessible, vérifie ta connexion."},
              {"transitoire", true}},
         1},
        {"player",
         Json{{"allowed", false}, {"reason", "Accès réservé à l'équipe."}, {"transitoire", false}},
         1},
        {"staff",
         Json{{"allowed", true}, {"pseudo", "admindev"}, {"role", "ADMIN DEV"}, {"via", "role"}},
         0},
        {"tester",
         Json{{"allowed", true}, {"pseudo", "testeur"}, {"role", "JOUEUR"}, {"via", "testeur"}}, 1},
    };
    (void)qs::site::site_address();  // resolved once per process; not part of what is counted
    // Grants live for the process: each run of this test uses tokens of its own.
    static int run_number = 0;
    // On a second run in the same process the tokens become "staff-2", "tester-2" and so on; the
    // empty token stays empty, so its case still covers a missing token.
    const std::string suffix = "-" + std::to_string(++run_number);
    for (const auto& c : cases) {
        // Re-running SetUp clears the logged requests, so the count checked below belongs to this
        // case alone.
        SetUp();
        const std::string token = *c.token ? c.token + suffix : "";
        Json got = run("dev_acces", {{"token", token}});
        ASSERT_TRUE(got.is_object()) << got.dump();
        // A granted reply also carries the team catalogue, three instances here; it is checked,
        // then removed so the rest compares whole against want.
        if (got.value("allowed", false)) {
            ASSERT_EQ(got["catalogue"].size(), 3u) << token;
            EXPECT_EQ(got["catalogue"][0]["id"], "dev-summit");
            EXPECT_EQ(got["catalogue"][2]["loader"], "vanilla");
            got.erase("catalogue");
        }
        EXPECT_EQ(got, c.want) << token;
        EXPECT_EQ(net.count(kFiles, "/launcher/config.json"), c.config_requests) << token;
        // The token never travels anywhere but the verification body.
        for (const auto& r : net.requests()) {
            // An empty token is skipped because searching for the empty string always succeeds at
            // position 0.
            if (!token.empty()) {
                EXPECT_EQ(r.query.find(token), std::string::npos);
            }
        }
    }
    // Refusals of the info and ping commands are failures carrying the message.
    qs::commands::Reply raw;
    run("dev_infos", {{"token", "player"}}, &raw);
    ASSERT_FALSE(raw.has_value());
    EXPECT_EQ(raw.error(), "Accès réservé à l'équipe.");
    run("dev_ping", {{"token", "revoked"}}, &raw);
    ASSERT_FALSE(raw.has_value());
    EXPECT_EQ(raw.error(), "Session expirée : reconnecte-toi.");
}

TEST_F(DevTest, PackStatusOfEveryTeamInstance) {
    // Worked figures: three files, one of them under mods/, and a total of 1010 bytes, the 50-byte
    // OPTIONAL_OFF file being left out; Cobblemon 1.8.4 comes from the jar's name and the journal
    // text is trimmed.
    const Json manifest = {
        {"generatedAtMs", 1765600000000LL},
        {"fabricVersion", "0.19.2"},
        {"files",
         {{{"path", "mods/CobbleMon-Fabric-1.8.4+1.21.1.jar"}, {"size", 1000}},
          {{"path", "mods_optional_off/iris.jar"}, {"type", "OPTIONAL_OFF"}, {"size", 50}},
          {{"path", "config/a.json"}, {"size", 10}}}},
        {"journal", {{{"ms", 5}, {"texte", " publié "}}}}};
    // The manifest is served only when the X-Quillstone-Token header is exactly "tester"; any
    // other request gets 403.
    net.route("GET", kFiles, "/files/manifest_dev_summit.php",
              [&](const qs::test::LoggedRequest& r) {
                  return r.header("X-Quillstone-Token") == std::optional<std::string>("tester")
                             ? Reply::json(manifest.dump())
                             : Reply::status_only(403);
              });
    net.route("GET", kFiles, "/files/manifest_dev_summit184.php", Reply::status_only(404));
    // The connection is cut after 10 bytes, which makes this pack "injoignable" below.
    Reply reset = Reply::json(manifest.dump());
    reset.reset_at = 10;
    net.route("GET", kFiles, "/files/manifest_dev_skyreach.php", reset);
    // This folder is what makes the unreachable instance count as installed and so still playable.
    std::filesystem::create_directories(data / ".dev-skyreach" / "versions");

    const Json got = run("dev_infos", {{"token", "tester"}});
    EXPECT_EQ(got["acces"], (Json{{"allowed", true},
                                  {"pseudo", "testeur"},
                                  {"role", "JOUEUR"},
                                  {"via", "testeur"},
                                  {"testeurs", 1}}));
    ASSERT_EQ(got["serveurs"].size(), 3u);
    const auto& summit = got["serveurs"][0];
    EXPECT_EQ(summit["pack"], "publie");
    EXPECT_EQ(summit["resume"], (Json{{"mods", 1},
                                      {"fichiers", 3},
                                      {"tailleOctets", 1010},
                                      {"cobblemon", "1.8.4"},
                                      {"fabric", "0.19.2"},
                                      {"publieLe", 1765600000000LL},
                                      {"journal", {{{"ms", 5}, {"texte", "publié"}}}}}));
    EXPECT_EQ(got["serveurs"][1]["pack"], "non-publie");
    EXPECT_EQ(got["serveurs"][2]["pack"], "injoignable");
    EXPECT_EQ(got["serveurs"][2]["jouable"], true)
        << "installed, so playable with the files on disk";
    EXPECT_EQ(got["serveurs"][2]["installe"], true);
    // The token goes in the header, never in the address.
    for (const auto& r : net.requests()) EXPECT_EQ(r.path.find("tester"), std::string::npos);
}

// config.json naming 250 testers: only the first 200 count, and dev_infos says 200.
TEST_F(DevTest, InfosCountOnlyTheFirstTwoHundredTesters) {
    // There are 250 names in all: "testeur" followed by "testeur1" to "testeur249".
    Json users = Json::array({"testeur"});
    for (int i = 1; i < 250; ++i) users.push_back("testeur" + std::to_string(i));
    net.route("GET", kFiles, "/launcher/config.json",
              Reply::json(Json{{"devUsers", users}}.dump()));
    const Json got = run("dev_infos", {{"token", "tester-250"}});
    ASSERT_TRUE(got.contains("acces")) << got.dump();
    EXPECT_EQ(got["acces"]["via"], "testeur");
    EXPECT_EQ(got["acces"]["testeurs"], 200);
}

using qs::test::Socket;

// A loopback game server that does what the test says with each connection.
class RawServer {
  public:
    // Binding with a zeroed port lets the system pick a free loopback port, read back with
    // getsockname; each accepted connection then runs the behaviour on a thread of its own.
    explicit RawServer(std::function<void(Socket)> behaviour) : behaviour_(std::move(behaviour)) {
        qs::test::start_sockets();
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const Socket c = ::accept(fd_, nullptr, nullptr);
                // Accept fails once the destructor has shut down and closed the listening socket,
                // and that failure ends this loop.
                if (c == qs::test::kNoSocket) return;
                std::lock_guard lock(mutex_);
                connections_.emplace_back([this, c] {
                    behaviour_(c);
                    qs::test::close_socket(c);
                });
            }
        });
    }
    // Every connection's thread ends before the behaviour it runs is destroyed.
    ~RawServer() {
        ::shutdown(fd_, qs::test::kShutdownBoth);
        qs::test::close_socket(fd_);
        // The accept thread is joined first, so connections_ can no longer grow while each
        // connection thread is joined below.
        thread_.join();
        std::lock_guard lock(mutex_);
        for (auto& t : connections_) t.join();
    }
    std::uint16_t port() const { return port_; }

  private:
    std::function<void(Socket)> behaviour_;
    Socket fd_ = qs::test::kNoSocket;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};

// Encodes 7 bits per byte, lowest first, setting the high bit while more follow: 300 gives 0xAC
// 0x02, 0 gives a single 0x00, and 1048576 takes three bytes, 0x80 0x80 0x40.
std::string varint(std::uint32_t v) {
    std::string out;
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out += static_cast<char>(b);
    } while (v);
    return out;
}

// Reads the request, then answers `reply` (already framed) and keeps the connection open.
std::function<void(Socket)> answers(std::string reply, std::shared_ptr<std::string> seen = nullptr) {
    // Only the first recv is kept, at most 512 bytes; the 200 ms pause holds the connection open
    // so the client can read the reply before the socket is closed.
    return [reply, seen](Socket fd) {
        char buf[512];
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (seen && n > 0) *seen = std::string(buf, static_cast<std::size_t>(n));
        ::send(fd, reply.data(), static_cast<int>(reply.size()), qs::test::kSendFlags);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
}

// Frames the JSON as length, packet id, string length and string: the 25-byte
// {"players":{"online":12}} becomes 0x1B 0x00 0x19 followed by the JSON, since 1 + 1 + 25 = 27.
std::string status_packet(const std::string& json, int id = 0) {
    const std::string body = varint(static_cast<std::uint32_t>(id)) +
                             varint(static_cast<std::uint32_t>(json.size())) + json;
    return varint(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(DevPing, HostileServers) {
    using qs::dev::PingResult;
    // packet id + 3-byte length + JSON = exactly 1 048 576 bytes
    std::string exact = varint(0) + varint(static_cast<std::uint32_t>(1048576 - 4)) +
                        R"({"players":{"online":3},"x":")";
    // Pads with x's so that the packet id, the three-byte string length and the JSON fill exactly
    // 1048576 bytes, that is 1 + 3 + 1048572.
    exact += std::string(1048576 - exact.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), 1048576u);
    struct Case {
        const char* what;
        std::function<void(Socket)> behaviour;
        bool online;
        std::optional<std::int64_t> players;
    };
    // Boundaries covered: exactly 1 MiB passes and one byte more fails, a six-byte length fails, a
    // packet id other than 0 fails, and a negative or fractional count leaves the server online
    // with no players.
    const Case cases[] = {
        {"well-formed", answers(status_packet(R"({"players":{"online":12}})")), true, 12},
        {"no players", answers(status_packet(R"({"version":{}})")), true, std::nullopt},
        {"online -1", answers(status_packet(R"({"players":{"online":-1}})")), true, std::nullopt},
        {"online 2.5", answers(status_packet(R"({"players":{"online":2.5}})")), true, std::nullopt},
        {"exactly 1 MiB", answers(varint(1048576) + exact), true, 3},
        {"length 0", answers(varint(0)), false, std::nullopt},
        {"length 1 MiB + 1", answers(varint(1048577) + std::string(64, 'x')), false, std::nullopt},
        {"6-byte length", answers(std::string("\x80\x80\x80\x80\x80\x01", 6)), false, std::nullopt},
        {"packet id 1", answers(status_packet(R"({"players":{"online":1}})", 1)), false,
         std::nullopt},
        {"string beyond packet", answers(varint(3) + varint(0) + varint(90) + "{"), false,
         std::nullopt},
        {"invalid JSON", answers(status_packet(R"({"players":)")), false, std::nullopt},
        {"closes early", answers(varint(40) + "abc"), false, std::nullopt},
        {"closes at once", [](Socket) {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        RawServer server(c.behaviour);
        // The connection reaches the loopback server through the last two arguments; "jeu.test"
        // and 25565 are passed as the other pair.
        const PingResult r = qs::dev::ping("jeu.test", 25565, "127.0.0.1", server.port());
        EXPECT_EQ(r.online, c.online) << c.what;
        EXPECT_EQ(r.players, c.players) << c.what;
        EXPECT_EQ(r.ms.has_value(), c.online) << c.what;
    }
}

TEST(DevPing, SilentServersAreOffline) {
    std::atomic<bool> stop{false};
    // Accepts and never answers, polling stop so that the servers' destructors can join these
    // threads.
    auto silent = [&](Socket) {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    RawServer a(silent), b(silent), c(silent);
    auto& ex = qs::runtime::shared();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<qs::dev::PingResult>> pings;
    for (auto port : {a.port(), b.port(), c.port()}) {
        pings.push_back(
            ex.submit([port] { return qs::dev::ping("127.0.0.1", port, "127.0.0.1", port); }));
    }
    // Every ping must end offline on its own, since no server ever sends a byte.
    for (auto& p : pings) EXPECT_FALSE(p.get().online);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // This is set only after every ping has returned; until then the silent behaviours hold their
    // connections open, and the destructors wait on those threads.
    stop = true;
    // The duration is reported, not asserted (shared machines); the figure goes in the test log.
    RecordProperty("three_silent_servers_ms", static_cast<int>(took.count()));
    std::printf("three silent servers pinged at once: %lld ms\n",
                static_cast<long long>(took.count()));
}

// Two team instances may name one server: each gets its own connection and its own answer.
TEST(DevPing, OneServerNamedTwiceIsPingedTwice) {
    std::atomic<int> connections{0};
    const auto reply = answers(status_packet(R"({"players":{"online":4}})"));
    RawServer server([&](Socket fd) {
        ++connections;
        reply(fd);
    });
    auto& ex = qs::runtime::shared();
    // Both futures are waited on below, before server goes out of scope, so capturing server by
    // reference is sound.
    auto first = ex.submit([&] { return qs::dev::ping("127.0.0.1", server.port()); });
    auto second = ex.submit([&] { return qs::dev::ping("127.0.0.1", server.port()); });
    for (auto* f : {&first, &second}) {
        const auto r = f->get();
        EXPECT_TRUE(r.online);
        EXPECT_EQ(r.players, 4);
    }
    EXPECT_EQ(connections.load(), 2);
}

TEST(DevPing, AddressLiteralGoesUnchangedIntoTheHandshake) {
    // Shared so that the copy of the behaviour running on the connection thread can hand back the
    // bytes it read.
    auto seen = std::make_shared<std::string>();
    RawServer server(answers(status_packet(R"({"players":{"online":1}})"), seen));
    const auto r = qs::dev::ping("127.0.0.1", server.port());
    EXPECT_TRUE(r.online);
    // The captured request must equal the bytes the product builds for the same literal address
    // and port, so the address is sent exactly as written.
    EXPECT_EQ(*seen, qs::dev::status_request_bytes("127.0.0.1", server.port()));
}

}  // namespace
