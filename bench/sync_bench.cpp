// The pre-launch file check on an installed pack, against its floors on the same files:
//  - with records (the usual launch): against a plain stat walk of the same files;
//  - without records (first launch after a state loss, everything hashed): against sha1sum.
// QS_BENCH_PACK_MB (default 1024) sets the pack's total size; 600 entries either way.
// BM_FirstInstall: a first install of a pack, the cost of making its files durable.

#include <benchmark/benchmark.h>

#include <openssl/sha.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include <map>

#include "manifest/state.hpp"
#include "sync/sync.hpp"

namespace {

namespace fs = std::filesystem;

// The check pack: its root directory, a manifest whose "files" array lists every entry, the
// absolute paths in the same order, and their total size.
struct Pack {
    fs::path dir;
    qs::manifest::Manifest manifest = {{"files", qs::manifest::Manifest::array()}};
    std::vector<fs::path> files;
    std::uint64_t bytes = 0;
};

// Lowercase hex, two characters per byte.
std::string hex(const unsigned char* md, size_t n) {
    static const char* h = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += h[md[i] >> 4];
        s += h[md[i] & 15];
    }
    return s;
}

// Built once, on the first call. Seed 42 gives the same bytes on every run. The directory name
// includes the size setting, so packs of different sizes sit side by side and are reused across
// runs.
Pack& pack() {
    static Pack p = [] {
        Pack out;
        const char* mb_env = std::getenv("QS_BENCH_PACK_MB");
        out.dir = fs::temp_directory_path() / ("qs-sync-bench-" + std::string(mb_env ? mb_env : "1024"));
        
        // MiB are turned into bytes by << 20; the default 1024 gives 1073741824. A value with no
        // digits parses as 0.
        const std::uint64_t total = (mb_env ? std::strtoull(mb_env, nullptr, 10) : 1024) << 20;
        constexpr int kEntries = 600;
        std::mt19937_64 rng(42);
        std::string buf;
        for (int i = 0; i < kEntries; ++i) {
            // A few large mods and many small configs, like a real pack.
            const std::uint64_t size = i < 60 ? total * 9 / 10 / 60 : total / 10 / (kEntries - 60);
            // The first 300 entries, the 60 large ones and 240 small ones, go under mods/; the
            // rest are spread over 20 config subfolders by i % 20.
            const std::string rel = i < 300 ? "mods/mod-" + std::to_string(i) + ".jar"
                                            : "config/c" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".json";
            const fs::path path = out.dir / rel;
            buf.resize(size);
            // The generator's sequence runs on across files, so each file's bytes depend on every
            // size before it.
            for (size_t k = 0; k + 8 <= buf.size(); k += 8) {
                const auto v = rng();
                std::memcpy(&buf[k], &v, 8);
            }
            // The hash is computed on every run, even when the file already exists, because the
            // manifest needs it either way.
            unsigned char md[SHA_DIGEST_LENGTH];
            SHA1(reinterpret_cast<const unsigned char*>(buf.data()), buf.size(), md);
            // A file is written only when it is missing or has the wrong size; existing content is
            // not compared.
            if (!fs::exists(path) || fs::file_size(path) != size) {
                fs::create_directories(path.parent_path());
                std::ofstream(path, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(buf.size()));
            }
            out.manifest["files"].push_back({{"path", rel},
                                             {"url", "https://files.brambleton.example/" + rel},
                                             {"hash", hex(md, SHA_DIGEST_LENGTH)},
                                             {"size", size}});
            out.files.push_back(path);
            out.bytes += size;
        }
        return out;
    }();
    return p;
}

// A manifest fetch that returns the pack, a team fetch that always refuses, and a download that
// aborts if asked for anything. A check that decides to fetch therefore crashes the benchmark
// instead of timing a network call.
qs::sync::Services services() {
    return {[](const std::string&) -> std::expected<qs::manifest::Manifest, std::string> { return pack().manifest; },
            [](const std::string&, const std::string&)
                -> std::expected<qs::manifest::Manifest, qs::manifest::TeamFetchError> {
                return std::unexpected(qs::manifest::TeamFetchError{qs::manifest::TeamFetchError::Kind::Refuse, ""});
            },
            [](std::vector<qs::download::Item> items, const qs::download::Progress&) {
                if (!items.empty()) std::abort();  // the pack is complete: nothing may be fetched
                return qs::download::BatchResult{};
            }};
}

void run_sync() {
    qs::sync::Request req{qs::manifest::find_instance("summit"), pack().dir, false, {}, {}};
    auto r = qs::sync::synchronise(req, [](std::string_view, double) {}, services());
    // Any error aborts, so the benchmark never times a failed check.
    if (!r) std::abort();
}

// The untimed first run writes the records and builds the pack on first use; every timed iteration
// then finds the records.
void BM_CheckWithRecords(benchmark::State& state) {
    run_sync();  // leaves the records in place
    for (auto _ : state) run_sync();
    // The counter is fixed at 600 to match the entry count of pack().
    state.counters["files"] = 600;
}

// One stat per file with no hashing. The return value is ignored, and the sum goes through
// DoNotOptimize so the loop is kept.
void BM_StatWalkFloor(benchmark::State& state) {
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const auto& f : pack().files) {
            struct stat st {};
            ::stat(f.c_str(), &st);
            sum += static_cast<std::uint64_t>(st.st_size);
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_CheckWithoutRecords(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Removing this file in paused time means every timed check starts without the records.
        fs::remove(pack().dir / ".launcher-state.json");
        state.ResumeTiming();
        run_sync();
    }
    // Bytes hashed per iteration times the number of iterations gives the hashing throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pack().bytes));
}

void BM_Sha1sumPeer(benchmark::State& state) {
    // pack() is called here, before the loop, so the pack is built outside timed code. Only the
    // two folders the pack writes are hashed, and the output is discarded.
    const std::string cmd = "cd '" + pack().dir.string() + "' && find mods config -type f -print0 | xargs -0 sha1sum > /dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) std::abort();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pack().bytes));
}

// A first install: every file of a smaller pack (QS_BENCH_INSTALL_MB, default 64, 600 entries)
// is "downloaded" (written through a partial file and renamed, as the downloader does, from
// memory so that the network does not hide the disk's cost), then the state is written. This
// is what making the files durable before the state costs. With `fsync_each` every file is
// also synced before its rename, the alternative to one flush of the file system.
struct InstallPack {
    fs::path dir;
    qs::manifest::Manifest manifest = {{"files", qs::manifest::Manifest::array()}};
    // Each file's content, kept in memory and looked up by its manifest URL.
    std::map<std::string, std::string> bodies;  // url -> content
};

// Built once, with seed 7 and a default of 64 MiB. No file is written here: the fake download
// writes them. At 64 MiB the large entries are 1006632 bytes and the small ones 12427 bytes.
InstallPack& install_pack() {
    static InstallPack p = [] {
        InstallPack out;
        const char* mb_env = std::getenv("QS_BENCH_INSTALL_MB");
        const std::uint64_t total = (mb_env ? std::strtoull(mb_env, nullptr, 10) : 64) << 20;
        out.dir = fs::temp_directory_path() / "qs-sync-bench-install";
        constexpr int kEntries = 600;
        std::mt19937_64 rng(7);
        for (int i = 0; i < kEntries; ++i) {
            const std::uint64_t size = i < 60 ? total * 9 / 10 / 60 : total / 10 / (kEntries - 60);
            const std::string rel =
                i < 300 ? "mods/mod-" + std::to_string(i) + ".jar"
                        : "config/c" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".json";
            // A fresh zeroed buffer, so bytes past the last whole word stay zero: 12427 = 1553 × 8
            // + 3 leaves 3 zero bytes.
            std::string body(size, '\0');
            for (size_t k = 0; k + 8 <= body.size(); k += 8) {
                const auto v = rng();
                std::memcpy(&body[k], &v, 8);
            }
            unsigned char md[SHA_DIGEST_LENGTH];
            SHA1(reinterpret_cast<const unsigned char*>(body.data()), body.size(), md);
            const std::string url = "https://files.brambleton.example/" + rel;
            out.manifest["files"].push_back({{"path", rel},
                                             {"url", url},
                                             {"hash", hex(md, SHA_DIGEST_LENGTH)},
                                             {"size", size}});
            out.bodies[url] = std::move(body);
        }
        return out;
    }();
    return p;
}

// Same refusing team fetch as services(). The download writes each body from memory and reports
// the final paths as done; bodies.at throws for a URL the pack does not hold.
qs::sync::Services install_services(bool fsync_each) {
    return {[](const std::string&) -> std::expected<qs::manifest::Manifest, std::string> {
                return install_pack().manifest;
            },
            [](const std::string&, const std::string&)
                -> std::expected<qs::manifest::Manifest, qs::manifest::TeamFetchError> {
                return std::unexpected(
                    qs::manifest::TeamFetchError{qs::manifest::TeamFetchError::Kind::Refuse, ""});
            },
            [fsync_each](std::vector<qs::download::Item> items, const qs::download::Progress&) {
                qs::download::BatchResult r;
                for (const auto& it : items) {
                    const auto& body = install_pack().bodies.at(it.job.url);
                    fs::create_directories(it.job.dest.parent_path());
                    const std::string part = it.job.dest.string() + ".part";
                    std::FILE* f = std::fopen(part.c_str(), "wb");
                    if (f == nullptr) std::abort();
                    std::fwrite(body.data(), 1, body.size(), f);
                    // fflush hands the stdio buffer to the kernel; fsync syncs only what the
                    // kernel holds, so without the flush it would miss buffered bytes.
                    std::fflush(f);
                    if (fsync_each) ::fsync(fileno(f));
                    std::fclose(f);
                    // The rename comes after the close, so the destination name only ever points
                    // to a complete file.
                    fs::rename(part, it.job.dest);
                    r.done.push_back(it.job.dest);
                }
                return r;
            }};
}

void BM_FirstInstall(benchmark::State& state) {
    // Arg(0) runs without per-file syncs and Arg(1) runs with them.
    const bool fsync_each = state.range(0) != 0;
    const auto& pack = install_pack();
    for (auto _ : state) {
        state.PauseTiming();
        // The tree is removed, recreated and flushed in paused time, so earlier iterations leave
        // no pending writes in the timed part.
        fs::remove_all(pack.dir);
        fs::create_directories(pack.dir);
        ::sync();  // every iteration starts with nothing left to write
        state.ResumeTiming();
        qs::sync::Request req{qs::manifest::find_instance("summit"), pack.dir, false, {}, {}};
        auto r = qs::sync::synchronise(
            req, [](std::string_view, double) {}, install_services(fsync_each));
        // Aborts on an error or on any failed key, so only complete installs are timed.
        if (!r || !r->failed_keys.empty()) std::abort();
    }
    state.SetLabel(fsync_each ? "fsync par fichier" : "tel que livré");
}

// MinTime applies to the cheap checks; the hashing and install benchmarks use fixed iteration
// counts.
BENCHMARK(BM_CheckWithRecords)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StatWalkFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CheckWithoutRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sha1sumPeer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstInstall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
