#include "support/fake_network.hpp"

#include "support/sockets.hpp"

#ifdef _WIN32
#include <windows.h>
// httplib ends every connection with shutdown() then closesocket(). Its shutdown() goes through
// shutdown_unless_reset() (below), which leaves out the FIN of a connection being reset, so
// that httplib's own close of it sends only the RST. Windows has no dup2() to swap a harmless
// socket in under a handle httplib still holds, so the reset cannot close the socket itself.
int shutdown_unless_reset(SOCKET s, int how);
#define shutdown(...) shutdown_unless_reset(__VA_ARGS__)
#include <httplib.h>
#undef shutdown
#else
#include <httplib.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "site/network.hpp"
#include "support/recording_host.hpp"
#include "support/test_ca.hpp"

namespace qs::test {

namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

std::string utf8(const std::filesystem::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::string host_of(const std::string& url) {
    auto rest = url.substr(url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    return rest.substr(0, rest.find(':'));
}

// Every name the network configuration uses, plus wildcards for sub-domains of its domains.
std::vector<std::string> certificate_names() {
    const auto& net = site::compiled_network();
    std::vector<std::string> names;
    for (const auto& d : net.domains) {
        names.push_back(d);
        names.push_back("*." + d);
    }
    for (const auto* url : {&net.default_site, &net.files_server, &net.fabric_meta,
                            &net.mojang_meta, &net.mojang_assets, &net.adoptium, &net.head_images,
                            &net.status_service, &net.discord_api}) {
        names.push_back(host_of(*url));
    }
    for (const auto* host :
         {&net.host_summit, &net.host_cadence, &net.host_skyreach, &net.host_dev}) {
        names.push_back(*host);
    }
    names.push_back(kForeignHost);
    names.push_back("localhost");
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

struct Route {
    std::string method, host, path;
    FakeNetwork::Handler handler;
};

#ifndef _WIN32
// The accepted socket of a connection, found by its two ports (the server does not hand its
// sockets to handlers).
int find_socket(int local_port, int remote_port) {
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
        if (local.sin_family != AF_INET || ntohs(local.sin_port) != local_port) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        if (ntohs(peer.sin_port) == remote_port) return fd;
    }
    return -1;
}

// Resets a connection: a zero linger time makes the last close send RST, and swapping a fresh
// socket in under the same descriptor number closes the real one while the server keeps a
// harmless descriptor to close later.
void reset_connection(int local_port, int remote_port) {
    const int fd = find_socket(local_port, remote_port);
    if (fd < 0) return;
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    const int dummy = ::socket(AF_INET, SOCK_STREAM, 0);
    if (dummy >= 0) {
        ::dup2(dummy, fd);
        ::close(dummy);
    }
}
#else
// Connections to reset, by the client's port: httplib's shutdown of each sets a zero linger
// time instead of sending a FIN, and its close then resets the connection.
std::mutex g_reset_mutex;
std::vector<int> g_reset_ports;

void reset_connection(int, int remote_port) {
    std::lock_guard lock(g_reset_mutex);
    g_reset_ports.push_back(remote_port);
}

// Whether a close with a zero linger time resets a loopback connection, tried once.
bool abortive_close_resets() {
    start_sockets();
    const Socket listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof at;
    const Socket client = ::socket(AF_INET, SOCK_STREAM, 0);
    Socket served = kNoSocket;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) == 0 &&
        ::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        served = ::accept(listener, nullptr, nullptr);
    }
    bool resets = false;
    if (served != kNoSocket) {
        linger lg{1, 0};
        ::setsockopt(served, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
        close_socket(served);
        char c;
        resets = ::recv(client, &c, 1, 0) < 0 && ::WSAGetLastError() == WSAECONNRESET;
    }
    close_socket(client);
    close_socket(listener);
    return resets;
}
#endif

}  // namespace

std::optional<std::string> LoggedRequest::header(const std::string& name) const {
    const auto want = lower(name);
    for (const auto& [k, v] : headers) {
        if (lower(k) == want) return v;
    }
    return std::nullopt;
}

Reply Reply::text(std::string body, std::string type) {
    Reply r;
    r.body = std::move(body);
    r.content_type = std::move(type);
    return r;
}

Reply Reply::json(std::string body) {
    return text(std::move(body), "application/json");
}

Reply Reply::status_only(int status) {
    Reply r;
    r.status = status;
    r.content_type = "text/plain";
    return r;
}

Reply Reply::redirect(std::string location, int status) {
    Reply r = status_only(status);
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

struct FakeNetwork::Impl {
    TestCertificates certs;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::filesystem::path dir;

    mutable std::mutex mutex;
    std::vector<Route> routes;
    std::vector<LoggedRequest> log;
    // Requests still held by a route from before the last reset() count toward nothing.
    int generation = 0;
    int in_flight = 0;
    int max_in_flight = 0;

    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    bool stopping = false;
    int pause_epoch = 0;  // bumped by reset(): pauses of an earlier test end
    std::shared_ptr<std::atomic<std::uint64_t>> served_bytes =
        std::make_shared<std::atomic<std::uint64_t>>(0);

    // Sleeps, but wakes at once when the server stops so the process can end, and when the
    // routes are reset, so a long stall of one test never holds a server thread into the next.
    // Returns whether the pause ran its whole length.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(stop_mutex);
        const int epoch = pause_epoch;
        return !stop_cv.wait_for(lock, d, [&] { return stopping || pause_epoch != epoch; });
    }
    bool stopped() {
        std::lock_guard lock(stop_mutex);
        return stopping;
    }

    void handle(const httplib::Request& req, httplib::Response& res);
};

namespace {

// A single "bytes=<first>-[<last>]" range within a body of `size` bytes, the last byte clamped.
std::optional<std::pair<std::size_t, std::size_t>> single_range(const std::string& value,
                                                                std::size_t size) {
    if (!value.starts_with("bytes=") || value.find(',') != std::string::npos) return std::nullopt;
    const auto dash = value.find('-', 6);
    if (dash == std::string::npos || dash == 6) return std::nullopt;
    try {
        const std::size_t first = std::stoull(value.substr(6, dash - 6));
        std::size_t last = size == 0 ? 0 : size - 1;
        if (dash + 1 < value.size()) last = std::min<std::size_t>(last, std::stoull(value.substr(dash + 1)));
        if (first >= size || last < first) return std::nullopt;
        return std::pair{first, last};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

void FakeNetwork::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest lr;
    lr.method = req.method;
    lr.path = req.path;
    const auto q = req.target.find('?');
    if (q != std::string::npos) lr.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
        // The server library adds the peer's address as a pseudo-header; it was not sent.
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
            continue;
        }
        lr.headers.emplace_back(k, v);
    }
    lr.host = lower(req.get_header_value("Host"));
    lr.host = lr.host.substr(0, lr.host.find(':'));
    lr.body = req.body;
    lr.remote_port = req.remote_port;

    Handler handler;
    int my_generation;
    {
        std::lock_guard lock(mutex);
        log.push_back(lr);
        my_generation = generation;
        max_in_flight = std::max(max_in_flight, ++in_flight);
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            const bool path_ok = it->path.ends_with('*')
                                     ? lr.path.starts_with(it->path.substr(0, it->path.size() - 1))
                                     : lr.path == it->path;
            if (it->method == lr.method && (it->host == lr.host || it->host == "*") && path_ok) {
                handler = it->handler;
                break;
            }
        }
    }
    Reply reply = handler ? handler(lr) : Reply::text("no route", "text/plain");
    if (!handler) reply.status = 404;
    if (reply.delay.count() > 0) pause(reply.delay);
    {
        std::lock_guard lock(mutex);
        if (my_generation == generation) --in_flight;
    }

    // Ranges are answered here by the reply's own rules; the library would otherwise cut any
    // body to the range asked for, whatever the status.
    const_cast<httplib::Request&>(req).ranges.clear();
    std::size_t start = 0;
    const std::size_t whole = reply.shared_body ? reply.shared_body->size() : reply.body.size();
    if (reply.ranges && reply.status == 200 && !reply.no_length) {
        if (const auto range = single_range(req.get_header_value("Range"), whole)) {
            const std::string if_range = req.get_header_value("If-Range");
            if (if_range.empty() || (!reply.etag.empty() && if_range == reply.etag) ||
                (!reply.last_modified.empty() && if_range == reply.last_modified)) {
                reply.status = 206;
                start = range->first;
                res.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                    std::to_string(range->second) + "/" +
                                                    std::to_string(whole));
            }
        }
    }
    if (!reply.etag.empty()) res.set_header("ETag", reply.etag);
    if (!reply.last_modified.empty()) res.set_header("Last-Modified", reply.last_modified);
    if (reply.ranges) res.set_header("Accept-Ranges", "bytes");
    if (reply.cut_every) reply.cut_at = std::min(reply.cut_at.value_or(*reply.cut_every), *reply.cut_every);

    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    const bool plain = !reply.no_length && !reply.stall_at && !reply.cut_at && !reply.reset_at &&
                       reply.drip.count() == 0 && start == 0;
    if (plain && !reply.shared_body) {
        *served_bytes += reply.body.size();
        res.set_content(reply.body, reply.content_type);
        return;
    }

    std::shared_ptr<const std::string> whole_body =
        reply.shared_body ? reply.shared_body
                          : std::make_shared<const std::string>(std::move(reply.body));
    reply.shared_body.reset();
    // What this response sends: the whole body, or its range.
    struct Slice {
        std::shared_ptr<const std::string> whole;
        std::string_view view;
        const char* data() const { return view.data(); }
        std::size_t size() const { return view.size(); }
    };
    const auto body = std::make_shared<const Slice>(
        Slice{whole_body, std::string_view(*whole_body).substr(std::min(start, whole_body->size()))});
    auto served = served_bytes;
    const int local_port = port;
    const int remote_port = req.remote_port;
    auto stalled = std::make_shared<bool>(false);
    // Writes from `offset` up to the next fault point; returns the new offset, or nothing to end
    // the connection.
    auto step = [this, body, reply, stalled, local_port, remote_port, served](
                    std::size_t offset, httplib::DataSink& sink) -> std::optional<std::size_t> {
        if (stopped()) return std::nullopt;
        if (reply.cut_at && offset >= *reply.cut_at) return std::nullopt;
        if (reply.reset_at && offset >= *reply.reset_at) {
            pause(std::chrono::milliseconds(100));  // let the bytes sent so far arrive first
            reset_connection(local_port, remote_port);
            return std::nullopt;
        }
        if (reply.stall_at && offset >= *reply.stall_at && !*stalled) {
            *stalled = true;
            // Cut short by a stop or a reset: the connection belongs to a finished test.
            if (!pause(reply.stall)) return std::nullopt;
        }
        std::size_t end = body->size();
        for (auto limit : {reply.cut_at, reply.reset_at}) {
            if (limit && *limit > offset) end = std::min(end, *limit);
        }
        if (reply.stall_at && !*stalled && *reply.stall_at > offset) {
            end = std::min(end, *reply.stall_at);
        }
        if (reply.drip.count() > 0) {
            end = std::min(end, offset + std::max<std::size_t>(reply.drip_bytes, 1));
            if (offset > 0) pause(reply.drip);
        }
        end = std::min(end, offset + std::size_t(64 * 1024));
        if (end > offset && !sink.write(body->data() + offset, end - offset)) return std::nullopt;
        *served += end - offset;
        return end;
    };
    if (reply.no_length) {
        // The chunked provider is given no offset of its own.
        auto offset = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider(
            reply.content_type, [step, offset, body](std::size_t, httplib::DataSink& sink) {
                if (*offset >= body->size()) {
                    sink.done();
                    return true;
                }
                const auto next = step(*offset, sink);
                if (!next) return false;
                *offset = *next;
                return true;
            });
    } else {
        res.set_content_provider(body->size(), reply.content_type,
                                 [step](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     return step(offset, sink).has_value();
                                 });
    }
}

FakeNetwork::FakeNetwork() : impl_(std::make_unique<Impl>()) {
    make_certificates(impl_->certs, certificate_names());
    impl_->server =
        std::make_unique<httplib::SSLServer>(impl_->certs.server_cert, impl_->certs.server_key);
    auto& srv = *impl_->server;
    srv.new_task_queue = [] { return new httplib::ThreadPool(64); };
    srv.set_keep_alive_max_count(100000);
    srv.set_keep_alive_timeout(2);
    // Headers and body go out in separate writes: without this, delayed acknowledgements add
    // tens of milliseconds to every response.
    srv.set_tcp_nodelay(true);
    auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    srv.Get(".*", handler);
    srv.Post(".*", handler);
    srv.Put(".*", handler);
    srv.Patch(".*", handler);
    srv.Delete(".*", handler);
    srv.Options(".*", handler);
    impl_->port = srv.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) {
        std::fprintf(stderr, "fake network: cannot bind a loopback port\n");
        std::abort();
    }
    impl_->thread = std::thread([&srv] { srv.listen_after_bind(); });
    // stop() only reaches a server whose loop is running: wait for it, or a process that ends
    // at once (a test listing) would wait forever for the server thread.
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    impl_->dir = temp_dir("fakenet");
    { std::ofstream(impl_->dir / "ca.pem", std::ios::binary) << impl_->certs.ca_pem; }
    const nlohmann::json devnet = {
        {"connect", "127.0.0.1:" + std::to_string(impl_->port)},
        {"ca", utf8(impl_->dir / "ca.pem")},
        {"proxy", ""},
        {"games", nlohmann::json::object()},
        {"config", nlohmann::json::object()},
    };
    std::ofstream(impl_->dir / "devnet.json", std::ios::binary) << devnet.dump(2);
#ifdef _WIN32
    ::SetEnvironmentVariableW(L"QUILLSTONE_DEVNET", (impl_->dir / "devnet.json").c_str());
#else
    ::setenv("QUILLSTONE_DEVNET", (impl_->dir / "devnet.json").c_str(), 1);
#endif
}

FakeNetwork::~FakeNetwork() {
    {
        std::lock_guard lock(impl_->stop_mutex);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    std::error_code ec;
    std::filesystem::remove_all(impl_->dir, ec);
}

FakeNetwork& FakeNetwork::instance() {
    static FakeNetwork net;
    return net;
}

void FakeNetwork::reset() {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.clear();
    impl_->log.clear();
    ++impl_->generation;
    impl_->in_flight = 0;
    impl_->max_in_flight = 0;
    impl_->served_bytes->store(0);
    {
        std::lock_guard stop_lock(impl_->stop_mutex);
        ++impl_->pause_epoch;
    }
    impl_->stop_cv.notify_all();
}

void FakeNetwork::route(std::string method, std::string host, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back(
        {std::move(method), lower(std::move(host)), std::move(path), std::move(handler)});
}

void FakeNetwork::route(std::string method, std::string host, std::string path, Reply reply) {
    route(std::move(method), std::move(host), std::move(path),
          [reply = std::move(reply)](const LoggedRequest&) { return reply; });
}

std::vector<LoggedRequest> FakeNetwork::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::size_t FakeNetwork::count(const std::string& host, const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    return std::size_t(std::count_if(impl_->log.begin(), impl_->log.end(), [&](const auto& r) {
        return r.host == lower(host) && r.path == path;
    }));
}

std::uint64_t FakeNetwork::body_bytes_served() const { return impl_->served_bytes->load(); }

int FakeNetwork::max_concurrent() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->max_in_flight;
}

bool FakeNetwork::resets_connections() {
#ifdef _WIN32
    static const bool resets = abortive_close_resets();
    return resets;
#else
    return true;
#endif
}

int FakeNetwork::port() const {
    return impl_->port;
}
std::filesystem::path FakeNetwork::ca_file() const {
    return impl_->dir / "ca.pem";
}
std::filesystem::path FakeNetwork::devnet_file() const {
    return impl_->dir / "devnet.json";
}
std::filesystem::path FakeNetwork::dir() const {
    return impl_->dir;
}

}  // namespace qs::test

#ifdef _WIN32
int shutdown_unless_reset(SOCKET s, int how) {
    sockaddr_in peer{};
    int len = sizeof peer;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
        std::lock_guard lock(qs::test::g_reset_mutex);
        auto& ports = qs::test::g_reset_ports;
        const auto it = std::find(ports.begin(), ports.end(), int(ntohs(peer.sin_port)));
        if (it != ports.end()) {
            ports.erase(it);
            linger lg{1, 0};
            ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
            return 0;
        }
    }
    return ::shutdown(s, how);
}
#endif
