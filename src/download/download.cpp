#include "download/download.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "commands/progress.hpp"
#include "http/http.hpp"
#include "journal/journal.hpp"
#include "platform/file.hpp"
#include "platform/stdio_file.hpp"
#include "runtime/executor.hpp"

namespace qs::download {

namespace {

using namespace std::chrono_literals;

constexpr int kAttempts = 3;

std::string errno_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

std::string lower_hex(const unsigned char* data, unsigned len) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0xf];
    }
    return out;
}

std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// One attempt's partial file and running digest. Received bytes fill a write buffer of at most
// 2 MiB; a full buffer is hashed and written by a helper thread while the next one fills, so
// hashing and disk writes overlap the network instead of adding to it. Bodies that fit in one
// buffer never start the thread.
class PartFile {
  public:
    ~PartFile() {
        stop_worker();
        close();
    }

    bool open(const std::filesystem::path& path, std::size_t buffer_size, EVP_MD_CTX* sha) {
        sha_ = sha;
        file_ = platform::create_private_file(path);
        if (file_ == nullptr) {
            error_ = errno_text(errno);
            return false;
        }
        std::setvbuf(file_, nullptr, _IONBF, 0);  // our own buffer is the only one
        capacity_ = std::max<std::size_t>(buffer_size, 1);
        current_.reserve(capacity_);
        return true;
    }

    bool write(std::string_view piece) {
        while (!piece.empty()) {
            const std::size_t n = std::min(piece.size(), capacity_ - current_.size());
            current_.insert(current_.end(), piece.begin(), piece.begin() + std::ptrdiff_t(n));
            piece.remove_prefix(n);
            if (current_.size() == capacity_ && !hand_over()) return false;
        }
        return true;
    }

    // Writes what is left, waits for the helper and closes; false with the error text when any
    // write failed.
    bool finish() {
        bool ok = true;
        if (worker_.joinable()) {
            ok = hand_over() && wait_idle();
            stop_worker();
        } else {
            ok = consume(current_);
        }
        if (file_ != nullptr && std::fclose(file_) != 0 && ok) {
            error_ = errno_text(errno);
            ok = false;
        }
        file_ = nullptr;
        return ok;
    }

    void close() {
        stop_worker();
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }

    const std::string& error() const { return error_; }

  private:
    // Hashes and writes one buffer, then empties it.
    bool consume(std::vector<char>& buf) {
        EVP_DigestUpdate(sha_, buf.data(), buf.size());
        const bool ok = buf.empty() || std::fwrite(buf.data(), 1, buf.size(), file_) == buf.size();
        const int err = errno;
        buf.clear();
        if (!ok) {
            std::lock_guard lock(mutex_);
            failed_ = true;
            error_ = errno_text(err);
        }
        return ok;
    }

    // Gives the full buffer to the helper once it is free, and takes the one it emptied.
    bool hand_over() {
        if (!worker_.joinable()) {
            spare_.reserve(capacity_);
            worker_ = std::thread([this] { work(); });
        }
        std::unique_lock lock(mutex_);
        idle_cv_.wait(lock, [&] { return !busy_; });
        if (failed_) return false;
        std::swap(current_, spare_);
        busy_ = true;
        work_cv_.notify_one();
        return true;
    }

    bool wait_idle() {
        std::unique_lock lock(mutex_);
        idle_cv_.wait(lock, [&] { return !busy_; });
        return !failed_;
    }

    void work() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                work_cv_.wait(lock, [&] { return busy_ || stopping_; });
                if (!busy_) return;
            }
            consume(spare_);  // owned by this thread while busy_
            std::lock_guard lock(mutex_);
            busy_ = false;
            idle_cv_.notify_all();
        }
    }

    void stop_worker() {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_cv_.notify_all();
        worker_.join();
    }

    std::FILE* file_ = nullptr;
    EVP_MD_CTX* sha_ = nullptr;
    std::size_t capacity_ = 1;
    std::vector<char> current_, spare_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable work_cv_, idle_cv_;
    bool busy_ = false, stopping_ = false, failed_ = false;
    std::string error_;
};

std::expected<void, std::string> attempt(const Job& job, http::Client& client) {
    std::error_code ec;
    const auto parent = job.dest.parent_path();
    if (!parent.empty()) {
        ec = platform::create_private_dirs(parent);
        if (ec) return std::unexpected(ec.message());
    }
    auto part = job.dest;
    part += ".part";

    std::unique_ptr<EVP_MD_CTX, DigestDeleter> sha(EVP_MD_CTX_new());
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr) != 1) {
        return std::unexpected("SHA-1 indisponible");
    }

    PartFile file;
    bool created = false;
    std::optional<std::string> failure;  // set by the callbacks when they stop the transfer
    std::optional<std::uint64_t> announced;
    std::uint64_t count = 0;

    const http::Sink sink{
        .head =
            [&](const http::Response& head) {
                if (head.status < 200 || head.status > 299) {
                    failure = "Code HTTP " + std::to_string(head.status);
                    return false;
                }
                announced = head.content_length;
                if (!file.open(part,
                               std::size_t(std::min<std::uint64_t>(
                                   kWriteBuffer, announced.value_or(kWriteBuffer))),
                               sha.get())) {
                    failure = file.error();
                    return false;
                }
                created = true;
                return true;
            },
        .body =
            [&](std::string_view piece) {
                if (!file.write(piece)) {
                    failure = file.error();
                    return false;
                }
                count += piece.size();
                if (job.on_bytes) job.on_bytes(count, announced.has_value(), announced.value_or(0));
                return true;
            },
    };

    const auto res = client.send({.url = job.url}, sink);

    auto fail = [&](std::string text) -> std::expected<void, std::string> {
        file.close();
        if (created) std::filesystem::remove(part, ec);  // a failure to delete is ignored
        return std::unexpected(std::move(text));
    };
    if (!res) {
        if (failure) return fail(*failure);
        if (res.error().partial) return fail("Téléchargement incomplet");
        return fail(res.error().text);
    }
    if (!file.finish()) return fail(file.error());
    if (announced && *announced != count) return fail("Téléchargement incomplet");
    if (job.size && *job.size != count) {
        return fail("Taille inattendue (" + std::to_string(count) + " octets au lieu de " +
                    std::to_string(*job.size) + ")");
    }
    if (job.sha1) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(sha.get(), md, &len);
        if (lower_hex(md, len) != ascii_lower(*job.sha1)) {
            return fail("Fichier corrompu (sha1 différent)");
        }
    }
    std::filesystem::rename(part, job.dest, ec);
    if (ec) return std::unexpected(ec.message());  // the partial file stays for the next attempt
    return {};
}

}  // namespace

http::Client& download_client() {
    static http::Client client(http::Settings{
        .connect_timeout = 15s,
        .idle_read_timeout = 30s,
    });
    return client;
}

std::expected<void, std::string> download(const Job& job, const Options& options) {
    http::Client& client = options.client != nullptr ? *options.client : download_client();
    std::string last;
    for (int i = 0; i < kAttempts; ++i) {
        if (i > 0) std::this_thread::sleep_for(options.waits[std::size_t(i - 1)]);
        auto r = attempt(job, client);
        if (r) return {};
        last = std::move(r.error());
    }
    return std::unexpected(job.url + " : " + last);
}

BatchResult download_batch(std::vector<Item> items, const Progress& progress,
                           const Options& options) {
    if (items.empty()) return {};
    // Two items with one destination would share one partial file, and one could rename the
    // other's half-written bytes into place as verified. The first item of a destination is
    // downloaded; the later ones share its outcome.
    std::map<std::filesystem::path, std::vector<std::string>> same_dest;  // dest -> later keys
    {
        std::set<std::filesystem::path> dests;
        std::vector<Item> unique;
        unique.reserve(items.size());
        for (auto& item : items) {
            if (dests.insert(item.job.dest).second) {
                unique.push_back(std::move(item));
            } else {
                same_dest[item.job.dest].push_back(std::move(item.key));
            }
        }
        items = std::move(unique);
    }
    struct Shared {
        std::deque<Item> queue;
        std::mutex queue_mutex;
        BatchResult result;
        std::vector<std::filesystem::path> failed_dests;  // beside result.failed, same order
        std::mutex done_mutex, failed_mutex;
        std::atomic<std::size_t> completed{0};
        std::mutex progress_mutex;
        std::mutex end_mutex;
        std::condition_variable end_cv;
        std::size_t running = 0;
    };
    auto shared = std::make_shared<Shared>();
    const std::size_t total = items.size();
    shared->queue.assign(std::make_move_iterator(items.begin()),
                         std::make_move_iterator(items.end()));

    auto worker = [shared, total, progress, options] {
        // However this worker ends, the caller stops waiting for it.
        struct Leaving {
            Shared& s;
            ~Leaving() {
                std::lock_guard lock(s.end_mutex);
                --s.running;
                s.end_cv.notify_all();
            }
        } leaving{*shared};
        try {
            for (;;) {
                std::optional<Item> item;
                {
                    std::lock_guard lock(shared->queue_mutex);
                    if (shared->queue.empty()) break;
                    item.emplace(std::move(shared->queue.front()));
                    shared->queue.pop_front();
                }
                // Whatever goes wrong, the item lands in one of the two lists: a file missing from
                // both would pass as downloaded.
                std::expected<void, std::string> r;
                try {
                    r = download(item->job, options);
                } catch (const std::exception& e) {
                    r = std::unexpected(item->job.url + " : erreur interne (" + e.what() + ")");
                } catch (...) {
                    r = std::unexpected(item->job.url + " : erreur interne");
                }
                if (r) {
                    std::lock_guard lock(shared->done_mutex);
                    shared->result.done.push_back(item->job.dest);
                } else {
                    std::lock_guard lock(shared->failed_mutex);
                    shared->result.failed.emplace_back(item->key, r.error());
                    shared->failed_dests.push_back(item->job.dest);
                }
                // Counting and reporting under one lock keeps the percentages reaching the
                // reporter in rising order.
                std::lock_guard progress_lock(shared->progress_mutex);
                const std::size_t n = ++shared->completed;
                if (progress) {
                    try {
                        progress("Téléchargement (" + std::to_string(n) + "/" +
                                     std::to_string(total) + ") : " + item->label,
                                 double(n) / double(total) * 100.0);
                    } catch (...) {
                        // A progress line that cannot be sent does not change the outcome.
                    }
                }
            }
        } catch (...) {
            // Bookkeeping failed (out of memory): this worker stops; the others go on.
            journal::log_panic("exception dans un téléchargement");
        }
    };

    runtime::Executor& exec = options.executor != nullptr ? *options.executor : runtime::shared();
    const std::size_t workers = std::min(total, kMaxWorkers);
    for (std::size_t i = 0; i < workers; ++i) {
        {
            std::lock_guard lock(shared->end_mutex);
            ++shared->running;
        }
        try {
            exec.spawn(worker);
        } catch (...) {
            std::lock_guard lock(shared->end_mutex);
            --shared->running;
        }
    }
    bool any_started;
    {
        std::lock_guard lock(shared->end_mutex);
        any_started = shared->running > 0;
    }
    if (!any_started) {
        // No worker could start: do the work here rather than lose it.
        std::lock_guard lock(shared->end_mutex);
        ++shared->running;
    }
    if (!any_started) worker();
    std::unique_lock lock(shared->end_mutex);
    shared->end_cv.wait(lock, [&] { return shared->running == 0; });
    // Items no worker got to (every worker stopped on an internal error) are failures, never
    // silently absent from both lists.
    for (const auto& left : shared->queue) {
        shared->result.failed.emplace_back(left.key, left.job.url + " : erreur interne");
        shared->failed_dests.push_back(left.job.dest);
    }
    BatchResult result = std::move(shared->result);
    const std::size_t first_failures = result.failed.size();
    for (std::size_t i = 0; i < first_failures && !same_dest.empty(); ++i) {
        if (const auto it = same_dest.find(shared->failed_dests[i]); it != same_dest.end()) {
            for (const auto& key : it->second) {
                result.failed.emplace_back(key, result.failed[i].second);
            }
        }
    }
    return result;
}

BatchResult download_batch(std::vector<Item> items, commands::ProgressReporter& reporter,
                           const Options& options) {
    return download_batch(
        std::move(items),
        [&reporter](std::string_view text, double percent) { reporter.report(text, percent); },
        options);
}

std::optional<std::string> failure_summary(const BatchResult& result) {
    if (result.failed.empty()) return std::nullopt;
    const auto& [key, text] = result.failed.front();
    return std::to_string(result.failed.size()) +
           " fichier(s) n'ont pas pu être téléchargés, par exemple : " + key + " (" + text + ")";
}

std::optional<std::string> file_digest(const std::filesystem::path& path, Digest digest) {
    std::FILE* f = platform::open_stdio_file(path, "rb");
    if (f == nullptr) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), digest == Digest::sha1 ? EVP_sha1() : EVP_sha256(), nullptr);
    std::vector<unsigned char> buf(64 * 1024);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        EVP_DigestUpdate(ctx.get(), buf.data(), n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return lower_hex(md, len);
}

}  // namespace qs::download
