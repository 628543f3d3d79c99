#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>

#include "commands/progress.hpp"
#include "download/download.hpp"
#include "http/http.hpp"
#include "support/fake_network.hpp"
#include "support/files.hpp"
#include "support/recording_host.hpp"
#include "support/timing.hpp"

namespace {

using namespace std::chrono_literals;
using qs::download::Item;
using qs::download::Job;
using qs::test::FakeNetwork;
using qs::test::Reply;
namespace fs = std::filesystem;

constexpr const char* kFiles = "files.brambleton.example";

std::string url(const std::string& path) {
    return std::string("https://") + kFiles + path;
}

std::string content(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char(seed + (i * 7 + i / 251) % 61);
    return s;
}

using qs::test::sha1_hex;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        net.reset();
        dir = qs::test::temp_dir("download");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Product client, no waits between attempts, unless a test needs the real ones.
    qs::download::Options quick() {
        qs::download::Options o;
        o.waits = {0ms, 0ms};
        return o;
    }

    FakeNetwork& net = FakeNetwork::instance();
    fs::path dir;
};

TEST_F(DownloadTest, VerifiedFileLandsInNestedFoldersWithByteProgress) {
    const auto body = content(3 * 1024 * 1024 + 17, 'a');  // more than one write buffer
    net.route("GET", kFiles, "/f/big.jar", Reply::text(body, "application/java-archive"));
    std::vector<std::tuple<std::uint64_t, bool, std::uint64_t>> calls;
    Job job{.sha1 = upper(sha1_hex(body)),
            .url = url("/f/big.jar"),
            .dest = dir / "mods" / "deep" / "er" / "big.jar",
            .size = body.size(),
            .on_bytes = [&](std::uint64_t n, bool known, std::uint64_t total) {
                calls.emplace_back(n, known, total);
            }};
    const auto r = qs::download::download(job, quick());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(slurp(job.dest), body);
    EXPECT_FALSE(fs::exists(dir / "mods" / "deep" / "er" / "big.jar.part"));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(),
              std::make_tuple(std::uint64_t(body.size()), true, std::uint64_t(body.size())));
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
    EXPECT_EQ(net.requests().at(0).header("User-Agent"), "BrambletonLauncher");
}

TEST_F(DownloadTest, ShortBodyFailsEachAttemptWithTheRealWaits) {
    const auto body = content(100000, 'b');
    std::vector<std::chrono::steady_clock::time_point> times;
    std::mutex m;
    net.route("GET", kFiles, "/f/short.jar", [&](const qs::test::LoggedRequest&) {
        {
            std::lock_guard lock(m);
            times.push_back(std::chrono::steady_clock::now());
        }
        Reply r = Reply::text(body);
        r.cut_at = 30000;
        return r;
    });
    const Job job{.url = url("/f/short.jar"), .dest = dir / "short.jar"};
    const auto r = qs::download::download(job);  // product waits: 1 s then 2 s
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), url("/f/short.jar") + " : Téléchargement incomplet");
    ASSERT_EQ(times.size(), 3u);
    const auto wait1 = times[1] - times[0];
    const auto wait2 = times[2] - times[1];
    // The waits are at least the product's; what comes on top is the machine's (a new connection
    // and handshake per attempt), so the upper bounds only catch a wait far beyond them.
    EXPECT_GE(wait1, 1000ms);
    EXPECT_LT(wait1, 1000ms + 30s);
    EXPECT_GE(wait2, 2000ms);
    EXPECT_LT(wait2, 2000ms + 30s);
    EXPECT_FALSE(fs::exists(dir / "short.jar"));
    EXPECT_FALSE(fs::exists(dir / "short.jar.part"));
}

TEST_F(DownloadTest, EachCheckFailsWithItsText) {
    const auto body = content(5000, 'c');
    net.route("GET", kFiles, "/f/a.jar", Reply::text(body));
    net.route("GET", kFiles, "/f/missing.jar", Reply::text("absent", "text/plain"));
    Reply missing = Reply::text("absent");
    missing.status = 404;
    net.route("GET", kFiles, "/f/missing.jar", missing);
    Reply reset = Reply::text(body);
    reset.reset_at = 1000;
    net.route("GET", kFiles, "/f/reset.jar", reset);

    struct Case {
        Job job;
        std::string want;  // after "<url> : "
    };
    const std::string zeros(40, '0');
    const Case cases[] = {
        {{.url = url("/f/missing.jar"), .dest = dir / "m.jar"}, "Code HTTP 404"},
        {{.url = url("/f/a.jar"), .dest = dir / "s.jar", .size = 4999},
         "Taille inattendue (5000 octets au lieu de 4999)"},
        {{.sha1 = zeros, .url = url("/f/a.jar"), .dest = dir / "h.jar", .size = 5000},
         "Fichier corrompu (sha1 différent)"},
    };
    for (const auto& c : cases) {
        const auto r = qs::download::download(c.job, quick());
        ASSERT_FALSE(r.has_value()) << c.want;
        EXPECT_EQ(r.error(), c.job.url + " : " + c.want);
        EXPECT_FALSE(fs::exists(c.job.dest)) << c.want;
        auto part = c.job.dest;
        part += ".part";
        EXPECT_FALSE(fs::exists(part)) << c.want;
    }
    EXPECT_EQ(net.count(kFiles, "/f/missing.jar"), 3u);

    // A transport failure keeps curl's own text.
    const Job rj{.url = url("/f/reset.jar"), .dest = dir / "r.jar"};
    const auto r = qs::download::download(rj, quick());
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("reset"), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(dir / "r.jar.part"));
}

TEST_F(DownloadTest, FailureLeavesThePreviousFileAndLeftoverPartIsReplaced) {
    const auto body = content(2000, 'd');
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config" / "old.txt") << "ancien";
    std::ofstream(dir / "config" / "old.txt.part") << std::string(9000, 'x');  // a crashed run
    net.route("GET", kFiles, "/f/old.txt", Reply::text(body));

    Job bad{
        .sha1 = std::string(40, 'f'), .url = url("/f/old.txt"), .dest = dir / "config" / "old.txt"};
    ASSERT_FALSE(qs::download::download(bad, quick()).has_value());
    EXPECT_EQ(slurp(dir / "config" / "old.txt"), "ancien");

    std::ofstream(dir / "config" / "old.txt.part") << std::string(9000, 'x');
    Job good{.sha1 = sha1_hex(body), .url = url("/f/old.txt"), .dest = dir / "config" / "old.txt"};
    ASSERT_TRUE(qs::download::download(good, quick()).has_value());
    EXPECT_EQ(slurp(dir / "config" / "old.txt"), body);
}

TEST_F(DownloadTest, UnknownLengthIsAcceptedAtAnyLength) {
    const auto body = content(70000, 'e');
    Reply r = Reply::text(body);
    r.no_length = true;
    net.route("GET", kFiles, "/f/chunked.bin", r);
    bool known = true;
    const Job job{.url = url("/f/chunked.bin"),
                  .dest = dir / "chunked.bin",
                  .on_bytes = [&](std::uint64_t, bool k, std::uint64_t) { known = k; }};
    const auto res = qs::download::download(job, quick());
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_FALSE(known);
    EXPECT_EQ(slurp(dir / "chunked.bin"), body);
}

TEST_F(DownloadTest, StallLongerThanTheIdleTimeOutFails) {
    Reply r = Reply::text(content(50000, 'f'));
    r.stall_at = 20000;
    r.stall = 120s;  // silent until the client leaves; ended by the next test's reset
    net.route("GET", kFiles, "/f/stall.bin", r);
    net.route("GET", kFiles, "/f/warm", Reply::text("ok"));
    // The idle limit counts from the start of each request: a first request without it takes the
    // process's one-time load of the trusted authorities, and the limit leaves each attempt's
    // handshake room on a loaded machine.
    ASSERT_TRUE(qs::http::Client({}).send({.url = url("/f/warm")}).has_value());
    qs::http::Client shortened(
        {.connect_timeout = 15s, .idle_read_timeout = qs::test::slowed(3s)});
    auto opts = quick();
    opts.client = &shortened;
    const auto start = std::chrono::steady_clock::now();
    const auto res =
        qs::download::download({.url = url("/f/stall.bin"), .dest = dir / "s.bin"}, opts);
    ASSERT_FALSE(res.has_value());
    EXPECT_NE(res.error().find("timed out"), std::string::npos) << res.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100s);  // not held until a pause ends
    EXPECT_FALSE(fs::exists(dir / "s.bin.part"));
}

// Large files resume: each case serves a 3 MiB file through a connection that fails in its own
// way; every download must end with the verified file, the requests the case expects, and no
// partial file or resume note left behind.
TEST_F(DownloadTest, LargeFilesResumeWhereTheLastAttemptStopped) {
    const std::size_t size = 3 * 1024 * 1024;
    const auto v1 = content(size, 'a');
    const auto v2 = content(size, 'k');  // the file as published again between two attempts
    struct Case {
        const char* name;
        // Answers the n-th request (from 0); `range` is its Range header, empty when none.
        std::function<Reply(int n, const std::string& range)> serve;
        const std::string* expected;
        std::vector<std::string> ranges;  // the Range header of each request, in order
    };
    auto resumable = [](const std::string& body, const char* etag) {
        Reply r = Reply::text(body, "application/octet-stream");
        r.ranges = true;
        r.etag = etag;
        return r;
    };
    const std::vector<Case> cases = {
        {"a link that drops every 256 KiB",
         [&](int, const std::string&) {
             Reply r = resumable(v1, "\"v1\"");
             r.cut_every = 256 * 1024;
             return r;
         },
         &v1, {}},
        {"a server that ignores ranges: the whole file again",
         [&](int n, const std::string&) {
             Reply r = Reply::text(v1, "application/octet-stream");
             r.etag = "\"v1\"";
             if (n == 0) r.cut_at = size / 2;
             return r;
         },
         &v1, {"", "bytes=1572864-"}},
        {"the file changed between attempts: If-Range gets the new one whole",
         [&](int n, const std::string&) {
             Reply r = resumable(n == 0 ? v1 : v2, n == 0 ? "\"v1\"" : "\"v2\"");
             if (n == 0) r.cut_at = size / 2;
             return r;
         },
         &v2, {"", "bytes=1572864-"}},
        {"Last-Modified as the validator when there is no ETag",
         [&](int n, const std::string&) {
             Reply r = Reply::text(v1, "application/octet-stream");
             r.ranges = true;
             r.last_modified = "Mon, 14 Dec 2026 09:00:00 GMT";
             if (n == 0) r.cut_at = size / 2;
             return r;
         },
         &v1, {"", "bytes=1572864-"}},
        {"a range that starts elsewhere: over from nothing",
         [&](int n, const std::string& range) {
             Reply r = Reply::text(v1, "application/octet-stream");
             r.etag = "\"v1\"";
             if (n == 0) r.cut_at = size / 2;
             if (!range.empty()) {
                 r.status = 206;
                 r.headers = {{"Content-Range", "bytes 0-" + std::to_string(size - 1) + "/" +
                                                    std::to_string(size)}};
             }
             return r;
         },
         &v1, {"", "bytes=1572864-", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net.reset();
        const fs::path dest = dir / c.name / "runtime.zip";
        std::atomic<int> n = 0;
        net.route("GET", kFiles, "/f/runtime.zip", [&](const qs::test::LoggedRequest& req) {
            return c.serve(n++, req.header("Range").value_or(""));
        });
        const auto* expected = c.expected;
        const auto r = qs::download::download(
            {.sha1 = sha1_hex(*expected), .url = url("/f/runtime.zip"), .dest = dest}, quick());
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(slurp(dest) == *expected);
        EXPECT_FALSE(fs::exists(dest.string() + ".part"));
        EXPECT_FALSE(fs::exists(dest.string() + ".part.resume"));
        if (!c.ranges.empty()) {
            std::vector<std::string> asked;
            for (const auto& req : net.requests()) asked.push_back(req.header("Range").value_or(""));
            EXPECT_EQ(asked, c.ranges);
        }
    }
    // Dropped every 256 KiB, the file still comes through, with little sent twice.
    net.reset();
    net.route("GET", kFiles, "/f/cut.zip", [&](const qs::test::LoggedRequest&) {
        Reply r = resumable(v1, "\"v1\"");
        r.cut_every = 256 * 1024;
        return r;
    });
    std::vector<std::uint64_t> progress;
    const auto r = qs::download::download({.sha1 = sha1_hex(v1),
                                           .url = url("/f/cut.zip"),
                                           .dest = dir / "cut.zip",
                                           .on_bytes = [&](std::uint64_t got, bool, std::uint64_t) {
                                               progress.push_back(got);
                                           }},
                                          quick());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_LE(net.body_bytes_served(), size + size / 10);
    EXPECT_GE(net.requests().size(), 12u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));  // resumed from what was there
}

// What a failed attempt keeps survives the process: a later download, as after a restart of the
// launcher, resumes from the bytes on disk, even fewer than were received (a process killed
// before its last write); kept bytes damaged on disk fail the digest once, then the file comes
// whole from the start.
TEST_F(DownloadTest, KeptBytesResumeInALaterRunAndDamagedOnesStartOver) {
    const std::size_t size = 2 * 1024 * 1024;
    const auto body = content(size, 'r');
    std::atomic<int> n = 0;
    // The first answer is cut at 1 500 000 bytes, the next ones are whole.
    const auto serve = [&] {
        n = 0;
        net.route("GET", kFiles, "/f/java.tar.gz", [&](const qs::test::LoggedRequest&) {
            Reply r = Reply::text(body, "application/gzip");
            r.ranges = true;
            r.etag = "\"java-25\"";
            if (n++ == 0) r.cut_at = 1500000;
            return r;
        });
    };
    serve();
    const fs::path dest = dir / "java.tar.gz";
    const fs::path part = dest.string() + ".part";
    const Job job{.sha1 = sha1_hex(body), .url = url("/f/java.tar.gz"), .dest = dest};
    auto once = quick();
    once.max_attempts = 1;

    ASSERT_FALSE(qs::download::download(job, once).has_value());
    ASSERT_EQ(fs::file_size(part), 1500000u);
    fs::resize_file(part, 1000000);  // what reached the disk before the process was stopped
    ASSERT_TRUE(qs::download::download(job, quick()).has_value());
    EXPECT_TRUE(slurp(dest) == body);
    ASSERT_EQ(net.requests().size(), 2u);
    EXPECT_EQ(net.requests()[1].header("Range"), "bytes=1000000-");
    EXPECT_EQ(net.requests()[1].header("If-Range"), "\"java-25\"");

    // Damaged kept bytes.
    net.reset();
    fs::remove(dest);
    serve();
    ASSERT_FALSE(qs::download::download(job, once).has_value());
    {
        std::fstream f(part, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1000);
        f.put('\x7f');
    }
    ASSERT_TRUE(qs::download::download(job, once).has_value());  // the fresh start is not counted
    EXPECT_TRUE(slurp(dest) == body);
    ASSERT_EQ(net.requests().size(), 3u);
    EXPECT_EQ(net.requests()[1].header("Range"), "bytes=1500000-");
    EXPECT_FALSE(net.requests()[2].header("Range").has_value());

    // A small file keeps nothing: the next attempt starts over, as before.
    net.reset();
    const auto small = content(500000, 's');
    net.route("GET", kFiles, "/f/small.jar", [&](const qs::test::LoggedRequest&) {
        Reply r = Reply::text(small, "application/java-archive");
        r.ranges = true;
        r.etag = "\"s\"";
        r.cut_at = 100000;
        return r;
    });
    const Job small_job{.url = url("/f/small.jar"), .dest = dir / "small.jar"};
    ASSERT_FALSE(qs::download::download(small_job, quick()).has_value());
    EXPECT_FALSE(fs::exists(dir / "small.jar.part"));
    EXPECT_EQ(net.requests().size(), 3u);
    for (const auto& req : net.requests()) EXPECT_FALSE(req.header("Range").has_value());
}

// Attempts that add nothing end the download after three in a row, as before; attempts that add
// to the kept bytes do not count against those three.
TEST_F(DownloadTest, OnlyAttemptsThatAddNothingCountAgainstTheThree) {
    const std::size_t size = 1536 * 1024;
    const auto body = content(size, 'p');
    std::atomic<int> n = 0;
    // Five attempts that each bring 256 KiB, then the rest.
    net.route("GET", kFiles, "/f/mod.jar", [&](const qs::test::LoggedRequest&) {
        Reply r = Reply::text(body, "application/java-archive");
        r.ranges = true;
        r.etag = "\"m\"";
        if (n++ < 5) r.cut_every = 256 * 1024;
        return r;
    });
    EXPECT_TRUE(qs::download::download(
                    {.sha1 = sha1_hex(body), .url = url("/f/mod.jar"), .dest = dir / "mod.jar"},
                    quick())
                    .has_value());
    EXPECT_EQ(net.requests().size(), 6u);

    // After some progress, three failures in a row that bring nothing end it.
    net.reset();
    n = 0;
    net.route("GET", kFiles, "/f/gone.jar", [&](const qs::test::LoggedRequest&) {
        if (n++ == 0) {
            Reply r = Reply::text(body, "application/java-archive");
            r.ranges = true;
            r.etag = "\"g\"";
            r.cut_at = 300000;
            return r;
        }
        return Reply::status_only(503);
    });
    const auto r = qs::download::download(
        {.sha1 = sha1_hex(body), .url = url("/f/gone.jar"), .dest = dir / "gone.jar"}, quick());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), url("/f/gone.jar") + " : Code HTTP 503");
    EXPECT_EQ(net.requests().size(), 4u);
    // The kept bytes stay for a later try.
    EXPECT_EQ(fs::file_size(dir / "gone.jar.part"), 300000u);
}

// Holds answers until `together` requests are at the server at once, however long the workers'
// handshakes take; after a minute it opens anyway, so a batch that runs fewer fails instead of
// hanging.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    bool open = false;
};

// Batch of n files. The first dozen answers are held until `together` workers wait at the server,
// then a little longer, so the server sees every worker the batch starts (`together` 0: no hold).
std::vector<Item> batch_items(FakeNetwork& net, const fs::path& dir, int n, int together,
                              int failing_every = 0) {
    std::vector<Item> items;
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < n; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        const auto body = content(100 + std::size_t(i), char('a' + i % 20));
        Reply r = Reply::text(body);
        if (failing_every > 0 && i % failing_every == 0) r.status = 500;
        if (i < 12 && together > 0) {
            net.route("GET", kFiles, "/b/" + name, [gate, r, together](const qs::test::LoggedRequest&) {
                std::unique_lock lock(gate->m);
                ++gate->arrived;
                gate->cv.notify_all();
                gate->cv.wait_for(lock, 60s, [&] { return gate->open || gate->arrived >= together; });
                gate->open = true;
                gate->cv.notify_all();
                Reply held = r;
                held.delay = 400ms;  // room for a worker beyond `together` to show up too
                return held;
            });
        } else {
            net.route("GET", kFiles, "/b/" + name, r);
        }
        items.push_back({.job = {.sha1 = sha1_hex(body),
                                 .url = url("/b/" + name),
                                 .dest = dir / "b" / name,
                                 .size = body.size()},
                         .key = "b/" + name,
                         .label = name});
    }
    return items;
}

TEST_F(DownloadTest, BatchOfThreeRunsThreeAtOnce) {
    auto items = batch_items(net, dir, 3, /*together=*/3);
    std::vector<std::pair<std::string, double>> progress;
    std::mutex m;
    const auto result = qs::download::download_batch(
        std::move(items),
        [&](std::string_view text, double p) {
            std::lock_guard lock(m);
            progress.emplace_back(std::string(text), p);
        },
        quick());
    EXPECT_EQ(result.done.size(), 3u);
    EXPECT_TRUE(result.failed.empty());
    EXPECT_EQ(net.max_concurrent(), 3);
    ASSERT_EQ(progress.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(
            progress[i].first.starts_with("Téléchargement (" + std::to_string(i + 1) + "/3) : f"))
            << progress[i].first;
        EXPECT_DOUBLE_EQ(progress[i].second, double(i + 1) * 100.0 / 3.0);
    }
}

TEST_F(DownloadTest, BatchOfFiveHundredRunsSixAtOnceAndCountsFailures) {
    auto items = batch_items(net, dir, 500, /*together=*/6, /*failing_every=*/50);
    std::vector<double> percents;
    std::mutex m;
    const auto result = qs::download::download_batch(
        std::move(items),
        [&](std::string_view, double p) {
            std::lock_guard lock(m);
            percents.push_back(p);
        },
        quick());
    EXPECT_EQ(net.max_concurrent(), 6);
    EXPECT_EQ(result.done.size(), 490u);
    ASSERT_EQ(result.failed.size(), 10u);
    EXPECT_TRUE(result.failed[0].first.starts_with("b/f"));
    EXPECT_NE(result.failed[0].second.find(" : Code HTTP 500"), std::string::npos);
    ASSERT_EQ(percents.size(), 500u);
    for (std::size_t i = 0; i < percents.size(); ++i) {
        EXPECT_DOUBLE_EQ(percents[i], double(i + 1) * 100.0 / 500.0);
    }
    for (const auto& p : result.done) EXPECT_TRUE(fs::exists(p));
    EXPECT_EQ(qs::download::failure_summary(result)->rfind("10 fichier(s) n'ont pas pu être "
                                                           "téléchargés, par exemple : b/f",
                                                           0),
              0u);
}

TEST_F(DownloadTest, BatchReportsThroughTheProgressReporter) {
    auto items = batch_items(net, dir, 2, /*together=*/0);
    qs::test::RecordingHost host;
    qs::commands::ProgressReporter reporter(host);
    const auto result = qs::download::download_batch(std::move(items), reporter, quick());
    EXPECT_EQ(result.done.size(), 2u);
    const auto events = host.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "download-progress");
    EXPECT_EQ(events.back().second["percent"], 100.0);
    EXPECT_TRUE(qs::download::download_batch({}, reporter).done.empty());
}

}  // namespace

namespace {

TEST_F(DownloadTest, BatchItemsWithOneDestinationShareOneDownload) {
    // Two different bodies for one destination, slow enough to overlap: written into one
    // partial file at once, they could land a mix of both as a verified file.
    const auto a = content(256 * 1024, 'a');
    const auto b = content(256 * 1024, 'b');
    for (const auto& [path, body] : {std::pair{"/dup/a", a}, std::pair{"/dup/b", b}}) {
        Reply r = Reply::text(body);
        r.drip = 1ms;
        r.drip_bytes = 16 * 1024;
        net.route("GET", kFiles, path, r);
    }
    const auto dest = dir / "mods" / "same.jar";
    std::vector<Item> items{
        {.job = {.sha1 = sha1_hex(a), .url = url("/dup/a"), .dest = dest},
         .key = "k1",
         .label = "a"},
        {.job = {.sha1 = sha1_hex(b), .url = url("/dup/b"), .dest = dest},
         .key = "k2",
         .label = "b"},
        {.job = {.url = url("/dup/missing"), .dest = dir / "gone"}, .key = "k3", .label = "m"},
        {.job = {.url = url("/dup/missing"), .dest = dir / "gone"}, .key = "k4", .label = "m"},
    };
    std::vector<std::string> lines;
    std::mutex m;
    const auto result = qs::download::download_batch(
        std::move(items),
        [&](std::string_view text, double) {
            std::lock_guard lock(m);
            lines.emplace_back(text);
        },
        quick());
    EXPECT_EQ(net.count(kFiles, "/dup/a"), 1u);
    EXPECT_EQ(net.count(kFiles, "/dup/b"), 0u);
    EXPECT_EQ(result.done, std::vector<fs::path>{dest});
    EXPECT_EQ(slurp(dest), a);
    // Every item still ends in one list: the later one shares the first one's failure.
    ASSERT_EQ(result.failed.size(), 2u);
    EXPECT_EQ(result.failed[0].first, "k3");
    EXPECT_EQ(result.failed[1],
              (std::pair<std::string, std::string>{"k4", result.failed[0].second}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("Téléchargement (2/2) : ")) << lines[1];
}

}  // namespace
