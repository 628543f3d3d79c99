#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A host outside the network that the test certificate still covers, for redirects away.
inline constexpr const char* kForeignHost = "elsewhere.invalid";

// One request as the fake network received it.
struct LoggedRequest {
    std::string method;
    std::string host;  // Host header without its port
    std::string path;
    std::string query;  // raw, without '?'
    HeaderList headers;
    std::string body;
    int remote_port = 0;  // the client's side of the connection: equal ports, one connection
    std::optional<std::string> header(const std::string& name) const;
};

// What a route answers, with the faults it injects.
struct Reply {
    int status = 200;
    std::string body;
    // Served instead of `body` when set: large bodies shared by every request, not copied.
    std::shared_ptr<const std::string> shared_body;
    std::string content_type = "application/octet-stream";
    HeaderList headers;                  // extra headers
    // Pauses end early when the server stops or reset() is called: a test may ask for a pause
    // far longer than its work needs without holding a server thread after it.
    std::chrono::milliseconds delay{0};  // before anything is sent
    bool no_length = false;              // chunked: no Content-Length
    // Body faults; offsets count body bytes.
    std::optional<std::size_t> stall_at;  // pause here for `stall`
    std::chrono::milliseconds stall{0};
    std::optional<std::size_t> cut_at;    // announce the whole length, close cleanly here
    std::optional<std::size_t> reset_at;  // send this much, then reset the connection
    std::chrono::milliseconds drip{0};    // pause between pieces of `drip_bytes`
    std::size_t drip_bytes = 1;
    // Every response of this reply closes its connection after this many body bytes (a link
    // that drops every so often).
    std::optional<std::size_t> cut_every;
    // Validators, sent when not empty.
    std::string etag;
    std::string last_modified;
    // Byte ranges: "Range: bytes=<n>-[<m>]" is answered 206 with its Content-Range, unless
    // If-Range names another validator (then 200 and the whole body). Off: ranges are ignored.
    bool ranges = false;

    static Reply text(std::string body, std::string type = "text/plain; charset=utf-8");
    static Reply json(std::string body);
    static Reply status_only(int status);
    static Reply redirect(std::string location, int status = 302);
};

// In-process HTTPS server on a loopback port for every host of the network: virtual hosts by
// Host header, per-test routes, a request log. Started once per process; it writes the
// local-network override file and sets QUILLSTONE_DEVNET, so the core's own clients reach it
// without knowing they are under test.
class FakeNetwork {
  public:
    using Handler = std::function<Reply(const LoggedRequest&)>;

    // The process's server, started on first use.
    static FakeNetwork& instance();

    // Forgets every route, the log and the concurrency high-water mark.
    void reset();

    // `path` is matched exactly, or as a prefix when it ends with '*'; host "*" is any host.
    void route(std::string method, std::string host, std::string path, Handler handler);
    void route(std::string method, std::string host, std::string path, Reply reply);

    std::vector<LoggedRequest> requests() const;
    std::size_t count(const std::string& host, const std::string& path) const;
    // Most requests handled at the same time since the last reset().
    int max_concurrent() const;
    // Body bytes written to clients since the last reset.
    std::uint64_t body_bytes_served() const;
    // Whether `reset_at` really resets the connection here. Wine closes a socket with a FIN
    // whatever its linger time says, so under Wine the client sees the connection end instead.
    static bool resets_connections();

    int port() const;
    std::filesystem::path ca_file() const;
    std::filesystem::path devnet_file() const;
    std::filesystem::path dir() const;

    ~FakeNetwork();
    FakeNetwork(const FakeNetwork&) = delete;
    FakeNetwork& operator=(const FakeNetwork&) = delete;

    struct Impl;

  private:
    FakeNetwork();
    std::unique_ptr<Impl> impl_;
};

}  // namespace qs::test
