/*
 * Serves a fake Discord local RPC endpoint for tests: a background thread accepts one client at a
 * time on a Unix socket or Windows named pipe, and handle() runs the handshake, ping/pong, READY
 * and SET_ACTIVITY exchange as the Mode chosen at construction dictates. Frames pass through
 * read_frame/write_frame over read_exact/write_raw, which wait in 50 ms slices so that stop_ (set
 * by the destructor) or released_ (set by release()) ends a blocked read. What a client sends is
 * recorded in vectors and counters guarded by mutex_, which the accessors copy out. A client
 * arriving during another's session is not served until handle() returns for the first.
 */
#include "support/fake_discord.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace qs::test {

// One client's connection: a socket here, a pipe instance on Windows.
struct FakeDiscord::Connection {
#ifdef _WIN32
    HANDLE pipe;
    const std::atomic<bool>* stop;  // the server's: a write waiting for room gives up
#else
    int fd;
#endif
};

namespace {

using Json = nlohmann::json;
using Connection = FakeDiscord::Connection;

// One decoded frame: op from the first four header bytes, payload the len bytes that follow.
struct Frame {
    std::uint32_t op;
    std::string payload;
};

#ifdef _WIN32
// Waits for an overlapped transfer, giving it up when the server stops or the connection is
// released.
bool finish(HANDLE pipe, OVERLAPPED& at, BOOL started, DWORD& done, const std::atomic<bool>& stop,
            const std::atomic<bool>* release) {
    // A transfer that finished at once leaves the event signalled, so the wait below returns
    // immediately; any failure other than pending is final.
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
    while (::WaitForSingleObject(at.hEvent, 50) == WAIT_TIMEOUT) {
        // On stop or release the I/O is cancelled and its completion awaited, so the kernel no
        // longer uses the OVERLAPPED on the caller's stack when this returns.
        if (stop || (release != nullptr && *release)) {
            ::CancelIoEx(pipe, &at);
            ::GetOverlappedResult(pipe, &at, &done, TRUE);
            return false;
        }
    }
    return ::GetOverlappedResult(pipe, &at, &done, TRUE);
}

bool transfer(HANDLE pipe, bool write, char* data, DWORD size, DWORD& done,
              const std::atomic<bool>& stop, const std::atomic<bool>* release) {
    OVERLAPPED at{};
    // A fresh manual-reset, unsignalled event per transfer; the byte count comes from
    // GetOverlappedResult, not from ReadFile/WriteFile.
    at.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (at.hEvent == nullptr) return false;
    const BOOL started = write ? ::WriteFile(pipe, data, size, nullptr, &at)
                               : ::ReadFile(pipe, data, size, nullptr, &at);
    const bool ok = finish(pipe, at, started, done, stop, release);
    ::CloseHandle(at.hEvent);
    return ok;
}
#endif

// Loops until exactly n bytes arrive; returns false on stop, release, error or end of stream,
// leaving out partly filled.
bool read_exact(Connection& c, char* out, std::size_t n, const std::atomic<bool>& stop,
                const std::atomic<bool>* release = nullptr) {
    while (n > 0) {
#ifdef _WIN32
        // Checked before each transfer, so a set flag wins even when data is already waiting.
        if (stop || (release != nullptr && *release)) return false;
        DWORD got = 0;
        if (!transfer(c.pipe, false, out, static_cast<DWORD>(n), got, stop, release) || got == 0) {
            return false;
        }
#else
        pollfd p{c.fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
        // Checked after each poll, so a flag is seen within about 50 ms; a timeout or interrupted
        // poll just retries.
        if (stop || (release != nullptr && *release)) return false;
        if (r <= 0) continue;
        const ssize_t got = ::recv(c.fd, out, n, 0);
        // Zero bytes means the peer closed.
        if (got <= 0) return false;
#endif
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Header is op then len, each little-endian: bytes 01 00 00 00 0A 00 00 00 give op 1, len 10.
std::optional<Frame> read_frame(Connection& fd, const std::atomic<bool>& stop) {
    unsigned char header[8];
    if (!read_exact(fd, reinterpret_cast<char*>(header), 8, stop)) return std::nullopt;
    // The top byte is widened to uint32 first, since shifting a promoted int left by 24 could
    // reach the sign bit.
    const std::uint32_t op =
        header[0] | header[1] << 8 | header[2] << 16 | std::uint32_t(header[3]) << 24;
    const std::uint32_t len =
        header[4] | header[5] << 8 | header[6] << 16 | std::uint32_t(header[7]) << 24;
    std::string payload(len, '\0');
    // A zero length skips the read and yields an empty payload.
    if (len > 0 && !read_exact(fd, payload.data(), len, stop)) return std::nullopt;
    return Frame{op, payload};
}

// Sends until every byte is out; on failure it stops without reporting, and the caller carries on.
void write_raw(Connection& c, std::string bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
#ifdef _WIN32
        DWORD n = 0;
        // Uses the server's stop flag so a write blocked on a client that never reads ends on
        // shutdown.
        if (!transfer(c.pipe, true, bytes.data() + off, static_cast<DWORD>(bytes.size() - off), n,
                      *c.stop, nullptr) ||
            n == 0) {
            return;
        }
#else
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(c.fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
#endif
        off += static_cast<std::size_t>(n);
    }
}

// For op 3 and {"ping":1} the payload dumps to 10 bytes, giving header 03 00 00 00 0A 00 00 00
// then the JSON text.
void write_frame(Connection& fd, std::uint32_t op, const Json& body) {
    const auto payload = body.dump();
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((op >> (8 * i)) & 0xFF);
    const auto len = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>((len >> (8 * i)) & 0xFF);
    write_raw(fd, out + payload);
}

// The file's bytes are sent unchanged by write_raw, so a fixture must already hold a complete
// framed message.
std::string fixture(const char* name) {
    std::ifstream in(std::string(QS_FIXTURES_DIR) + "/discord/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

#ifdef _WIN32
namespace {

// A new instance of the pipe, waiting for a client. Byte mode, as Discord's own pipe; the first
// instance fails when another server already has the name.
HANDLE pipe_instance(const std::filesystem::path& name, bool first) {
    // FILE_FLAG_OVERLAPPED is what lets finish() poll and cancel a pending connect, read or write.
    return ::CreateNamedPipeW(
        name.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

}  // namespace

FakeDiscord::FakeDiscord(std::filesystem::path pipe, Mode mode)
    : path_(std::move(pipe)), mode_(mode) {
    // Created before the thread starts, so serve() always finds a pending instance; failure throws
    // and no thread runs.
    pending_ = pipe_instance(path_, true);
    if (pending_ == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("fake Discord: cannot serve the pipe " + path_.string());
    }
    thread_ = std::thread([this] { serve(); });
}

// Setting stop_ ends serve() and any handle() within about one 50 ms wait, so join returns; the
// instance waiting for the next client is closed after.
FakeDiscord::~FakeDiscord() {
    stop_ = true;
    thread_.join();
    if (pending_ != INVALID_HANDLE_VALUE) ::CloseHandle(pending_);
}

void FakeDiscord::serve() {
    // The loop also ends if creating the next instance failed.
    while (!stop_ && pending_ != INVALID_HANDLE_VALUE) {
        const HANDLE pipe = pending_;
        OVERLAPPED at{};
        at.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD ignored = 0;
        const BOOL started = ::ConnectNamedPipe(pipe, &at);
        // ERROR_PIPE_CONNECTED means the client connected between creation and this call, which
        // counts as connected.
        const bool connected = started || ::GetLastError() == ERROR_PIPE_CONNECTED ||
                               finish(pipe, at, started, ignored, stop_, nullptr);
        ::CloseHandle(at.hEvent);
        if (!connected) {
            // A client that came and went before it was accepted: the instance is reused.
            ::DisconnectNamedPipe(pipe);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The next client finds a free instance at once, as in a listening socket's queue.
        pending_ = pipe_instance(path_, false);
        {
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        changed_.notify_all();
        Connection c{pipe, &stop_};
        handle(c);
        // Closing without disconnecting first leaves what was written readable by the client.
        ::CloseHandle(pipe);
        changed_.notify_all();
    }
}
#else
FakeDiscord::FakeDiscord(std::filesystem::path endpoint, Mode mode)
    : path_(std::move(endpoint)), mode_(mode) {
    // A stale socket file is removed first, since bind fails on an existing path.
    std::filesystem::create_directories(path_.parent_path());
    std::filesystem::remove(path_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied, so the zeroed last byte keeps the path
    // terminated; longer paths are truncated.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0) {
        throw std::runtime_error("fake Discord: cannot listen on " + path_.string());
    }
    thread_ = std::thread([this] { serve(); });
}

FakeDiscord::~FakeDiscord() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
    std::error_code ec;
    // error_code form, so a missing file cannot throw from the destructor.
    std::filesystem::remove(path_, ec);
}

void FakeDiscord::serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms poll lets stop_ be seen while no client is connecting.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        changed_.notify_all();
        Connection c{fd};
        handle(c);
        ::close(fd);
        changed_.notify_all();
    }
}
#endif

// The first frame must be op 0; anything else drops the connection without a reply or a record.
void FakeDiscord::handle(Connection& fd) {
    const auto hello = read_frame(fd, stop_);
    if (!hello || hello->op != 0) return;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the mode is applied, so unknown_app and silent handshakes are counted
        // too.
        handshakes_.push_back(Json::parse(hello->payload));
    }
    changed_.notify_all();
    switch (mode_) {
        case Mode::unknown_app:
            write_raw(fd, fixture("close-4000-invalid-client-id.frame.bin"));
            return;
        case Mode::silent: {
            char c;
            // released_ is never cleared, so after release() every later silent connection also
            // ends as soon as its read starts.
            read_exact(fd, &c, 1, stop_, &released_);  // holds the connection until released
            return;
        }
        default:
            break;
    }
    // A ping first: the client must answer it with the same payload.
    write_frame(fd, 3, Json{{"ping", 1}});
    const auto pong = read_frame(fd, stop_);
    // A missing, wrong-op or different pong ends the session before READY, leaving pongs_
    // unchanged.
    if (!pong || pong->op != 4 || Json::parse(pong->payload) != Json{{"ping", 1}}) return;
    {
        std::lock_guard lock(mutex_);
        ++pongs_;
    }
    write_frame(fd, 1,
                Json{{"cmd", "DISPATCH"},
                     {"evt", "READY"},
                     {"data", {{"v", 1}, {"user", {{"id", "1"}, {"username", "fake"}}}}}});
    for (;;) {
        const auto frame = read_frame(fd, stop_);
        if (!frame) return;
        // Op 2 is a close: it is counted and the session ends.
        if (frame->op == 2) {
            std::lock_guard lock(mutex_);
            ++closes_;
            return;
        }
        const auto body = Json::parse(frame->payload);
        // Commands other than SET_ACTIVITY get no reply.
        if (body.value("cmd", "") != "SET_ACTIVITY") continue;
        const auto activity = body["args"]["activity"];
        {
            std::lock_guard lock(mutex_);
            activities_.push_back(activity);
            // pid is recorded as 0 when absent, keeping pids_ aligned with activities_.
            pids_.push_back(body["args"].value("pid", 0));
        }
        changed_.notify_all();
        // Runs on the server thread, outside the lock, after the activity is recorded.
        if (on_activity) on_activity(activity);
        const auto nonce = body.value("nonce", "");
        // close_mid returns after recording, so serve() closes the connection with no reply.
        if (mode_ == Mode::close_mid) return;
        // An unrelated event may come before the reply: the client matches by nonce.
        write_frame(fd, 1,
                    Json{{"cmd", "DISPATCH"}, {"evt", "ACTIVITY_JOIN"}, {"data", Json::object()}});
        if (mode_ == Mode::refuse_activity) {
            write_frame(fd, 1,
                        Json{{"cmd", "SET_ACTIVITY"},
                             {"evt", "ERROR"},
                             {"data", {{"code", 4000}, {"message", "Invalid Client ID"}}},
                             {"nonce", nonce}});
        } else {
            // The acknowledgement echoes the activity and the request's nonce, with a null evt.
            write_frame(fd, 1,
                        Json{{"cmd", "SET_ACTIVITY"},
                             {"data", activity},
                             {"evt", nullptr},
                             {"nonce", nonce}});
        }
    }
}

// Each accessor returns a copy taken under the lock, safe to read while the server thread runs.
std::vector<Json> FakeDiscord::activities() const {
    std::lock_guard lock(mutex_);
    return activities_;
}
std::vector<Json> FakeDiscord::handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
}
std::vector<int> FakeDiscord::pids() const {
    std::lock_guard lock(mutex_);
    return pids_;
}
int FakeDiscord::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}
int FakeDiscord::pongs() const {
    std::lock_guard lock(mutex_);
    return pongs_;
}
int FakeDiscord::closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
}

void FakeDiscord::release() {
    released_ = true;
}

// Polls done() every 10 ms rather than waiting on changed_; one last check after the deadline
// means a limit of 0 still calls done() once.
bool FakeDiscord::wait_until(const std::function<bool()>& done,
                             std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace qs::test
