// Stands in for javaw.exe of the Windows Java runtimes the local network serves (no Windows Java
// can be had where the network runs). It reads its command line as the Java launcher does, refuses
// what the real runtime would refuse (an option without its value, no main class, a main class
// that no class-path jar holds, a bad heap size), then behaves as the demo game: it prints its
// lines, checks every class-path entry, asks the quick-play server for its status and exits 0, or
// with the code written in demo-exit-code.txt of its working folder.
//
// Standalone on purpose: it links nothing of the launcher, so it cannot share the launcher's bugs.

// Order matters: winsock2.h before windows.h, shellapi.h after it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <shellapi.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The class the local network's version descriptions name as their main class.
constexpr std::wstring_view kDemoMain = L"quillstone.demo.Game";

// Sized in two passes: the first call returns the UTF-8 byte count, the second fills a buffer of
// that size.
std::string utf8(std::wstring_view w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// javaw has no console: it writes only to the handles its parent gave it. Lines end as Java's
// println ends them on Windows.
void write_line(DWORD which, const std::string& text) {
    // A missing or invalid handle means the parent gave none, and the line is dropped.
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    const std::string line = text + "\r\n";
    DWORD written = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}
void out(const std::string& text) {
    write_line(STD_OUTPUT_HANDLE, text);
}
void err(const std::string& text) {
    write_line(STD_ERROR_HANDLE, text);
}

// The Java launcher's own failure: message, then exit 1.
int vm_error(const std::string& message) {
    err(message);
    err("Error: Could not create the Java Virtual Machine.");
    err("Error: A fatal exception has occurred. Program will exit.");
    return 1;
}

// The whole file as bytes, or nothing if it cannot be opened.
std::optional<std::string> read_file(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True only for an existing path that is not a folder.
bool is_file(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Little-endian read of `bytes` bytes at `at`, so 0x34 0x12 gives 0x1234; the caller keeps `at +
// bytes` inside the string.
std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Whether a jar's central directory names `entry`. Damaged or unreadable jars hold nothing, as
// for the Java class loader.
bool jar_holds(const std::wstring& jar, const std::string& entry) {
    const auto bytes = read_file(jar);
    // 22 bytes is the size of an end-of-central-directory record with no comment.
    if (!bytes || bytes->size() < 22) return false;
    const std::string& z = *bytes;
    // That record starts within the last 65557 bytes, 22 plus the longest 65535-byte archive
    // comment, so the scan stops there.
    const std::size_t lowest = z.size() > 65557 ? z.size() - 65557 : 0;
    std::size_t eocd = std::string::npos;
    // Scans backwards from size - 22, the last place the record could start, so the signature
    // nearest the end wins.
    for (std::size_t i = z.size() - 22 + 1; i-- > lowest;) {
        if (z.compare(i, 4, "PK\x05\x06") == 0) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string::npos) return false;
    // Offset 10 of the record holds the total entry count, and offset 16 holds where the central
    // directory starts.
    const std::uint32_t count = le(z, eocd + 10, 2);
    std::size_t at = le(z, eocd + 16, 4);
    for (std::uint32_t n = 0; n < count; ++n) {
        // Each central-directory header has 46 fixed bytes and must begin with its signature; a
        // truncated or misplaced header counts as damage and ends the search.
        if (at + 46 > z.size() || z.compare(at, 4, "PK\x01\x02") != 0) return false;
        const std::size_t name_len = le(z, at + 28, 2);
        // The name, extra-field and comment lengths at offsets 28, 30 and 32 locate the next
        // header.
        const std::size_t next = at + 46 + name_len + le(z, at + 30, 2) + le(z, at + 32, 2);
        if (at + 46 + name_len > z.size()) return false;
        // Byte-exact match against a slash-separated path such as quillstone/demo/Game.class.
        if (z.compare(at + 46, name_len, entry) == 0) return true;
        at = next;
    }
    return false;
}

// Keeps empty pieces, so "a;;b" gives "a", "", "b" and empty text gives one empty string; callers
// skip the empty entries.
std::vector<std::wstring> split(std::wstring_view text, wchar_t sep) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(sep, start);
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::wstring_view::npos) return parts;
        start = end + 1;
    }
}

// -Xmx / -Xms sizes: digits with an optional k, m, g or t unit; bytes, or nothing when invalid.
std::optional<unsigned long long> heap_size(std::wstring_view v) {
    // For example, "512m" drops the m, reads 512 and gives 512 << 20 = 536870912 bytes; "512"
    // alone is bytes. "m", "", "5x" and more than 12 digits give nothing.
    unsigned long long unit = 1;
    if (!v.empty()) {
        switch (v.back()) {
            case L'k':
            case L'K':
                unit = 1ull << 10;
                break;
            case L'm':
            case L'M':
                unit = 1ull << 20;
                break;
            case L'g':
            case L'G':
                unit = 1ull << 30;
                break;
            case L't':
            case L'T':
                unit = 1ull << 40;
                break;
            default:
                break;
        }
        if (unit != 1) v.remove_suffix(1);
    }
    if (v.empty() || v.size() > 12) return std::nullopt;
    unsigned long long n = 0;
    for (const wchar_t c : v) {
        if (c < L'0' || c > L'9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - L'0');
    }
    return n * unit;
}

// The version in the runtime's release file (beside bin/), as java.version would report it.
std::string runtime_version() {
    // The executable's own path with its last two components removed: C:\jdk\bin\javaw.exe becomes
    // C:\jdk, where the release file is looked for.
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    std::wstring root(buf, n);
    for (int up = 0; up < 2; ++up) {  // <root>\bin\javaw.exe
        const auto sep = root.find_last_of(L"\\/");
        root.erase(sep == std::wstring::npos ? 0 : sep);
    }
    const auto release = read_file(root + L"\\release");
    const std::string key = "JAVA_VERSION=\"";
    if (release) {
        std::istringstream lines(*release);
        for (std::string line; std::getline(lines, line);) {
            // Returns the text between the quotes of the first JAVA_VERSION line; with no file or
            // no such line the result is "unknown".
            if (line.rfind(key, 0) == 0)
                return line.substr(key.size(), line.find('"', key.size()) - key.size());
        }
    }
    return "unknown";
}

// What parse extracts: the class path and whether it was given at all, the raw -Xmx and -Xms
// values, the main class, and every argument after it.
struct Command {
    std::wstring class_path;
    bool class_path_given = false;
    std::optional<std::wstring> xmx, xms;
    std::wstring main_class;
    std::vector<std::wstring> args;
};

// Options that take the next argument as their value.
bool takes_value(std::wstring_view o) {
    static const std::set<std::wstring_view> names = {L"-cp",           L"-classpath",
                                                      L"--class-path",  L"-p",
                                                      L"--module-path", L"--add-modules",
                                                      L"--add-opens",   L"--add-exports",
                                                      L"--add-reads",   L"--enable-native-access"};
    return names.count(o) > 0;
}

// Options accepted without a separate value, either by exact name or by a prefix that carries its
// value after a colon or an equals sign.
bool plain_option(std::wstring_view o) {
    static const std::set<std::wstring_view> names = {L"-server",
                                                      L"-client",
                                                      L"-ea",
                                                      L"-da",
                                                      L"-esa",
                                                      L"-dsa",
                                                      L"-enableassertions",
                                                      L"-disableassertions",
                                                      L"-enablesystemassertions",
                                                      L"-disablesystemassertions",
                                                      L"-showversion",
                                                      L"--show-version",
                                                      L"-verbose",
                                                      L"-verbose:class",
                                                      L"-verbose:gc",
                                                      L"-verbose:jni"};
    if (names.count(o) > 0) return true;
    for (const std::wstring_view prefix :
         {L"-ea:", L"-da:", L"-enableassertions:", L"-disableassertions:", L"-javaagent:",
          L"-agentlib:", L"-agentpath:", L"--add-modules=", L"--add-opens=", L"--add-exports=",
          L"--add-reads=", L"--enable-native-access="}) {
        if (o.starts_with(prefix)) return true;
    }
    return false;
}

// -XX:+Name, -XX:-Name or -XX:Name=value.
bool xx_option(std::wstring_view o) {
    // Drops "-XX:" and one sign; the name before any '=' must be non-empty and made of letters,
    // digits or underscores. "-XX:+UseFoo" passes, while "-XX:=1" and "-XX:Use.Foo" do not.
    o.remove_prefix(4);
    if (!o.empty() && (o[0] == L'+' || o[0] == L'-')) o.remove_prefix(1);
    const auto eq = o.find(L'=');
    const auto name = o.substr(0, eq);
    if (name.empty()) return false;
    for (const wchar_t c : name) {
        if (!iswalnum(c) && c != L'_') return false;
    }
    return true;
}

// Parses the Java command line; an error is the exit code after the message was written.
std::optional<int> parse(const std::vector<std::wstring>& argv, Command& cmd) {
    // argv[0] is the program itself; options run until the first argument that is empty or does
    // not start with '-', which is taken as the main class.
    std::size_t i = 1;
    for (; i < argv.size(); ++i) {
        const std::wstring& a = argv[i];
        if (a.empty() || a[0] != L'-') break;
        if (takes_value(a)) {
            if (i + 1 >= argv.size()) {
                err("Error: " + utf8(a) + " requires " +
                    (a == L"-cp" || a == L"-classpath" || a == L"--class-path"
                         ? std::string("class path specification")
                         : "an argument"));
                return 1;
            }
            // Of the value-taking options, only the class-path spellings keep their value; the
            // others' values are skipped.
            if (a == L"-cp" || a == L"-classpath" || a == L"--class-path") {
                cmd.class_path = argv[i + 1];
                cmd.class_path_given = true;
            }
            ++i;
        } else if (a.starts_with(L"--class-path=")) {
            // 13 is the length of "--class-path=".
            cmd.class_path = a.substr(13);
            cmd.class_path_given = true;
        } else if (a.starts_with(L"-D")) {
            // -D needs a property name: "-D" and "-D=x" are refused, while "-Dname" and "-Dname=x"
            // are accepted and ignored.
            if (a.size() == 2 || a[2] == L'=') return vm_error("Unrecognized option: " + utf8(a));
        } else if (a.starts_with(L"-XX:")) {
            if (!xx_option(a))
                return vm_error("Unrecognized VM option '" + utf8(a.substr(4)) + "'");
        } else if (a.starts_with(L"-Xmx") || a.starts_with(L"-Xms")) {
            if (!heap_size(std::wstring_view(a).substr(4))) {
                return vm_error(std::string(a[3] == L'x' ? "Invalid maximum heap size: "
                                                         : "Invalid initial heap size: ") +
                                utf8(a));
            }
            (a[3] == L'x' ? cmd.xmx : cmd.xms) = a.substr(4);
        } else if (a.starts_with(L"-Xss") || a == L"-Xint" || a.starts_with(L"-Xshare:") ||
                   a.starts_with(L"-Xlog") || a.starts_with(L"-Xverify:") || a == L"-Xrs" ||
                   a == L"-Xnoclassgc") {
            // Accepted as they are; any other -X option (-XstartOnFirstThread, macOS only, among
            // them) is refused below.
        } else if (a == L"-jar") {
            err("Error: this runtime starts a main class from the class path; -jar is not "
                "supported");
            return 1;
        } else if (!plain_option(a)) {
            return vm_error("Unrecognized option: " + utf8(a));
        }
    }
    // Both values were validated in the loop, so the dereferences hold; for example, -Xms2g with
    // -Xmx1g is refused.
    if (cmd.xmx && cmd.xms && *heap_size(*cmd.xms) > *heap_size(*cmd.xmx)) {
        err("Error occurred during initialization of VM");
        err("Initial heap size set to a larger value than the maximum heap size");
        return 1;
    }
    // The options used up every argument, so no main class remains.
    if (i >= argv.size()) {
        err("Error: no main class given");
        err("Usage: javaw [options] <mainclass> [args...]");
        return 1;
    }
    cmd.main_class = argv[i];
    // Everything after the main class goes to the game untouched, even when it starts with '-'.
    cmd.args.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
    if (!cmd.class_path_given) {
        // Without -cp the class path comes from CLASSPATH, else the working folder.
        const wchar_t* env = _wgetenv(L"CLASSPATH");
        // An empty CLASSPATH counts as unset.
        cmd.class_path = env && *env ? env : L".";
    }
    return std::nullopt;
}

// The game's own options that take no value; every other "--name" takes the next argument.
bool game_flag(std::wstring_view name) {
    static const std::set<std::wstring_view> flags = {L"--demo",
                                                      L"--fullscreen",
                                                      L"--checkGlErrors",
                                                      L"--jfrProfile",
                                                      L"--disableMultiplayer",
                                                      L"--disableChat",
                                                      L"--renderDebugLabels",
                                                      L"--tracy",
                                                      L"--tracyNoImages"};
    return flags.count(name) > 0;
}

// The first occurrence wins; a name in last position has no value and gives nothing.
std::optional<std::wstring> value_after(const std::vector<std::wstring>& args,
                                        std::wstring_view name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) return args[i + 1];
    }
    return std::nullopt;
}

// The game's option parser: options given without their value, and the options the game cannot
// start without.
std::optional<int> check_game_args(const std::vector<std::wstring>& args) {
    // Arguments not starting with "--" are skipped, and each non-flag option consumes the next
    // argument whatever it is. So "--username --demo" makes "--demo" the user name, and a trailing
    // "--width" fails.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!args[i].starts_with(L"--") || game_flag(args[i])) continue;
        if (i + 1 >= args.size()) {
            err("Exception in thread \"main\" joptsimple.OptionMissingRequiredArgumentException: "
                "Option " +
                utf8(args[i].substr(2)) + " requires an argument");
            return 1;
        }
        ++i;
    }
    std::string missing;
    // With both missing, the message ends "[version, accessToken]".
    for (const std::wstring_view required : {L"--version", L"--accessToken"}) {
        if (!value_after(args, required))
            missing += (missing.empty() ? "" : ", ") + utf8(required.substr(2));
    }
    if (!missing.empty()) {
        err("Exception in thread \"main\" joptsimple.MissingRequiredOptionsException: "
            "Missing required option(s) [" +
            missing + "]");
        return 1;
    }
    return std::nullopt;
}

// The local network maps the servers' public names to loopback ports in its override file.
std::string resolve(const std::string& host_port) {
    const wchar_t* file = _wgetenv(L"QUILLSTONE_DEVNET");
    if (!file || !*file) return host_port;
    const auto json = read_file(file);
    if (!json) return host_port;
    const auto key = json->find("\"" + host_port + "\"");
    if (key == std::string::npos) return host_port;
    // Steps past the key and its two quotes.
    std::size_t at = key + host_port.size() + 2;
    while (at < json->size() && std::isspace(static_cast<unsigned char>((*json)[at]))) ++at;
    if (at >= json->size() || (*json)[at] != ':') return host_port;
    ++at;
    while (at < json->size() && std::isspace(static_cast<unsigned char>((*json)[at]))) ++at;
    if (at >= json->size() || (*json)[at] != '"') return host_port;
    const auto end = json->find('"', at + 1);
    return end == std::string::npos ? host_port : json->substr(at + 1, end - at - 1);
}

// 7 bits per byte, low bits first, with the high bit set while more bytes follow; 300 becomes 0xAC
// 0x02.
void put_varint(std::string& out, std::uint32_t v) {
    while (v & ~0x7Fu) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// Owns one socket and closes it on destruction, including on every early return in ping; copying
// is deleted so the socket is closed only once.
class Socket {
  public:
    explicit Socket(SOCKET s) : s_(s) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }

    bool send_all(const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            const int n = ::send(s_, data.data() + off, static_cast<int>(data.size() - off), 0);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool read_exact(char* buf, std::size_t n) {
        while (n > 0) {
            const int r = ::recv(s_, buf, static_cast<int>(n), 0);
            if (r <= 0) return false;
            buf += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    // At most five bytes, with shifts 0 to 28; a longer number or a failed read gives nothing.
    std::optional<std::uint32_t> read_varint() {
        std::uint32_t v = 0;
        for (int shift = 0; shift <= 28; shift += 7) {
            char b;
            if (!read_exact(&b, 1)) return std::nullopt;
            v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) return v;
        }
        return std::nullopt;
    }

  private:
    SOCKET s_;
};

// The game's server-list status exchange (handshake with next state 1, then a status request);
// the status JSON, or nothing after writing why.
std::optional<std::string> ping(const std::string& host_port) {
    const auto fail = [](const std::string& why) -> std::optional<std::string> {
        err("status request failed: " + why);
        return std::nullopt;
    };
    // The handshake names the host as given, so its colon is found separately from the one in the
    // resolved target.
    const auto colon = host_port.rfind(':');
    const std::string target = resolve(host_port);
    const auto target_colon = target.rfind(':');
    if (colon == std::string::npos || target_colon == std::string::npos)
        return fail("no port in " + host_port);
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return fail("WSAStartup");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(target.substr(0, target_colon).c_str(), target.substr(target_colon + 1).c_str(),
                    &hints, &found) != 0 ||
        found == nullptr) {
        return fail("unknown host " + target);
    }
    Socket s(::socket(found->ai_family, found->ai_socktype, found->ai_protocol));
    // The port written into the handshake comes from the resolved address, while the host name is
    // the original one.
    std::uint16_t port = 0;
    if (found->ai_family == AF_INET) {
        port = ntohs(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_port);
    } else if (found->ai_family == AF_INET6) {
        port = ntohs(reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_port);
    }
    // Connect within 3 seconds, then 3 seconds for each read, as the demo game does.
    u_long nonblocking = 1;
    // Connects in non-blocking mode so select can bound the wait to 3 s; WSAEWOULDBLOCK only means
    // the connection is still in progress.
    ioctlsocket(s.get(), FIONBIO, &nonblocking);
    const int started = ::connect(s.get(), found->ai_addr, static_cast<int>(found->ai_addrlen));
    freeaddrinfo(found);
    if (started != 0 && WSAGetLastError() != WSAEWOULDBLOCK)
        return fail("connect: error " + std::to_string(WSAGetLastError()));
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s.get(), &writable);
    FD_SET(s.get(), &failed);
    timeval limit{3, 0};
    // Winsock reports a failed non-blocking connect in the except set, and zero ready sockets
    // means the 3 s ran out.
    if (::select(0, nullptr, &writable, &failed, &limit) <= 0 || FD_ISSET(s.get(), &failed)) {
        return fail("connect to " + target + " refused or timed out");
    }
    // Back to blocking mode, with a 3 s limit on each send and each receive.
    nonblocking = 0;
    ioctlsocket(s.get(), FIONBIO, &nonblocking);
    DWORD timeout_ms = 3000;
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);
    setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);

    const std::string host = host_port.substr(0, colon);
    // Handshake body: packet id 0, protocol number 767, the host as a varint-length string, the
    // port big-endian, then next state 1 for status.
    std::string hs;
    hs += '\0';
    put_varint(hs, 767);
    put_varint(hs, static_cast<std::uint32_t>(host.size()));
    hs += host;
    hs += static_cast<char>(port >> 8);
    hs += static_cast<char>(port & 0xFF);
    put_varint(hs, 1);
    std::string packet;
    // The length-prefixed handshake and the status request, a one-byte packet holding id 0, are
    // sent together.
    put_varint(packet, static_cast<std::uint32_t>(hs.size()));
    packet += hs;
    packet += std::string("\x01\x00", 2);
    if (!s.send_all(packet)) return fail("send failed");
    // The reply's packet length and packet id are read and ignored; the JSON string's own length
    // comes next.
    if (!s.read_varint() || !s.read_varint()) return fail("no answer");
    const auto len = s.read_varint();
    // Status JSON longer than 2 MiB is refused.
    if (!len || *len > (1u << 21)) return fail("bad status length");
    std::string body(*len, '\0');
    if (!s.read_exact(body.data(), body.size())) return fail("status cut short");
    return body;
}

// Runs in the order of the Java launcher and then the game: options, class loading, game
// arguments, then the demo's output, class-path check, status request and exit code. Each stage
// that fails ends the run with its own code.
int run(const std::vector<std::wstring>& argv) {
    // These variables are reported as the Java launcher does, before any parsing.
    for (const wchar_t* name : {L"JAVA_TOOL_OPTIONS", L"_JAVA_OPTIONS"}) {
        const wchar_t* v = _wgetenv(name);
        if (v && *v) err("Picked up " + utf8(name) + ": " + utf8(v));
    }
    Command cmd;
    if (const auto code = parse(argv, cmd)) return *code;

    // The class loader: the main class must come from a jar of the class path.
    std::wstring class_file = cmd.main_class;
    for (auto& c : class_file) {
        if (c == L'.') c = L'/';
    }
    const std::string entry = utf8(class_file) + ".class";
    // ';' separates class-path entries; the first existing file whose jar holds the entry loads
    // the class.
    const auto entries = split(cmd.class_path, L';');
    bool loaded = false;
    for (const auto& e : entries) {
        if (!e.empty() && is_file(e) && jar_holds(e, entry)) {
            loaded = true;
            break;
        }
    }
    if (!loaded) {
        err("Error: Could not find or load main class " + utf8(cmd.main_class));
        err("Caused by: java.lang.ClassNotFoundException: " + utf8(cmd.main_class));
        return 1;
    }
    // A class found in a jar must still be the demo main class.
    if (cmd.main_class != kDemoMain && class_file != L"quillstone/demo/Game") {
        err("Error: this runtime only runs " + utf8(kDemoMain) + ", not " + utf8(cmd.main_class));
        return 1;
    }
    if (const auto code = check_game_args(cmd.args)) return *code;

    // From here on, the demo game's own lines.
    out("Quillstone demo game, Java " + runtime_version());
    for (const auto& a : cmd.args) out("arg: " + utf8(a));
    int missing = 0;
    // Every non-empty entry is checked again and listed, so a missing jar is reported even when
    // the class loaded from another one.
    for (const auto& e : entries) {
        if (e.empty()) continue;
        const bool ok = is_file(e);
        out((ok ? "cp ok: " : "cp MISSING: ") + utf8(e));
        if (!ok) ++missing;
    }
    if (missing > 0) {
        err(std::to_string(missing) + " class-path entries are missing");
        return 1;
    }
    // Only a non-empty --quickPlayMultiplayer value triggers the status request; if it fails,
    // "null" is printed and the exit code is 4.
    const auto server = value_after(cmd.args, L"--quickPlayMultiplayer");
    if (server && !server->empty()) {
        const auto status = ping(utf8(*server));
        out("server status: " + status.value_or("null"));
        if (!status) return 4;
    }
    int code = 0;
    // A relative path, so the file is looked for in the working folder; with no file the exit code
    // is 0.
    if (const auto text = read_file(L"demo-exit-code.txt")) {
        char* end = nullptr;
        const long v = std::strtol(text->c_str(), &end, 10);
        while (end && *end && std::isspace(static_cast<unsigned char>(*end))) ++end;
        // strtol skips leading whitespace and the loop above skips trailing whitespace, so " 7\n"
        // gives 7; empty text, no digits, or other characters after the number are refused.
        if (end == text->c_str() || (end && *end)) {
            err("Exception in thread \"main\" java.lang.NumberFormatException: For input string: "
                "\"" +
                *text + "\"");
            return 1;
        }
        code = static_cast<int>(v);
    }
    out("exit " + std::to_string(code));
    return code;
}

}  // namespace

// argv[0] is the program path, as parse expects; the array from CommandLineToArgvW is freed with
// LocalFree once copied.
int main() {
    int count = 0;
    wchar_t** raw = CommandLineToArgvW(GetCommandLineW(), &count);
    if (raw == nullptr) {
        err("Error: unreadable command line");
        return 1;
    }
    std::vector<std::wstring> argv(raw, raw + count);
    LocalFree(raw);
    return run(argv);
}
