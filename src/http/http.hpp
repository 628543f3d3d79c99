#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Bodies kept in memory stop here unless a client or request says otherwise: far above any
// document the launcher reads whole (configuration, replies, manifests, version descriptions),
// low enough that a hostile or broken server cannot fill the memory.
inline constexpr std::size_t kDefaultMaxBody = 32 * 1024 * 1024;

// What one client is: each of the launcher's clients is one value of this.
struct Settings {
    std::string user_agent = "BrambletonLauncher";
    bool follow_redirects = true;
    std::chrono::milliseconds connect_timeout{0};  // 0 = curl's default
    std::chrono::milliseconds idle_read_timeout{
        0};                                      // nothing received for this long fails; 0 = none
    std::chrono::milliseconds total_timeout{0};  // 0 = none; a request may set its own
    std::size_t receive_buffer = 0;  // bytes curl reads per piece; 0 = curl's default (16 KiB)
    // Largest body kept in memory; a longer one stops the transfer (Error::too_large). Streamed
    // bodies are the sink's business.
    std::size_t max_body = kDefaultMaxBody;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;  // sent as is for POST/PUT/PATCH
    std::optional<std::chrono::milliseconds> total_timeout;
    std::optional<std::size_t> max_body;  // replaces the client's for this request
    // When set, asked before every redirect the client would follow, with the absolute address
    // it leads to; false stops the transfer before anything is sent there (Error::
    // redirect_refused). Requests that carry secrets use it to keep them on one site.
    std::function<bool(std::string_view next_url)> redirect_allowed;
};

struct Response {
    long status = 0;
    std::string final_url;  // after redirects
    Headers headers;        // of the final response, in arrival order
    std::string body;       // empty when the body was streamed to a sink
    // Exact body length the response announced (Content-Length), when it gave one.
    std::optional<std::uint64_t> content_length;

    // Case-insensitive look-up of the first header with this name.
    std::optional<std::string> header(std::string_view name) const;
};

struct Error {
    std::string text;  // curl's own description of the failure
    int curl_code = 0;
    bool partial = false;    // the body stopped short of its announced length
    bool timed_out = false;  // connect, idle-read or total time-out
    bool aborted = false;    // a sink asked to stop
    bool too_large = false;  // the body kept in memory passed the allowed size
    bool redirect_refused = false;
    // Status of the last response whose status line arrived before the failure (a body cut
    // short, a time-out while reading it); 0 when none did.
    long status = 0;
};

// Receives a streamed response. `head` runs once, when the final response's headers are known
// (before any body byte); `body` runs for each piece; `tick`, when set, about once a second
// from the start of the request, data or not. Any returning false stops the transfer and send()
// reports an error with `aborted` set. An exception thrown by either stops the
// transfer too and leaves send() once libcurl has returned (it never unwinds through libcurl).
struct Sink {
    std::function<bool(const Response& head)> head;
    std::function<bool(std::string_view piece)> body;
    std::function<bool()> tick;
};

// A libcurl client with fixed settings. Thread-safe: concurrent callers each use their own easy
// handle from a pool, and handles are kept for reuse so connections stay alive between requests.
// Only https addresses are reached, redirects included.
class Client {
  public:
    explicit Client(Settings settings);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const Settings& settings() const;

    // Body kept in memory.
    std::expected<Response, Error> send(const Request& request);
    // Body handed to the sink piece by piece; the returned response has an empty body.
    std::expected<Response, Error> send(const Request& request, const Sink& sink);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qs::http
