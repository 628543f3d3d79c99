#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "http/devnet.hpp"
#include "http/http.hpp"
#include "support/fake_network.hpp"
#include "support/timing.hpp"

namespace {

using namespace std::chrono_literals;
using qs::http::Client;
using qs::http::Request;
using qs::test::FakeNetwork;
using qs::test::Reply;

constexpr const char* kFiles = "files.brambleton.example";

class HttpTest : public ::testing::Test {
  protected:
    void SetUp() override { net.reset(); }
    FakeNetwork& net = FakeNetwork::instance();
    static std::string url(const std::string& path) {
        return std::string("https://") + kFiles + path;
    }
};

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
    return s;
}

TEST_F(HttpTest, ReachesTheFakeNetworkOverTlsWithTheHostName) {
    ASSERT_TRUE(qs::http::devnet().has_value());
    net.route("POST", kFiles, "/echo", [](const qs::test::LoggedRequest& r) {
        return Reply::json(R"({"got":")" + r.body + "\"}");
    });
    Client client({});
    Request req{.method = "POST",
                .url = url("/echo?x=1&y=%C3%A9"),
                .headers = {{"Accept", "application/json"}, {"X-Test", "oui"}},
                .body = "bonjour"};
    const auto res = client.send(req);
    ASSERT_TRUE(res.has_value()) << res.error().text;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"got":"bonjour"})");
    EXPECT_EQ(res->header("content-type"), "application/json");
    EXPECT_EQ(res->content_length, 17u);
    EXPECT_EQ(res->final_url, url("/echo?x=1&y=%C3%A9"));

    const auto log = net.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].host, kFiles);
    EXPECT_EQ(log[0].path, "/echo");
    EXPECT_EQ(log[0].query, "x=1&y=%C3%A9");
    EXPECT_EQ(log[0].body, "bonjour");
    EXPECT_EQ(log[0].header("User-Agent"), "BrambletonLauncher");
    EXPECT_EQ(log[0].header("x-test"), "oui");
    EXPECT_FALSE(log[0].header("Expect").has_value());
}

TEST_F(HttpTest, StatusAndExtraHeadersComeBackAsSent) {
    Reply r = Reply::text("indisponible");
    r.status = 503;
    r.headers = {{"Retry-After", "7"}, {"X-Quillstone", "a b"}};
    net.route("GET", kFiles, "/busy", r);
    Client client({});
    const auto res = client.send({.url = url("/busy")});
    ASSERT_TRUE(res.has_value()) << res.error().text;
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(res->header("retry-after"), "7");
    EXPECT_EQ(res->header("X-QUILLSTONE"), "a b");
    EXPECT_EQ(res->body, "indisponible");
}

TEST_F(HttpTest, DelayBeyondTheTotalTimeOutFails) {
    Reply r = Reply::text("tard");
    r.delay = 120s;  // ended by the next test's reset
    net.route("GET", kFiles, "/slow", r);
    Client client({});
    const auto start = std::chrono::steady_clock::now();
    const auto res = client.send({.url = url("/slow"), .total_timeout = 500ms});
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(res.error().timed_out) << res.error().text;
    // Only a hang is caught here: the client gave up long before the server would have answered.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST_F(HttpTest, StallMidBodyTripsTheIdleReadTimeOut) {
    Reply r = Reply::text(pattern(100000));
    r.stall_at = 40000;
    r.stall = 120s;  // silent until the client leaves; ended by the next test's reset
    net.route("GET", kFiles, "/stall", r);
    net.route("GET", kFiles, "/warm", Reply::text("ok"));
    // Silence counts from the start of the request, so the idle limit also covers the process's
    // first load of the trusted authorities and the handshake. A first request without a limit
    // takes the one-time load; the limit leaves the handshake room on a loaded machine, and the
    // silence, which never ends by itself, is what trips it.
    ASSERT_TRUE(Client({}).send({.url = url("/warm")}).has_value());
    Client client({.idle_read_timeout = qs::test::slowed(5s)});
    std::size_t received = 0;
    const auto res = client.send({.url = url("/stall")}, {.body = [&](std::string_view p) {
                                     received += p.size();
                                     return true;
                                 }});
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(res.error().timed_out) << res.error().text;
    EXPECT_EQ(received, 40000u);
}

TEST_F(HttpTest, BodyShorterThanItsLengthIsPartial) {
    Reply r = Reply::text(pattern(50000));
    r.cut_at = 20000;
    net.route("GET", kFiles, "/short", r);
    Client client({});
    std::optional<std::uint64_t> announced;
    std::size_t received = 0;
    const auto res = client.send({.url = url("/short")}, {.head =
                                                              [&](const qs::http::Response& h) {
                                                                  announced = h.content_length;
                                                                  return true;
                                                              },
                                                          .body =
                                                              [&](std::string_view p) {
                                                                  received += p.size();
                                                                  return true;
                                                              }});
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(res.error().partial) << res.error().curl_code << " " << res.error().text;
    EXPECT_EQ(announced, 50000u);
    EXPECT_EQ(received, 20000u);
}

TEST_F(HttpTest, ConnectionResetIsATransportError) {
    if (!FakeNetwork::resets_connections()) GTEST_SKIP() << "sockets here cannot be reset (Wine)";
    Reply r = Reply::text(pattern(50000));
    r.reset_at = 10000;
    net.route("GET", kFiles, "/reset", r);
    Client client({});
    const auto res = client.send({.url = url("/reset")});
    ASSERT_FALSE(res.has_value());
    EXPECT_FALSE(res.error().partial);
    EXPECT_FALSE(res.error().timed_out);
    EXPECT_EQ(res.error().curl_code, 56) << res.error().text;  // CURLE_RECV_ERROR
    EXPECT_NE(res.error().text.find("reset"), std::string::npos) << res.error().text;
}

TEST_F(HttpTest, RedirectsFollowedOrHandedBack) {
    net.route("GET", kFiles, "/old", Reply::redirect("https://cdn.brambleton.example/new"));
    net.route("GET", "cdn.brambleton.example", "/new", Reply::text("nouveau"));
    net.route("GET", kFiles, "/away",
              Reply::redirect(std::string("https://") + qs::test::kForeignHost + "/x", 301));
    net.route("GET", qs::test::kForeignHost, "/x", Reply::text("ailleurs"));
    net.route("GET", kFiles, "/plain", Reply::redirect("http://cdn.brambleton.example/new"));

    Client follows({});
    auto res = follows.send({.url = url("/old")});
    ASSERT_TRUE(res.has_value()) << res.error().text;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "nouveau");
    EXPECT_EQ(res->final_url, "https://cdn.brambleton.example/new");
    EXPECT_FALSE(res->header("Location").has_value());  // headers of the last answer only

    res = follows.send({.url = url("/away")});
    ASSERT_TRUE(res.has_value()) << res.error().text;
    EXPECT_EQ(res->final_url, std::string("https://") + qs::test::kForeignHost + "/x");

    // A redirect to plain http is never followed.
    res = follows.send({.url = url("/plain")});
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(net.count("cdn.brambleton.example", "/new"), 1u);

    Client refuses({.follow_redirects = false});
    res = refuses.send({.url = url("/old")});
    ASSERT_TRUE(res.has_value()) << res.error().text;
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->header("location"), "https://cdn.brambleton.example/new");
    EXPECT_EQ(res->final_url, url("/old"));
    EXPECT_EQ(net.count("cdn.brambleton.example", "/new"), 1u);
}

TEST_F(HttpTest, PlainHttpAddressIsRefused) {
    Client client({});
    const auto res = client.send({.url = "http://files.brambleton.example/x"});
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().curl_code, 1) << res.error().text;  // CURLE_UNSUPPORTED_PROTOCOL
    EXPECT_TRUE(net.requests().empty());
}

// A peer whose certificate does not name the host asked for is refused before anything is sent,
// however the name misses: another domain, or one label too many for a wildcard.
TEST_F(HttpTest, PeerNotNamedInItsCertificateIsRefused) {
    net.route("GET", "*", "/x", Reply::text("ok"));
    Client client({});
    for (const char* host : {"unlisted.invalid", "a.b.brambleton.example"}) {
        const auto res = client.send({.url = std::string("https://") + host + "/x"});
        ASSERT_FALSE(res.has_value()) << host;
        EXPECT_EQ(res.error().curl_code, 60) << host << " " << res.error().text;
    }
    EXPECT_TRUE(net.requests().empty());
    // The same client still reaches a host its peer's certificate names.
    EXPECT_TRUE(client.send({.url = url("/x")}).has_value());
}

TEST_F(HttpTest, SlowDripArrivesWholeInManyPiecesWithoutLength) {
    const auto body = pattern(600);
    Reply r = Reply::text(body);
    r.drip = 20ms;
    r.drip_bytes = 100;
    r.no_length = true;
    net.route("GET", kFiles, "/drip", r);
    // The pieces come every 20 ms; the limit only has to outlast a handshake on a loaded machine.
    Client client({.idle_read_timeout = qs::test::slowed(10s)});
    std::string got;
    int pieces = 0;
    std::optional<std::uint64_t> announced = 0;
    const auto res = client.send({.url = url("/drip")}, {.head =
                                                             [&](const qs::http::Response& h) {
                                                                 announced = h.content_length;
                                                                 return true;
                                                             },
                                                         .body =
                                                             [&](std::string_view p) {
                                                                 got += p;
                                                                 ++pieces;
                                                                 return true;
                                                             }});
    ASSERT_TRUE(res.has_value()) << res.error().text;
    EXPECT_EQ(got, body);
    EXPECT_GE(pieces, 6);
    EXPECT_FALSE(announced.has_value());
}

TEST_F(HttpTest, SinkCanStopTheTransfer) {
    net.route("GET", kFiles, "/big", Reply::text(pattern(200000)));
    net.route("GET", kFiles, "/missing", Reply::status_only(404));
    Client client({});
    long seen_status = 0;
    auto res = client.send({.url = url("/missing")}, {.head = [&](const qs::http::Response& h) {
                               seen_status = h.status;
                               return false;
                           }});
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(res.error().aborted);
    EXPECT_EQ(seen_status, 404);

    res = client.send({.url = url("/big")}, {.body = [](std::string_view) { return false; }});
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(res.error().aborted);
}

// Bodies kept in memory stop at the client's limit (or the request's), whether the length is
// announced or not; the transfer ends there instead of reading the rest.
TEST_F(HttpTest, BodyKeptInMemoryStopsAtItsLimit) {
    Reply announced = Reply::text(pattern(5000));
    Reply chunked = announced;
    chunked.no_length = true;
    Reply stalled = Reply::text(pattern(400000));
    stalled.stall_at = 300000;  // the limit is reached long before this pause
    stalled.stall = 120s;        // ended by the next test's reset
    net.route("GET", kFiles, "/announced", announced);
    net.route("GET", kFiles, "/chunked", chunked);
    net.route("GET", kFiles, "/stalled", stalled);
    Client small({.max_body = 1000});
    for (const char* path : {"/announced", "/chunked"}) {
        const auto res = small.send({.url = url(path)});
        ASSERT_FALSE(res.has_value()) << path;
        EXPECT_TRUE(res.error().too_large) << path;
        EXPECT_EQ(res.error().status, 200) << path;
    }
    // A request may raise or lower the client's limit.
    EXPECT_TRUE(small.send({.url = url("/announced"), .max_body = 5000}).has_value());
    const auto start = std::chrono::steady_clock::now();
    const auto res = Client({}).send({.url = url("/stalled"), .max_body = 100000});
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(res.error().too_large);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // not held until the pause ends
    EXPECT_GE(qs::http::kDefaultMaxBody, std::size_t(16) << 20);
}

// Whatever a sink throws stops the transfer and comes out of send() once libcurl has returned;
// the client stays usable.
TEST_F(HttpTest, ExceptionInACallbackLeavesThroughSendNotThroughLibcurl) {
    net.route("GET", kFiles, "/big", Reply::text(pattern(200000)));
    Client client({});
    EXPECT_THROW(
        client.send({.url = url("/big")}, {.body = [](std::string_view) -> bool { throw 42; }}),
        int);
    EXPECT_THROW(client.send({.url = url("/big")}, {.head = [](const qs::http::Response&) -> bool {
                                 throw std::runtime_error("tête");
                             }}),
                 std::runtime_error);
    const auto res = client.send({.url = url("/big")});
    ASSERT_TRUE(res.has_value()) << res.error().text;
    EXPECT_EQ(res->body.size(), 200000u);
}

// A request that asks for it is never redirected where its predicate refuses: nothing at all
// reaches the other host, whatever the redirect's code; allowed redirects are still followed.
TEST_F(HttpTest, RedirectRefusedBeforeAnythingIsSentThere) {
    for (int code : {301, 302, 303, 307, 308}) {
        net.reset();
        net.route(
            "POST", kFiles, "/secret",
            Reply::redirect(std::string("https://") + qs::test::kForeignHost + "/take", code));
        net.route("POST", kFiles, "/moved", Reply::redirect("/secret2", code));
        for (const char* method : {"GET", "POST"}) {
            net.route(method, kFiles, "/secret2", Reply::text("ici"));
            net.route(method, qs::test::kForeignHost, "/take", Reply::text("merci"));
        }
        Client client({});
        std::vector<std::string> asked;
        const auto only_files = [&](std::string_view next) {
            asked.emplace_back(next);
            return next.starts_with(std::string("https://") + kFiles + "/");
        };
        auto res = client.send({.method = "POST",
                                .url = url("/secret"),
                                .body = "mot de passe",
                                .redirect_allowed = only_files});
        ASSERT_FALSE(res.has_value()) << code;
        EXPECT_TRUE(res.error().redirect_refused) << code;
        EXPECT_EQ(net.count(qs::test::kForeignHost, "/take"), 0u) << code;
        EXPECT_EQ(asked, std::vector<std::string>{std::string("https://") + qs::test::kForeignHost +
                                                  "/take"});
        // A relative Location is judged as the absolute address it leads to.
        res = client.send(
            {.method = "POST", .url = url("/moved"), .body = "x", .redirect_allowed = only_files});
        ASSERT_TRUE(res.has_value()) << res.error().text;
        EXPECT_EQ(res->body, "ici") << code;
        EXPECT_EQ(asked.back(), url("/secret2"));
    }
}

TEST_F(HttpTest, SequentialRequestsReuseOneConnection) {
    net.route("GET", kFiles, "/r", Reply::text("ok"));
    Client client({});
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(client.send({.url = url("/r")}).has_value());
    }
    const auto log = net.requests();
    std::set<int> ports;
    for (const auto& r : log) ports.insert(r.remote_port);
    EXPECT_EQ(ports.size(), 1u);
}

TEST_F(HttpTest, OneClientServesConcurrentCallers) {
    // The first answers are held until four callers are at the server at once, however long their
    // handshakes take; a client that served its callers one at a time would never get there, and
    // the hold ends after a minute so that it fails instead of hanging.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    bool opened = false;
    net.route("GET", kFiles, "/c", [&](const qs::test::LoggedRequest&) {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        cv.wait_for(lock, 60s, [&] { return opened || arrived >= 4; });
        opened = true;
        cv.notify_all();
        return Reply::text("ok");
    });
    Client client({});
    std::atomic<int> ok = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 3; ++j) {
                const auto res = client.send({.url = url("/c")});
                if (res && res->status == 200 && res->body == "ok") ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 24);
    EXPECT_GE(net.max_concurrent(), 4);
}

}  // namespace
