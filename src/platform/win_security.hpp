#pragma once
// Access lists of the current user's own files and folders (Windows only).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qs::platform::win {

// The current user's security identifier as text ("S-1-5-21-…"); empty when unknown.
inline const std::wstring& current_user_sid() {
    static const std::wstring sid = [] {
        std::wstring out;
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buf(size);
        if (size && ::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
            LPWSTR text = nullptr;
            if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid,
                                         &text)) {
                out = text;
                ::LocalFree(text);
            }
        }
        ::CloseHandle(token);
        return out;
    }();
    return sid;
}

// An access list giving the current user full control, inherited by what is created inside,
// and nothing to anyone else (the form of mode 0700 / 0600). Null when it cannot be built.
struct PrivateSecurity {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    PrivateSecurity() {
        const auto& sid = current_user_sid();
        if (sid.empty()) return;
        const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr)) {
            attributes.lpSecurityDescriptor = descriptor;
        }
    }
    ~PrivateSecurity() {
        if (descriptor) ::LocalFree(descriptor);
    }
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;
    SECURITY_ATTRIBUTES* get() { return descriptor ? &attributes : nullptr; }
};

// Whether `path` is a real folder (not a junction or a link) owned by the current user.
inline bool own_plain_folder(const std::wstring& path) {
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
        (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS) {
        return false;
    }
    bool mine = false;
    LPWSTR text = nullptr;
    if (owner && ::ConvertSidToStringSidW(owner, &text)) {
        mine = !current_user_sid().empty() && current_user_sid() == text;
        ::LocalFree(text);
    }
    ::LocalFree(sd);
    return mine;
}

}  // namespace qs::platform::win
