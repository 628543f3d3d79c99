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

    // Appends to what the file holds instead of starting it anew.
    void set_append(bool append) { append_ = append; }

    bool open(const std::filesystem::path& path, std::size_t buffer_size, EVP_MD_CTX* sha) {
        sha_ = sha;
        file_ = append_ ? platform::open_stdio_file(path, "ab") : platform::create_private_file(path);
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
        // On the disk before the rename names it (where the system does that file by file).
        if (ok && file_ != nullptr && !platform::flush_download(file_)) {
            error_ = "écriture sur le disque impossible";
            ok = false;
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
    bool busy_ = false, stopping_ = false, failed_ = false, append_ = false;
    std::string error_;
};

// What a large download keeps beside its partial file so that a later attempt, in this run or
// after the launcher was closed, asks only for the rest: the address, the response's validator
// (its ETag, else its Last-Modified) and the whole file's length. The bytes already received are
// the partial file's own length, so a process stopped mid-write resumes from what reached it.
struct ResumeState {
    std::string url;
    std::string validator_name;  // "ETag" or "Last-Modified"
    std::string validator;
    std::uint64_t length = 0;
};

constexpr std::string_view kResumeMagic = "quillstone-resume 1";

std::filesystem::path resume_path_of(const std::filesystem::path& part) {
    auto p = part;
    p += ".resume";
    return p;
}

std::optional<ResumeState> read_resume(const std::filesystem::path& path) {
    const auto text = platform::read_regular_file(path, 16 * 1024);
    if (!text) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text->size()) {
        const auto nl = text->find('\n', from);
        if (nl == std::string::npos) return std::nullopt;  // a file cut short is not used
        lines.push_back(text->substr(from, nl - from));
        from = nl + 1;
    }
    if (lines.size() != 5 || lines[0] != kResumeMagic) return std::nullopt;
    ResumeState st{.url = lines[1], .validator_name = lines[2], .validator = lines[3]};
    if (st.validator_name != "ETag" && st.validator_name != "Last-Modified") return std::nullopt;
    if (st.url.empty() || st.validator.empty() || lines[4].empty() || lines[4].size() > 19) {
        return std::nullopt;
    }
    for (const char c : lines[4]) {
        if (c < '0' || c > '9') return std::nullopt;
        st.length = st.length * 10 + std::uint64_t(c - '0');
    }
    return st;
}

bool write_resume(const std::filesystem::path& path, const ResumeState& st) {
    for (const auto* field : {&st.url, &st.validator}) {
        if (field->find_first_of("\r\n") != std::string::npos) return false;
    }
    const std::string text = std::string(kResumeMagic) + "\n" + st.url + "\n" + st.validator_name +
                             "\n" + st.validator + "\n" + std::to_string(st.length) + "\n";
    return platform::replace_file(path, text).has_value();
}

// The validator a range request can be made against: a strong ETag, else Last-Modified.
std::optional<std::pair<std::string, std::string>> validator_of(const http::Response& head) {
    if (auto etag = head.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/")) {
        return std::pair<std::string, std::string>{"ETag", *etag};
    }
    if (auto lm = head.header("Last-Modified"); lm && !lm->empty()) {
        return std::pair<std::string, std::string>{"Last-Modified", *lm};
    }
    return std::nullopt;
}

// "bytes <first>-<last>/<length>": the first byte and the whole length, when both are given.
std::optional<std::pair<std::uint64_t, std::uint64_t>> content_range(const std::string& value) {
    std::uint64_t first = 0, last = 0, length = 0;
    std::size_t i = 0;
    auto number = [&](std::uint64_t& out) {
        const std::size_t begin = i;
        out = 0;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9' && i - begin < 19) {
            out = out * 10 + std::uint64_t(value[i] - '0');
            ++i;
        }
        return i > begin;
    };
    if (!value.starts_with("bytes ")) return std::nullopt;
    i = 6;
    if (!number(first) || i >= value.size() || value[i++] != '-') return std::nullopt;
    if (!number(last) || i >= value.size() || value[i++] != '/') return std::nullopt;
    if (!number(length) || i != value.size() || last < first || last >= length) {
        return std::nullopt;
    }
    return std::pair{first, length};
}

// Feeds the first `n` bytes of a kept partial file to the digest; false when they cannot all be
// read.
bool hash_kept_bytes(const std::filesystem::path& part, std::uint64_t n, EVP_MD_CTX* sha) {
    std::FILE* f = platform::open_stdio_file(part, "rb");
    if (f == nullptr) return false;
    std::vector<char> buf(256 * 1024);
    std::uint64_t left = n;
    while (left > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(left, buf.size()));
        const std::size_t got = std::fread(buf.data(), 1, want, f);
        if (got == 0) break;
        EVP_DigestUpdate(sha, buf.data(), got);
        left -= got;
    }
    std::fclose(f);
    return left == 0;
}

struct AttemptResult {
    std::expected<void, std::string> outcome;
    std::uint64_t kept_growth = 0;  // bytes this attempt added to a kept partial file
    bool resumed_file_corrupt = false;  // a resumed file failed its checks and was deleted
};

AttemptResult attempt(const Job& job, http::Client& client) {
    AttemptResult out;
    std::error_code ec;
    const auto parent = job.dest.parent_path();
    if (!parent.empty()) {
        ec = platform::create_private_dirs(parent);
        if (ec) {
            out.outcome = std::unexpected(ec.message());
            return out;
        }
    }
    auto part = job.dest;
    part += ".part";
    const auto resume_file = resume_path_of(part);

    std::unique_ptr<EVP_MD_CTX, DigestDeleter> sha(EVP_MD_CTX_new());
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr) != 1) {
        out.outcome = std::unexpected("SHA-1 indisponible");
        return out;
    }

    // A partial file kept by an earlier attempt for this address, shorter than the whole file:
    // ask for the rest, provided the file has not changed since.
    std::optional<ResumeState> resume = read_resume(resume_file);
    std::uint64_t offset = 0;
    if (resume && resume->url == job.url) {
        const auto kept = std::filesystem::file_size(part, ec);
        if (!ec && kept > 0 && kept < resume->length && hash_kept_bytes(part, kept, sha.get())) {
            offset = kept;
        }
    }
    if (offset == 0) {
        resume.reset();
        std::filesystem::remove(resume_file, ec);
        EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr);
    }

    PartFile file;
    bool created = false;
    bool keep = offset > 0;  // a failed attempt leaves the partial file for the next one
    bool restart = false;  // the server's answer cannot continue the kept bytes
    std::optional<std::string> failure;  // set by the callbacks when they stop the transfer
    std::optional<std::uint64_t> announced;
    std::uint64_t count = 0;

    http::Request request{.url = job.url};
    if (offset > 0) {
        request.headers = {{"Range", "bytes=" + std::to_string(offset) + "-"},
                           {"If-Range", resume->validator}};
    }

    const http::Sink sink{
        .head =
            [&](const http::Response& head) {
                if (offset > 0 && head.status == 206) {
                    // Only the rest of the same file continues the kept bytes.
                    const auto range = content_range(head.header("Content-Range").value_or(""));
                    const auto validator = validator_of(head);
                    if (!range || range->first != offset || range->second != resume->length ||
                        !validator || validator->first != resume->validator_name ||
                        validator->second != resume->validator) {
                        restart = true;
                        return false;
                    }
                    announced = range->second;
                    count = offset;
                    file.set_append(true);
                } else if (offset > 0 && head.status == 416) {
                    restart = true;
                    return false;
                } else {
                    if (head.status < 200 || head.status > 299) {
                        failure = "Code HTTP " + std::to_string(head.status);
                        return false;
                    }
                    // The whole file again: what was kept is dropped.
                    if (offset > 0) {
                        EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr);
                        offset = 0;
                        resume.reset();
                    }
                    announced = head.content_length;
                    const std::uint64_t size = announced.value_or(job.size.value_or(0));
                    const auto validator = validator_of(head);
                    if (size >= kResumeFrom && announced && validator) {
                        resume = ResumeState{.url = job.url,
                                             .validator_name = validator->first,
                                             .validator = validator->second,
                                             .length = *announced};
                    }
                    std::filesystem::remove(resume_file, ec);
                }
                if (!file.open(part,
                               std::size_t(std::min<std::uint64_t>(
                                   kWriteBuffer, announced.value_or(kWriteBuffer))),
                               sha.get())) {
                    failure = file.error();
                    return false;
                }
                created = true;
                // Written before any byte, so that a launcher stopped mid-download finds it.
                if (offset == 0) keep = resume && write_resume(resume_file, *resume);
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

    const auto res = client.send(request, sink);

    auto drop = [&] {
        file.close();
        std::filesystem::remove(resume_file, ec);
        std::filesystem::remove(part, ec);  // a failure to delete is ignored
    };
    auto fail = [&](std::string text) {
        const bool kept = keep && (!created || file.finish());
        if (kept) {
            if (created) out.kept_growth = count - offset;
        } else {
            file.close();
            std::filesystem::remove(resume_file, ec);
            if (created || offset > 0) std::filesystem::remove(part, ec);
        }
        out.outcome = std::unexpected(std::move(text));
        return out;
    };
    if (restart) {
        // Another range, another version of the file, or none: start over from nothing. This
        // is not a failed attempt; the next one asks for the whole file.
        drop();
        out.resumed_file_corrupt = true;
        out.outcome = std::unexpected("Téléchargement incomplet");
        return out;
    }
    if (!res) {
        if (failure) return fail(*failure);
        if (res.error().partial) return fail("Téléchargement incomplet");
        return fail(res.error().text);
    }
    if (!file.finish()) {
        keep = false;
        return fail(file.error());
    }
    if (announced && *announced != count) return fail("Téléchargement incomplet");
    const bool resumed = offset > 0;
    auto corrupt = [&](std::string text) {
        drop();
        out.resumed_file_corrupt = resumed;
        out.outcome = std::unexpected(std::move(text));
        return out;
    };
    if (job.size && *job.size != count) {
        return corrupt("Taille inattendue (" + std::to_string(count) + " octets au lieu de " +
                       std::to_string(*job.size) + ")");
    }
    if (job.sha1) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(sha.get(), md, &len);
        if (lower_hex(md, len) != ascii_lower(*job.sha1)) {
            return corrupt("Fichier corrompu (sha1 différent)");
        }
    }
    std::filesystem::rename(part, job.dest, ec);
    if (ec) {
        out.outcome = std::unexpected(ec.message());  // the partial file stays for the next attempt
        return out;
    }
    std::filesystem::remove(resume_file, ec);
    out.outcome = {};
    return out;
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
    // Three attempts in a row that add nothing end the download; an attempt that added to a
    // kept partial file starts the count again, so a link that drops every half minute still
    // gets a large file through, up to the caller's overall number of attempts.
    int fruitless = 0;
    bool fresh_start_used = false;
    for (int total = 0; total < options.max_attempts;) {
        auto r = attempt(job, client);
        if (r.outcome) return {};
        last = std::move(r.outcome.error());
        if (r.resumed_file_corrupt && !fresh_start_used) {
            // What was kept did not continue into the expected file: once more from zero, at
            // once and uncounted.
            fresh_start_used = true;
            continue;
        }
        if (++total >= options.max_attempts) break;
        fruitless = r.kept_growth > 0 ? 0 : fruitless + 1;
        if (fruitless >= kAttempts) break;
        // A connection that dropped after bringing a good part of the file is asked again at
        // once; anything less waits as a failed attempt does.
        if (r.kept_growth >= kResumeFrom) continue;
        const std::size_t wait = std::size_t(std::max(fruitless, 1) - 1);
        std::this_thread::sleep_for(options.waits[std::min(wait, options.waits.size() - 1)]);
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
