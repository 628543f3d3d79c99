// Built against a configuration header with local-network support switched off, as the release
// package is: the override variable must change nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "app_version.hpp"
#include "http/devnet.hpp"
#include "http/http.hpp"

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
