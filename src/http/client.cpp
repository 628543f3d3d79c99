#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "http/devnet.hpp"
#include "platform/certificates.hpp"
#include "platform/stdio_file.hpp"
#include "platform/text.hpp"
#include "http/http.hpp"

namespace qs::http {

namespace {

// Idle handles kept per client; more concurrent callers simply create and free their own.
constexpr std::size_t kMaxPooledHandles = 16;
constexpr long kMaxRedirects = 10;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// The trusted authorities: the system's, plus the local network's in developer builds when its
// override names one. Built once and shared by every TLS context: parsing the system bundle
// costs several milliseconds, which curl would otherwise pay again for each new connection.
X509_STORE* shared_authorities() {
    static X509_STORE* store = [] {
        X509_STORE* s = X509_STORE_new();
        X509_STORE_set_default_paths(s);
        // Where the system keeps its authorities outside OpenSSL's folders (Windows' store).
        for (const auto& der : platform::system_root_certificates()) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
            if (X509* c = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()))) {
                X509_STORE_add_cert(s, c);
                X509_free(c);
            }
        }
        if (const auto& d = devnet(); d && !d->ca.empty()) {
            if (FILE* f = platform::open_stdio_file(platform::path_from_utf8(d->ca), "rb")) {
                while (X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
                    X509_STORE_add_cert(s, c);
                    X509_free(c);
                }
                std::fclose(f);
            } else {
                std::fprintf(stderr, "%s : autorité illisible (%s)\n", kDevnetVariable,
                             d->ca.c_str());
            }
        }
        // OpenSSL fills some fields of a certificate on first use: the digest, the decoded
        // extensions (key identifiers, constraints, usages) and the signature information. Filling
        // them here, before the store is published, leaves connections verifying at once only
        // reading the shared certificates.
        if (STACK_OF(X509)* all = X509_STORE_get1_all_certs(s)) {
            for (int i = 0; i < sk_X509_num(all); ++i)
                X509_check_purpose(sk_X509_value(all, i), -1, 0);
            sk_X509_pop_free(all, X509_free);
        }
        ERR_clear_error();  // the read loop ends on an expected "no start line"
        return s;
    }();
    return store;
}

CURLcode use_shared_authorities(CURL*, void* ssl_ctx, void*) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), shared_authorities());
    return CURLE_OK;
}

// The absolute address a Location header leads to from `base`; empty when it cannot be formed.
std::string resolve_location(const char* base, const std::string& location) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || base == nullptr || curl_url_set(u.get(), CURLUPART_URL, base, 0) != CURLUE_OK) {
        return {};
    }
    if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
        return {};
    }
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) return {};
    std::string next(out);
    curl_free(out);
    return next;
}

struct Transfer {
    CURL* handle = nullptr;
    const Sink* sink = nullptr;
    const Request* request = nullptr;
    bool follow = false;
    std::size_t max_body = 0;
    Response response;
    bool head_done = false;
    bool aborted = false;
    bool too_large = false;
    bool redirect_refused = false;
    // An exception from our side of a callback, kept until libcurl has returned: it must never
    // unwind through C code.
    std::exception_ptr failure;
    // Idle-read watch: the last time any header or body byte arrived.
    std::chrono::milliseconds idle_limit{0};
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    bool idle_expired = false;

    void fill_head() {
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
        char* url = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
            response.final_url = url;
        }
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0) {
            response.content_length = static_cast<std::uint64_t>(length);
        }
        head_done = true;
    }

    // False when the sink refused the head, or the announced body is already too large.
    bool deliver_head() {
        fill_head();
        if (sink == nullptr) {
            if (response.content_length && *response.content_length > max_body) {
                too_large = true;
                return false;
            }
            return true;
        }
        if (sink->head && !sink->head(response)) {
            aborted = true;
            return false;
        }
        return true;
    }

    // At the end of a redirect's headers, before libcurl follows it: false stops the transfer.
    bool redirect_permitted() {
        if (!follow || !request->redirect_allowed) return true;
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        if (code < 300 || code > 399) return true;
        const auto location = response.header("Location");
        if (!location || location->empty()) return true;  // nothing to follow
        char* current = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &current);
        const std::string next = resolve_location(current, *location);
        if (!next.empty() && request->redirect_allowed(next)) return true;
        redirect_refused = true;
        return false;
    }
};

size_t header_piece(Transfer* t, std::string_view line) {
    t->last_activity = std::chrono::steady_clock::now();
    // Each response of a redirect chain (and any interim 1xx) starts with its status line; only
    // the last one's headers are kept.
    if (line.starts_with("HTTP/")) {
        t->response.headers.clear();
    } else if (line == "\r\n" || line == "\n") {
        if (!t->redirect_permitted()) return 0;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
    }
    return line.size();
}

size_t body_piece(Transfer* t, char* data, std::size_t n) {
    t->last_activity = std::chrono::steady_clock::now();
    if (!t->head_done && !t->deliver_head()) return 0;
    if (t->sink == nullptr) {
        if (n > t->max_body - t->response.body.size()) {
            t->too_large = true;
            return 0;
        }
        t->response.body.append(data, n);
        return n;
    }
    if (t->sink->body && !t->sink->body(std::string_view(data, n))) {
        t->aborted = true;
        return 0;
    }
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        return header_piece(t, std::string_view(data, size * count));
    } catch (...) {
        t->failure = std::current_exception();
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        return body_piece(t, data, size * count);
    } catch (...) {
        t->failure = std::current_exception();
        return 0;
    }
}

// curl calls this at least once a second, data or not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->idle_limit.count() > 0 &&
        std::chrono::steady_clock::now() - t->last_activity >= t->idle_limit) {
        t->idle_expired = true;
        return 1;
    }
    try {
        if (t->sink != nullptr && t->sink->tick && !t->sink->tick()) {
            t->aborted = true;
            return 1;
        }
    } catch (...) {
        t->failure = std::current_exception();
        return 1;
    }
    return 0;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) return v;
    }
    return std::nullopt;
}

struct Client::Impl {
    Settings settings;
    std::mutex pool_mutex;
    std::vector<CURL*> pool;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->share_locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->share_locks[data].unlock();
    }

    explicit Impl(Settings s) : settings(std::move(s)) {
        global_init();
        share = curl_share_init();
        if (share != nullptr) {
            curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
            curl_share_setopt(share, CURLSHOPT_USERDATA, this);
            // Name look-ups are shared. TLS sessions are not: each handle resumes only its own,
            // so a session ticket never serves two connections at once (TLS 1.3 tickets are meant
            // for one connection each), and a session is only ever touched by the one thread that
            // holds its handle. Pooled handles keep their connections alive, so this costs at most
            // one full handshake per handle and host.
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
    }

    ~Impl() {
        for (CURL* h : pool) curl_easy_cleanup(h);
        if (share != nullptr) curl_share_cleanup(share);
    }

    CURL* acquire() {
        {
            std::lock_guard lock(pool_mutex);
            if (!pool.empty()) {
                CURL* h = pool.back();
                pool.pop_back();
                return h;
            }
        }
        return curl_easy_init();
    }

    void release(CURL* h) {
        {
            std::lock_guard lock(pool_mutex);
            if (pool.size() < kMaxPooledHandles) {
                pool.push_back(h);
                return;
            }
        }
        curl_easy_cleanup(h);
    }

    std::expected<Response, Error> send(const Request& req, const Sink* sink);
};

std::expected<Response, Error> Client::Impl::send(const Request& req, const Sink* sink) {
    CURL* h = acquire();
    if (h == nullptr) return std::unexpected(Error{"curl_easy_init", CURLE_FAILED_INIT});
    // Reset keeps the handle's live connections, DNS and session caches.
    curl_easy_reset(h);

    Transfer t;
    t.handle = h;
    t.sink = sink;
    t.request = &req;
    t.follow = settings.follow_redirects;
    t.max_body = req.max_body.value_or(settings.max_body);
    std::array<char, CURL_ERROR_SIZE> errbuf{};

    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Peers are verified against the shared store, not a bundle curl would parse per connection.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &use_shared_authorities);
    if (share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share);
    if (!settings.user_agent.empty()) {
        curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str());
    }
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, settings.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    if (settings.connect_timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(settings.connect_timeout.count()));
    }
    if (settings.idle_read_timeout.count() > 0 || (sink != nullptr && sink->tick)) {
        // curl's own low-speed check averages over several seconds, so a body that stops after
        // a fast start would pass it for a while: watch for silence directly instead.
        t.idle_limit = settings.idle_read_timeout;
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    }
    if (settings.receive_buffer > 0) {
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, long(settings.receive_buffer));
    }
    const auto total = req.total_timeout.value_or(settings.total_timeout);
    if (total.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(total.count()));

    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    for (const auto& [k, v] : req.headers) {
        const std::string line = v.empty() ? k + ";" : k + ": " + v;
        headers = curl_slist_append(headers, line.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    if (req.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
    }

    curl_slist* connect_to = nullptr;
    if (const auto& d = devnet()) {
        // Any host, any port goes to the local network; the name stays in SNI and Host.
        connect_to = curl_slist_append(nullptr, ("::" + d->connect).c_str());
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(h);
    long last_status = 0;  // of the last response whose status line arrived, even a cut one
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &last_status);

    // The handle must not keep pointers into this frame once it is back in the pool.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);

    if (rc == CURLE_OK && !t.failure) {
        bool delivered = false;
        try {
            delivered = t.head_done || t.deliver_head();
        } catch (...) {
            t.failure = std::current_exception();
        }
        if (delivered && !t.failure) {
            release(h);
            return std::move(t.response);
        }
    }
    release(h);
    if (t.failure) std::rethrow_exception(t.failure);
    if (t.too_large) {
        Error err{"réponse trop grande (plus de " + std::to_string(t.max_body) + " octets)",
                  CURLE_WRITE_ERROR};
        err.too_large = true;
        err.status = last_status;
        return std::unexpected(std::move(err));
    }
    if (t.redirect_refused) {
        Error err{"redirection refusée", CURLE_WRITE_ERROR};
        err.redirect_refused = true;
        return std::unexpected(std::move(err));
    }
    if (rc == CURLE_OK) {
        Error err{"transfert interrompu", CURLE_WRITE_ERROR, false, false, true};
        err.status = last_status;
        return std::unexpected(std::move(err));
    }
    Error err;
    err.status = last_status;
    err.curl_code = int(rc);
    err.text = errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(rc);
    while (!err.text.empty() && err.text.back() == '\n') err.text.pop_back();
    err.partial = rc == CURLE_PARTIAL_FILE;
    err.timed_out = rc == CURLE_OPERATION_TIMEDOUT || t.idle_expired;
    if (t.idle_expired) {
        err.text = "Operation timed out: nothing received for " +
                   std::to_string(settings.idle_read_timeout.count()) + " milliseconds";
    }
    err.aborted = t.aborted;
    return std::unexpected(std::move(err));
}

Client::Client(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
Client::~Client() = default;

const Settings& Client::settings() const {
    return impl_->settings;
}

std::expected<Response, Error> Client::send(const Request& request) {
    return impl_->send(request, nullptr);
}

std::expected<Response, Error> Client::send(const Request& request, const Sink& sink) {
    return impl_->send(request, &sink);
}

}  // namespace qs::http
