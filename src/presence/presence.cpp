/*
 * Keeps the Discord activity in step with the launcher through one background worker thread.
 * Callers drop an activity into a one-slot mailbox with send. The worker takes it, connects
 * through the first endpoint that answers, performs the handshake, and sends SET_ACTIVITY,
 * retrying on failure. Each frame is an 8-byte header of two little-endian 32-bit words, opcode
 * then payload length, followed by a JSON payload. start creates the single worker once. The free
 * send and settle functions reach it through an atomic pointer and do nothing before start.
 */
#include "presence/presence.hpp"


#include <array>
#include <atomic>
#include <cstring>

#include <nlohmann/json.hpp>

#include "journal/journal.hpp"
#include "platform/json.hpp"
#include "platform/local_socket.hpp"
#include "platform/system.hpp"
#include "platform/uuid.hpp"

namespace qs::presence {

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Opcodes of the frame header.
constexpr std::uint32_t kOpHandshake = 0;
constexpr std::uint32_t kOpFrame = 1;
constexpr std::uint32_t kOpClose = 2;
constexpr std::uint32_t kOpPing = 3;
constexpr std::uint32_t kOpPong = 4;
// Discord's replies are small; a longer frame is not one of them.
constexpr std::uint32_t kMaxPayload = 64 * 1024;
// Events Discord may send before the reply we wait for.
constexpr int kMaxFramesPerReply = 16;

// Hover text of the large image in every activity.
constexpr std::string_view kLargeText = "Quillstone Studios";

// The real clock. wait_for waits on the condition variable with the predicate, so it returns early
// once ready holds and copes with spurious wakeups.
class SystemClock final : public Clock {
  public:
    std::int64_t now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    void wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  std::chrono::milliseconds timeout, const std::function<bool()>& ready) override {
        cv.wait_for(lock, timeout, ready);
    }
};

// A fresh random UUID per request. A reply carrying the same nonce is the answer to that request.
std::string new_nonce() {
    return platform::random_uuid();
}

struct Frame {
    std::uint32_t op = 0;
    Json body;
};

// Writes the low byte first: 5 becomes bytes 05 00 00 00.
void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads from p[3] down to p[0], so bytes 05 00 00 00 give back 5.
std::uint32_t get_le32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// A reply Discord gives to refuse: an ERROR event, a `code`, or a close frame with a code.
std::optional<std::string> refusal_of(const Frame& frame) {
    if (!frame.body.is_object()) return std::nullopt;
    // A frame counts as a refusal only when its evt is "ERROR" or it carries a top-level "code".
    const bool error = frame.body.value("evt", Json()) == "ERROR";
    if (!error && !frame.body.contains("code")) return std::nullopt;
    const auto data_it = frame.body.find("data");
    // The code and message are looked for in "data" when that is an object, otherwise in the body
    // itself.
    const Json& source =
        data_it != frame.body.end() && data_it->is_object() ? *data_it : frame.body;
    const auto code_it = source.find("code");
    std::string code = "?";
    if (code_it != source.end()) {
        // A non-string code is shown as its JSON text, so the number 4000 shows as "4000".
        code = code_it->is_string() ? code_it->get<std::string>() : code_it->dump();
    }
    std::string message = "erreur inconnue";
    if (const auto m = source.find("message"); m != source.end() && m->is_string()) {
        message = m->get<std::string>();
    }
    return "Discord répond " + code + " : " + message;
}

// The local socket to the Discord client.
class SocketStream final : public Stream {
  public:
    explicit SocketStream(std::unique_ptr<platform::LocalStream> socket)
        : socket_(std::move(socket)) {}
    bool write_all(std::string_view bytes, std::chrono::milliseconds timeout) override {
        return socket_->write_all(bytes, timeout);
    }
    bool read_exact(char* out, std::size_t n, std::chrono::milliseconds timeout) override {
        return socket_->read_exact(out, n, timeout);
    }

  private:
    std::unique_ptr<platform::LocalStream> socket_;
};

// The Discord end of the worker: frames over a stream.
class Connection {
  public:
    Connection(std::unique_ptr<Stream> stream, std::chrono::milliseconds timeout)
        : stream_(std::move(stream)), timeout_(timeout) {}

    bool write(std::uint32_t op, const Json& body) {
        // Invalid UTF-8 in a string is replaced instead of making the dump throw.
        const auto payload = body.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::string frame;
        put_le32(frame, op);
        // For op 1 with payload "{}", the frame is 01 00 00 00 02 00 00 00 followed by "{}".
        put_le32(frame, static_cast<std::uint32_t>(payload.size()));
        frame += payload;
        return stream_->write_all(frame, timeout_);
    }

    // The next frame other than a ping (answered on the way); nothing on an I/O failure or a
    // frame that is not a JSON object of reasonable size.
    std::optional<Frame> read() {
        for (;;) {
            char header[8];
            if (!stream_->read_exact(header, sizeof header, timeout_)) return std::nullopt;
            const auto op = get_le32(header);
            const auto length = get_le32(header + 4);
            // Checked before the payload buffer is allocated, so a bad header cannot cause a huge
            // allocation.
            if (length > kMaxPayload) return std::nullopt;
            std::string payload(length, '\0');
            if (length > 0 && !stream_->read_exact(payload.data(), length, timeout_))
                return std::nullopt;
            auto body = platform::parse_json<Json>(payload);
            if (!body || !body->is_object()) return std::nullopt;
            // A ping is answered with a pong carrying the same body, and reading goes on to the
            // next frame.
            if (op == kOpPing) {
                if (!write(kOpPong, *body)) return std::nullopt;
                continue;
            }
            return Frame{op, std::move(*body)};
        }
    }

    // Best effort: Discord forgets the connection's activity when it goes.
    void close() { (void)write(kOpClose, Json::object()); }

  private:
    std::unique_ptr<Stream> stream_;
    std::chrono::milliseconds timeout_;
};

// Waits for a READY event through up to 16 frames. A refusal returns its reason. A close frame, an
// I/O failure, or no READY within the limit returns a default outcome.
Outcome handshake(Connection& conn, const std::string& client_id) {
    if (!conn.write(kOpHandshake, Json{{"v", 1}, {"client_id", client_id}})) return {};
    for (int i = 0; i < kMaxFramesPerReply; ++i) {
        const auto frame = conn.read();
        if (!frame) return {};
        if (auto refused = refusal_of(*frame)) return {Outcome::Kind::refused, *refused};
        if (frame->op == kOpClose) return {};
        if (frame->body.value("evt", Json()) == "READY") return {Outcome::Kind::ok, {}};
    }
    return {};
}

// Frames without our nonce are events and are skipped, up to 16 of them. A close frame counts as a
// refusal; a read failure or running out of frames counts as an interrupted exchange.
Outcome set_activity(Connection& conn, const Json& activity, int pid) {
    const auto nonce = new_nonce();
    const Json frame{{"cmd", "SET_ACTIVITY"},
                     {"args", {{"pid", pid}, {"activity", activity}}},
                     {"nonce", nonce}};
    if (!conn.write(kOpFrame, frame)) return {Outcome::Kind::failed, "échange interrompu"};
    for (int i = 0; i < kMaxFramesPerReply; ++i) {
        const auto reply = conn.read();
        if (!reply) break;
        if (reply->op == kOpClose) {
            return {Outcome::Kind::refused, refusal_of(*reply).value_or("connexion fermée")};
        }
        // Compares the whole JSON value, so a missing nonce never matches.
        if (reply->body.value("nonce", Json()) != nonce) continue;  // an event, not our reply
        if (auto refused = refusal_of(*reply)) return {Outcome::Kind::refused, *refused};
        return {Outcome::Kind::ok, {}};
    }
    return {Outcome::Kind::failed, "échange interrompu"};
}

Json activity_json(const Activity& activity, std::int64_t started_ms,
                   const std::string& image_key) {
    return Json{{"state", activity.state},
                {"details", activity.details},
                {"timestamps", {{"start", started_ms}}},
                {"assets", {{"large_image", image_key}, {"large_text", kLargeText}}}};
}

// A stream owned elsewhere, for a connection that lives only as long as one call.
class BorrowedStream final : public Stream {
  public:
    explicit BorrowedStream(Stream& stream) : stream_(stream) {}
    bool write_all(std::string_view bytes, std::chrono::milliseconds timeout) override {
        return stream_.write_all(bytes, timeout);
    }
    bool read_exact(char* out, std::size_t n, std::chrono::milliseconds timeout) override {
        return stream_.read_exact(out, n, timeout);
    }

  private:
    Stream& stream_;
};

void log_refusal(const std::string& reason) {
    journal::log(journal::kWarn,
                 "Discord : activité refusée (" + reason +
                     "). Si c'est « Invalid Client ID », l'identifiant d'application n'existe pas "
                     "; nouvel essai plus tard");
}

std::atomic<Worker*> g_worker{nullptr};

}  // namespace

// The connection only borrows the caller's stream, so the stream outlives this call. The activity
// is sent only after a successful handshake.
Exchanges handshake_and_set_activity(Stream& stream, const Settings& settings,
                                     const Activity& activity, std::int64_t started_ms) {
    Connection conn(std::make_unique<BorrowedStream>(stream), settings.io_timeout);
    Exchanges out;
    out.handshake = handshake(conn, settings.client_id);
    if (out.handshake.kind == Outcome::Kind::ok) {
        out.activity = set_activity(conn, activity_json(activity, started_ms, settings.image_key),
                                    settings.pid);
    }
    return out;
}

Activity in_launcher() {
    return {std::string(kLauncherState), std::string(kLauncherDetails)};
}

Activity in_game(std::string_view details) {
    return {std::string(kInGameState), std::string(details)};
}

Clock& system_clock() {
    static SystemClock* clock = new SystemClock();  // used by a thread that is never joined
    return *clock;
}

// The defaults are filled in before the thread starts, because run reads settings_ straight away.
Worker::Worker(Settings settings) : settings_(std::move(settings)) {
    if (!settings_.endpoints) {
        settings_.endpoints = [] { return platform::discord_ipc_endpoints(); };
    }
    if (settings_.clock == nullptr) settings_.clock = &system_clock();
    thread_ = std::thread([this] { run(); });
}

// closed_ is set under the lock and then notified, so run wakes from its wait, leaves the loop and
// closes the connection before the join returns.
Worker::~Worker() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// A newer activity overwrites any that is still waiting, so only the latest one is ever delivered.
void Worker::send(Activity activity) noexcept {
    try {
        {
            std::lock_guard lock(mutex_);
            mailbox_ = std::move(activity);
        }
        cv_.notify_all();
    } catch (...) {
        // Presence is never worth an error towards the sender.
    }
}

// Returns once nothing is waiting and no delivery is in progress, or when the limit runs out.
void Worker::settle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [this] { return !mailbox_ && !working_; });
}

// The connection outlives single deliveries and is dropped only after a failure. failures decides
// both the retry delay and whether a failure is logged, so only the first in a row reaches the
// journal.
void Worker::run() {
    std::unique_ptr<Connection> conn;
    std::optional<Activity> current;
    std::int64_t started_ms = 0;
    bool pending = false;
    int failures = 0;

    // One delivery attempt of the current activity; false when it has to be tried again.
    const auto deliver = [&]() -> bool {
        // Endpoints are tried in order. The first one that accepts a socket ends the search even
        // if its handshake fails.
        if (!conn) {
            Outcome outcome;
            for (const auto& endpoint : settings_.endpoints()) {
                if (auto socket = platform::LocalStream::connect(endpoint)) {
                    auto candidate = std::make_unique<Connection>(
                        std::make_unique<SocketStream>(std::move(socket)), settings_.io_timeout);
                    outcome = handshake(*candidate, settings_.client_id);
                    if (outcome.kind == Outcome::Kind::ok) conn = std::move(candidate);
                    break;
                }
            }
            if (!conn) {
                if (failures == 0) {
                    // Discord's answer to an unknown application comes with the handshake.
                    if (outcome.kind == Outcome::Kind::refused) {
                        log_refusal(outcome.reason);
                    } else {
                        journal::log(journal::kInfo,
                                     "Discord : introuvable (nouvel essai plus tard)");
                    }
                }
                return false;
            }
            if (failures == 0) journal::log(journal::kInfo, "Discord : connecté");
        }
        const auto outcome = set_activity(
            *conn, activity_json(*current, started_ms, settings_.image_key), settings_.pid);
        // Any non-ok answer drops the connection, so the next attempt reconnects and shakes hands
        // again.
        if (outcome.kind != Outcome::Kind::ok) {
            if (failures == 0) log_refusal(outcome.reason);
            conn->close();
            conn.reset();
            return false;
        }
        journal::log(journal::kInfo, "Discord : « " + current->state + " » · " + current->details);
        return true;
    };

    for (;;) {
        // After a failure the same activity is tried again after 30 s, 30 s, then every 5 min.
        const auto wait =
            failures < 3 ? std::chrono::milliseconds(30s) : std::chrono::milliseconds(300s);
        {
            std::unique_lock lock(mutex_);
            settings_.clock->wait_for(lock, cv_, wait,
                                      [this] { return closed_ || mailbox_.has_value(); });
            // Closing wins over a waiting activity.
            if (closed_) break;
            if (mailbox_) {
                current = std::move(mailbox_);
                mailbox_.reset();
                // The start time is reset for each new activity, so the elapsed time Discord shows
                // restarts with it. A retry keeps the old start time.
                started_ms = settings_.clock->now_ms();
                pending = true;
            }
            // A timeout with nothing pending just waits again.
            if (!pending) continue;
            // Set under the lock so settle never sees an empty mailbox while a delivery is still
            // running.
            working_ = true;
        }
        // Delivery runs outside the lock, so send never waits on the network.
        bool delivered = false;
        try {
            delivered = deliver();
        } catch (...) {
            // Whatever Discord sends, the launcher goes on; the next attempt starts afresh.
            conn.reset();
        }
        if (delivered) {
            failures = 0;
            pending = false;
        } else {
            ++failures;
        }
        {
            std::lock_guard lock(mutex_);
            working_ = false;
        }
        // Wakes settle, which waits for working_ to drop.
        cv_.notify_all();
    }
    if (conn) conn->close();
}

// Only the first call creates the worker and uses the id and image key. Every call, the first
// included, then sends the launcher activity.
void start(std::string client_id, std::string image_key) {
    static std::once_flag once;
    std::call_once(once, [&] {
        Settings settings;
        settings.client_id = std::move(client_id);
        settings.image_key = std::move(image_key);
        settings.pid = platform::process_id();
        // Lives as long as the process: its thread may still wait on Discord at exit.
        g_worker.store(new Worker(std::move(settings)));
    });
    send(in_launcher());
}

// Before start has run, the pointer is null and the activity is dropped.
void send(Activity activity) noexcept {
    if (Worker* worker = g_worker.load()) worker->send(std::move(activity));
}

void settle(std::chrono::milliseconds limit) {
    if (Worker* worker = g_worker.load()) worker->settle(limit);
}

}  // namespace qs::presence
