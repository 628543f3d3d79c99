#include "platform/program.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/uuid.hpp"
#include "platform/win_security.hpp"
#include "platform/win_text.hpp"
#include "platform/windows_command_line.hpp"

namespace qs::platform {

namespace fs = std::filesystem;

std::optional<fs::path> executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    std::error_code ec;
    auto resolved = fs::canonical(fs::path(buf), ec);
    return ec ? fs::path(buf) : resolved;
}

std::vector<std::string> start_arguments() {
    std::vector<std::string> out;
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr) return out;
    for (int i = 1; i < argc; ++i) out.push_back(win::narrow(argv[i]));
    ::LocalFree(argv);
    return out;
}

// Tries what the swap would do: create and delete an entry there.
bool folder_writable(const fs::path& folder) {
    const std::wstring probe = win::long_path(
        (folder / (L".quillstone-probe-" + std::to_wstring(::GetCurrentProcessId()))).wstring());
    HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

bool process_running(int pid) {
    if (pid <= 0) return false;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return running;
}

// Windows has no call that exchanges two folders in one step; the update there goes through the
// installer instead.
std::expected<void, ExchangeError> exchange_paths(const fs::path&, const fs::path&) {
    return std::unexpected(
        ExchangeError{"échange de dossiers non disponible sous Windows", true});
}

std::expected<void, std::string> start_program(const fs::path& program,
                                               const std::vector<std::string>& args) {
    std::wstring line = win::widen(windows_command_line(program.string(), args));
    const std::wstring exe = win::long_path(program.wstring());
    STARTUPINFOW info{};
    info.cb = sizeof info;
    PROCESS_INFORMATION pi{};
    // Nothing inherited: the new program gets this one's console and environment only.
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &info, &pi)) {
        return std::unexpected(win::error_text(::GetLastError()));
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {};
}

std::optional<fs::path> local_app_data() {
    PWSTR local = nullptr;
    std::optional<fs::path> out;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local))) {
        out = fs::path(std::wstring(local));
    }
    if (local) ::CoTaskMemFree(local);
    return out;
}

namespace {

// The folders HeldProgram makes start with this, so that nothing else in the parent is removed.
constexpr std::wstring_view kHeldPrefix = L"held-";

std::string last_error_text() { return win::error_text(::GetLastError()); }

}  // namespace

std::expected<HeldProgram, std::string> HeldProgram::write(const fs::path& parent,
                                                           const std::string& file_name,
                                                           std::string_view bytes) {
    const std::wstring base = fs::absolute(parent).wstring();
    // Created private when missing; whatever was there must be a real folder of this user's: a
    // junction, or a folder another account made in advance, could lead the program elsewhere.
    (void)create_private_dirs(parent);
    if (!win::own_plain_folder(win::long_path(base))) {
        return std::unexpected("dossier " + win::narrow(base) +
                               " refusé (pas un dossier à soi, ou un lien)");
    }
    win::PrivateSecurity security;
    if (!security.get()) return std::unexpected(std::string("droits privés impossibles à établir"));
    // A new folder: CreateDirectoryW fails on anything already there, link or not.
    const std::wstring folder =
        win::long_path(base + L"\\" + std::wstring(kHeldPrefix) + win::widen(random_uuid()));
    if (!::CreateDirectoryW(folder.c_str(), security.get())) {
        return std::unexpected("dossier de l'installateur impossible à créer (" + last_error_text() + ")");
    }
    const std::wstring file = win::long_path(folder + L"\\" + win::widen(file_name));
    const auto fail = [&](std::string what) -> std::expected<HeldProgram, std::string> {
        ::DeleteFileW(file.c_str());
        ::RemoveDirectoryW(folder.c_str());
        return std::unexpected(std::move(what));
    };
    HANDLE out = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, security.get(), CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return fail("écriture de l'installateur impossible (" + last_error_text() + ")");
    std::string_view rest = bytes;
    bool written = true;
    while (written && !rest.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
        DWORD n = 0;
        written = ::WriteFile(out, rest.data(), chunk, &n, nullptr) && n > 0;
        rest.remove_prefix(n);
    }
    written = written && ::FlushFileBuffers(out);
    const std::string write_error = written ? std::string() : last_error_text();
    ::CloseHandle(out);
    if (!written) return fail("écriture de l'installateur impossible (" + write_error + ")");
    // Held from here to the start: readable (the system maps it to run it), never writable nor
    // deletable by anyone else. What is on disk is compared with the verified bytes under that
    // hold, so the program started is the one that was verified.
    HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held == INVALID_HANDLE_VALUE) return fail("installateur introuvable après écriture (" + last_error_text() + ")");
    std::vector<char> buf(1 << 16);
    std::size_t offset = 0;
    bool same = true;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(held, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
            same = false;
            break;
        }
        if (n == 0) break;
        if (offset + n > bytes.size() || std::memcmp(bytes.data() + offset, buf.data(), n) != 0) {
            same = false;
            break;
        }
        offset += n;
    }
    if (!same || offset != bytes.size()) {
        ::CloseHandle(held);
        return fail(std::string("l'installateur écrit n'est pas celui qui a été vérifié"));
    }
    return HeldProgram(fs::path(file), held);
}

HeldProgram::~HeldProgram() {
    if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));
}

std::expected<void, std::string> HeldProgram::start(const std::vector<std::string>& args) {
    if (!handle_) return std::unexpected(std::string("programme déjà lâché"));
    auto started = start_program(path_, args);
    ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    return started;
}

void remove_held_programs(const fs::path& parent) {
    if (!win::own_plain_folder(win::long_path(fs::absolute(parent).wstring()))) return;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::wstring name = it->path().filename().wstring();
        if (!name.starts_with(kHeldPrefix)) continue;
        const std::wstring folder = win::long_path(it->path().wstring());
        // Only plain folders are entered, and only their plain files deleted: a running
        // installer refuses its deletion and stays for the next time.
        const DWORD attrs = ::GetFileAttributesW(folder.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
            (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
            continue;
        }
        std::error_code inner;
        for (fs::directory_iterator f(it->path(), inner), fend; !inner && f != fend; f.increment(inner)) {
            ::DeleteFileW(win::long_path(f->path().wstring()).c_str());
        }
        ::RemoveDirectoryW(folder.c_str());
    }
}

}  // namespace qs::platform
