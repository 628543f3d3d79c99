// Downloader throughput against a local HTTPS server, on the same files as two peer tools:
//   (a) 2 000 files of 4-64 KiB: our batch, `aria2c -j6`, `curl --parallel --parallel-max 6`;
//   (b) one 512 MiB file: our single download, `curl -o`.
// The server runs in a child process (this program with --serve) so that our figures for CPU
// time and peak memory are the client's alone. Peers are skipped when not installed.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/download.hpp"
#include "support/fake_network.hpp"
#include "support/recording_host.hpp"

// Declared here so posix_spawn and posix_spawnp can hand this process's environment to each child
// unchanged. The server child is spawned before QUILLSTONE_DEVNET is set, so only peer tools
// started after start_server see that variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Small files are served as /b/f0.dat through /b/f1999.dat; every batch benchmark fetches all of
// them.
constexpr int kSmallFiles = 2000;
// 512 << 20 = 536870912 bytes, which is exactly 512 MiB.
constexpr std::size_t kBigFile = std::size_t(512) << 20;

// A SplitMix64 step: it advances the state by a fixed odd constant, then mixes the bits. The same
// starting state always yields the same sequence, which lets the server and the client agree on
// bytes without sharing them.
std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Deterministic content: the server and the client make the same bytes from the same seed.
std::string make_content(std::uint64_t seed, std::size_t n) {
    // The string is filled one 64-bit value at a time in native byte order. The last chunk copies
    // only the bytes that remain: with n = 4100, the final step at i = 4096 copies 4 bytes.
    std::string s(n, '\0');
    std::uint64_t x = seed;
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = splitmix(x);
        std::memcpy(s.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    return s;
}

// The size is seeded with 1000 + i so that it is independent of the content seed i. The modulo
// gives 0 to 61440, so sizes run from 4096 to 65536 bytes inclusive.
std::size_t small_size(int i) {
    std::uint64_t x = 1000 + std::uint64_t(i);
    return 4096 + std::size_t(splitmix(x) % (60 * 1024 + 1));
}

// Returns the digest as lowercase hex, two characters per byte, which is 40 characters for SHA-1.
std::string sha1_hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

std::string small_name(int i) {
    return "f" + std::to_string(i) + ".dat";
}

// Entry point of the child process. It registers every body as a shared immutable string, then
// reports on standard output one "ready" line with four space-separated fields, in the order
// start_server parses them: devnet file, port, CA file and digest of the big file.
int serve() {
    auto& net = qs::test::FakeNetwork::instance();
    for (int i = 0; i < kSmallFiles; ++i) {
        qs::test::Reply r;
        r.shared_body = std::make_shared<const std::string>(make_content(i, small_size(i)));
        net.route("GET", "*", "/b/" + small_name(i), r);
    }
    qs::test::Reply big;
    big.shared_body = std::make_shared<const std::string>(make_content(7, kBigFile));
    net.route("GET", "*", "/big.bin", big);
    // The big file's digest is computed here, where its bytes already are, so that the client's
    // peak memory is the downloader's own.
    std::cout << "ready " << net.devnet_file().string() << " " << net.port() << " "
              << net.ca_file().string() << " " << sha1_hex(*big.shared_body) << std::endl;
    // Runs until the parent closes our standard input.
    char c;
    // read returns 0 once the parent's write end is closed, or -1 on error; either ends the loop
    // and therefore the server.
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

// The child's pid, the parent's write end of the child's standard input, and the values parsed
// from the child's ready line.
struct Server {
    pid_t pid = -1;
    int to_child = -1;
    int port = 0;
    std::string ca;
    std::string big_digest;
};

Server g_server;
fs::path g_work;

// Spawns this same binary through /proc/self/exe with --serve. The child's stdin is the read end
// of in_pipe and its stdout is the write end of out_pipe. The child closes its copy of in_pipe[1];
// if it kept that copy, its own read could never see end of file.
bool start_server(const char* self) {
    int in_pipe[2], out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
    posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--serve"), nullptr};
    const int rc = posix_spawn(&g_server.pid, "/proc/self/exe", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // The parent has already closed the child's pipe ends, so only its own ends remain open from
    // here on.
    if (rc != 0) return false;
    // Closing this descriptor later is the only stop signal the server gets.
    g_server.to_child = in_pipe[1];
    // The ready line is read byte by byte up to the first newline. If the child exits first, the
    // line is left incomplete and sscanf below fails.
    std::string line;
    char c;
    while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out_pipe[0]);
    // The widths 4095 and 63 leave room for the terminating NUL; a SHA-1 hex digest needs 40 of
    // the 63.
    char devnet[4096], ca[4096], digest[64];
    if (std::sscanf(line.c_str(), "ready %4095s %d %4095s %63s", devnet, &g_server.port, ca,
                    digest) != 4) {
        return false;
    }
    // After these two fields are stored, the devnet file path is exported as QUILLSTONE_DEVNET.
    // From then on it is in this process's environment and in that of every child spawned
    // afterwards.
    g_server.ca = ca;
    g_server.big_digest = digest;
    ::setenv("QUILLSTONE_DEVNET", devnet, 1);
    return true;
}

// The order matters. Closing stdin first lets the server's read loop end; calling waitpid before
// the close would wait forever.
void stop_server() {
    if (g_server.to_child >= 0) ::close(g_server.to_child);
    if (g_server.pid > 0) ::waitpid(g_server.pid, nullptr, 0);
}

// User plus system CPU seconds: for this process, and for children that have ended and been
// reaped.
struct Usage {
    double cpu_self, cpu_children;
};

// RUSAGE_CHILDREN counts only children that have been waited for. run waits for each peer before
// timed reads the usage again, so the peer's CPU is included. The server is reaped only in
// stop_server, so its CPU never enters any figure.
Usage usage() {
    rusage self{}, kids{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &kids);
    auto secs = [](const rusage& u) {
        // Seconds and microseconds are summed separately. For example, user 1 s 700000 µs plus
        // system 0 s 600000 µs gives 1 + 1.3 = 2.3 s.
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    return {secs(self), secs(kids)};
}

// ru_maxrss is the peak for the whole life of the process and never decreases; dividing Linux's
// kilobytes by 1024 gives MiB.
double peak_rss_mib() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    return double(self.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The shell's command -v finds the tool on PATH. system returns 0 only when that shell exits with
// status 0.
bool on_path(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// posix_spawnp searches PATH for args[0]. The function returns the child's exit code, or -1 when
// the spawn fails or the child ends on a signal. The const_cast is needed only because the spawn
// API takes char* arguments.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bytes one batch iteration moves: the sum of all 2000 sizes, about 66 MiB.
std::uint64_t small_total() {
    std::uint64_t total = 0;
    for (int i = 0; i < kSmallFiles; ++i) total += small_size(i);
    return total;
}

// Each iteration writes into an empty directory, so no tool can find a file already present and
// skip it.
fs::path fresh_out(const char* name) {
    const auto out = g_work / name;
    fs::remove_all(out);
    fs::create_directories(out);
    return out;
}

// The digests are computed once, on the first call, which runs inside paused time. Each item
// carries the expected SHA-1, URL, destination and size, and uses the file name as both its key
// and its label.
std::vector<qs::download::Item> small_items(const fs::path& out) {
    static const std::vector<std::string> digests = [] {
        std::vector<std::string> d;
        for (int i = 0; i < kSmallFiles; ++i) d.push_back(sha1_hex(make_content(i, small_size(i))));
        return d;
    }();
    std::vector<qs::download::Item> items;
    for (int i = 0; i < kSmallFiles; ++i) {
        items.push_back({.job = {.sha1 = digests[std::size_t(i)],
                                 .url = "https://files.brambleton.example/b/" + small_name(i),
                                 .dest = out / small_name(i),
                                 .size = small_size(i)},
                         .key = small_name(i),
                         .label = small_name(i)});
    }
    return items;
}

// Throughput in MiB/s, CPU seconds summed over iterations, and whether every iteration succeeded.
struct Figure {
    double mib_per_s = 0, cpu_s = 0;
    bool ok = false;
};
// Keyed by the names passed to report, which print_comparison looks up.
std::map<std::string, Figure> g_figures;
// Written only by BM_Small_Ours.
double g_peak_batch_mib = 0;

using Clock = std::chrono::steady_clock;

// Records one benchmark's figures for the closing comparison.
void report(benchmark::State& state, const std::string& name, std::uint64_t bytes_each,
            double wall_s, double cpu, bool ok) {
    // Bytes for all iterations together. For example, 3 iterations of 66 MiB in 4 s of wall time
    // give 49.5 MiB/s.
    const double bytes = double(bytes_each) * double(state.iterations());
    state.SetBytesProcessed(std::int64_t(bytes));
    state.counters["cpu_s"] = cpu;
    // A failed benchmark is still recorded, with ok false, so that print_comparison prints "not
    // measured" for it.
    if (!ok) state.SkipWithError("transfer failed");
    // The wall > 0 test keeps a zero wall time from dividing by zero; the figure is then 0.
    g_figures[name] = {wall_s > 0 ? bytes / double(1 << 20) / wall_s : 0, cpu, ok};
}

// Runs one timed transfer and adds its wall and CPU time.
template <class F>
bool timed(double& wall, double& cpu, bool children, F&& body) {
    // The CPU time comes from this process when the transfer runs in-process, and from reaped
    // children when it runs a peer tool. Only the body is inside the wall-time window.
    const auto before = usage();
    const auto t0 = Clock::now();
    const bool ok = body();
    wall += std::chrono::duration<double>(Clock::now() - t0).count();
    const auto after = usage();
    cpu += children ? after.cpu_children - before.cpu_children : after.cpu_self - before.cpu_self;
    return ok;
}

// Clearing the directory and building the items are done in paused time. Success needs no failed
// item and exactly 2000 done items.
void BM_Small_Ours(benchmark::State& state) {
    bool ok = true;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto out = fresh_out("ours-small");
        auto items = small_items(out);
        state.ResumeTiming();
        // timed is written before && so that it still runs in every iteration after an earlier
        // failure; ok then keeps any earlier false.
        ok = timed(wall, cpu, false,
                   [&] {
                       const auto r = qs::download::download_batch(std::move(items),
                                                                   [](std::string_view, double) {});
                       return r.failed.empty() && r.done.size() == std::size_t(kSmallFiles);
                   }) &&
             ok;
    }
    // Read right after the first registered benchmark, before the big file can raise the lifetime
    // peak.
    g_peak_batch_mib = peak_rss_mib();
    state.counters["peak_rss_MiB"] = g_peak_batch_mib;
    report(state, "small_ours", small_total(), wall, cpu, ok);
}

// The input list gives each URL followed by an indented out= line naming the file. The options
// disable preallocation and automatic renaming and allow overwriting, so files land under the
// names given.
void BM_Small_Aria2(benchmark::State& state) {
    // SkipWithError returns void, so returning its result ends the benchmark before the timed
    // loop.
    if (!on_path("aria2c")) return state.SkipWithError("aria2c not installed");
    bool ok = true;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto out = fresh_out("aria2-small");
        // The list is rewritten in paused time on every iteration.
        const auto list = g_work / "aria2.txt";
        {
            std::ofstream f(list);
            for (int i = 0; i < kSmallFiles; ++i) {
                f << "https://127.0.0.1:" << g_server.port << "/b/" << small_name(i)
                  << "\n  out=" << small_name(i) << "\n";
            }
        }
        state.ResumeTiming();
        ok = timed(wall, cpu, true,
                   [&] {
                       // aria2c exits with 0 only when every download has succeeded.
                       return run({"aria2c", "-q", "-j6", "-x1", "--ca-certificate=" + g_server.ca,
                                   "--file-allocation=none", "--allow-overwrite=true",
                                   "--auto-file-renaming=false", "--console-log-level=error", "-d",
                                   out.string(), "-i", list.string()}) == 0;
                   }) &&
             ok;
    }
    report(state, "small_aria2", small_total(), wall, cpu, ok);
}

// The config pairs each url line with its output path. With -f, an HTTP error gives a non-zero
// exit, and --parallel-max 6 matches aria2c's six concurrent downloads.
void BM_Small_CurlParallel(benchmark::State& state) {
    if (!on_path("curl")) return state.SkipWithError("curl not installed");
    bool ok = true;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto out = fresh_out("curl-small");
        const auto config = g_work / "curl.cfg";
        {
            std::ofstream f(config);
            for (int i = 0; i < kSmallFiles; ++i) {
                f << "url = \"https://127.0.0.1:" << g_server.port << "/b/" << small_name(i)
                  << "\"\noutput = \"" << (out / small_name(i)).string() << "\"\n";
            }
        }
        state.ResumeTiming();
        ok = timed(wall, cpu, true,
                   [&] {
                       return run({"curl", "-s", "--no-progress-meter", "-f", "--parallel",
                                   "--parallel-max", "6", "--cacert", g_server.ca, "-K",
                                   config.string()}) == 0;
                   }) &&
             ok;
    }
    report(state, "small_curl", small_total(), wall, cpu, ok);
}

// The digest reported by the server is copied before the loop. Success is the download's result
// holding a value.
void BM_Big_Ours(benchmark::State& state) {
    const std::string digest = g_server.big_digest;
    bool ok = true;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto out = fresh_out("ours-big");
        state.ResumeTiming();
        ok = timed(wall, cpu, false,
                   [&] {
                       return qs::download::download(
                                  {.sha1 = digest,
                                   .url = "https://files.brambleton.example/big.bin",
                                   .dest = out / "big.bin",
                                   .size = kBigFile})
                           .has_value();
                   }) &&
             ok;
    }
    // This is the lifetime peak, so it also covers the batch run earlier.
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    report(state, "big_ours", kBigFile, wall, cpu, ok);
}

// A single curl process writing one file.
void BM_Big_Curl(benchmark::State& state) {
    if (!on_path("curl")) return state.SkipWithError("curl not installed");
    bool ok = true;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto out = fresh_out("curl-big");
        state.ResumeTiming();
        ok = timed(wall, cpu, true,
                   [&] {
                       return run({"curl", "-s", "-f", "--cacert", g_server.ca, "-o",
                                   (out / "big.bin").string(),
                                   "https://127.0.0.1:" + std::to_string(g_server.port) +
                                       "/big.bin"}) == 0;
                   }) &&
             ok;
    }
    report(state, "big_curl", kBigFile, wall, cpu, ok);
}

// A ratio above 1 means ours is faster; for example, 120 against 100 MiB/s prints 1.20. A pair is
// printed as "not measured" when either side is missing or failed.
void print_comparison() {
    auto line = [](const char* what, const char* ours, const char* peer) {
        const auto o = g_figures.find(ours), p = g_figures.find(peer);
        if (o == g_figures.end() || p == g_figures.end() || !o->second.ok || !p->second.ok) {
            std::printf("%-34s not measured\n", what);
            return;
        }
        std::printf(
            "%-34s ours %8.1f MiB/s (cpu %6.2f s)  peer %8.1f MiB/s (cpu %6.2f s)  "
            "ours/peer %.2f\n",
            what, o->second.mib_per_s, o->second.cpu_s, p->second.mib_per_s, p->second.cpu_s,
            o->second.mib_per_s / p->second.mib_per_s);
    };
    std::printf("\n");
    line("(a) 2000 files vs aria2c -j6", "small_ours", "small_aria2");
    line("(a) 2000 files vs curl --parallel 6", "small_ours", "small_curl");
    line("(b) 512 MiB vs curl -o", "big_ours", "big_curl");
    // This is a whole-process figure, so it includes the benchmark library and the digests kept by
    // small_items.
    std::printf("peak memory after our batch: %.1f MiB (whole process)\n", g_peak_batch_mib);
}

// Our batch first, so its peak memory is read before the big file runs.
BENCHMARK(BM_Small_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Iteration counts are fixed so that every tool runs the same number of transfers; UseRealTime
// reports wall time.
BENCHMARK(BM_Small_Aria2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Small_CurlParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// The big-file runs do two iterations of 512 MiB each.
BENCHMARK(BM_Big_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Big_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

// The --serve check comes first, so the child never runs benchmarks or spawns a server of its own.
// SIGPIPE is then ignored, so a write to a closed pipe or socket returns an error instead of
// killing the process.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--serve") return serve();
    ::signal(SIGPIPE, SIG_IGN);
    // The work directory holds every output folder and tool list, and is removed at the end.
    g_work = qs::test::temp_dir("download-bench");
    if (!start_server(argv[0])) {
        std::fprintf(stderr, "download_bench: the local server did not start\n");
        return 1;
    }
    // The benchmark flags are parsed only after the server is up; start_server reads nothing from
    // argv beyond argv[0].
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    print_comparison();
    benchmark::Shutdown();
    // The server is stopped before the work directory is removed.
    stop_server();
    fs::remove_all(g_work);
    return 0;
}
