// Built against a configuration header with local-network support switched off, as the release
// package is: the override variable must change nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <unistd.h>

#include "app_version.hpp"
#include "http/devnet.hpp"
#include "http/http.hpp"
#include "support/test_ca.hpp"

static_assert(QS_DEVNET_ENABLED == 0);

TEST(DevnetOff, OverrideVariableIsIgnored) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("qs-devnet-off-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file) << R"({"connect": "127.0.0.1:9", "ca": "/nonexistent.pem"})";
    ::setenv(qs::http::kDevnetVariable, file.c_str(), 1);

    // The same file is a valid override for a build that honours it.
    ASSERT_TRUE(qs::http::load_devnet(true, file.c_str()).has_value());
    EXPECT_FALSE(qs::http::devnet().has_value());

    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
    // The request goes to the real name, which does not resolve, instead of the loopback port.
    qs::http::Client client({.connect_timeout = std::chrono::seconds(5)});
    const auto res = client.send({.url = "https://files.brambleton.example/launcher/config.json"});
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().curl_code, 6) << res.error().text;  // CURLE_COULDNT_RESOLVE_HOST
    std::filesystem::remove(file);
}

// A peer whose certificate no trusted authority signed is refused before any request reaches it,
// by several callers at once: verifications that fail share the store of authorities with the
// rest, and its unknown issuer is looked up in the system's folder each time.
TEST(DevnetOff, PeerSignedByAnUnknownAuthorityIsRefused) {
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
    qs::test::TestCertificates certs;
    qs::test::make_certificates(certs, {"localhost"});
    httplib::SSLServer server(certs.server_cert, certs.server_key);
    std::atomic<int> served = 0;
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        ++served;
        res.set_content("ok", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread loop([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    qs::http::Client client({.connect_timeout = std::chrono::seconds(10)});
    std::atomic<int> refused = 0;
    std::vector<std::thread> callers;
    for (const char* host : {"localhost", "127.0.0.1", "localhost", "127.0.0.1"}) {
        callers.emplace_back([&, host] {
            const auto res = client.send(
                {.url = "https://" + std::string(host) + ":" + std::to_string(port) + "/"});
            // CURLE_PEER_FAILED_VERIFICATION
            if (!res.has_value() && res.error().curl_code == 60) ++refused;
        });
    }
    for (auto& c : callers) c.join();
    server.stop();
    loop.join();
    EXPECT_EQ(refused, 4);
    EXPECT_EQ(served, 0);
}
