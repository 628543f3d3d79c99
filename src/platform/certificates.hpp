#pragma once
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

namespace qs::platform {

// The system's trusted root authorities (DER) where OpenSSL's default folders do not hold them:
// Windows' "ROOT" store for the current user (which includes the machine's). Empty on Linux,
// where OpenSSL reads the system's bundle itself.
inline std::vector<std::string> system_root_certificates() {
    std::vector<std::string> out;
#ifdef _WIN32
    HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return out;
    for (PCCERT_CONTEXT c = ::CertEnumCertificatesInStore(store, nullptr); c != nullptr;
         c = ::CertEnumCertificatesInStore(store, c)) {
        out.emplace_back(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
    }
    ::CertCloseStore(store, 0);
#endif
    return out;
}

}  // namespace qs::platform
