#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "http/devnet.hpp"
#include "main/navigation.hpp"
#include "shell/win32/win32_shell.hpp"

namespace qs::shell {

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

X509Ptr parse_pem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return {nullptr, X509_free};
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return {cert, X509_free};
}

std::string read_text(const std::string& path) {
    std::ifstream in(std::filesystem::path(platform::win::widen(path)), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Whether the server's certificate, with the chain it sent, verifies up to the local network's
// authority alone, for the host asked. Only then is the error overridden: a certificate that
// merely names that authority as its issuer is not enough.
bool signed_by_local_authority(ICoreWebView2ServerCertificateErrorDetectedEventArgs* args,
                               const std::string& ca_pem) {
    win::Com<ICoreWebView2Certificate> certificate;
    if (FAILED(args->get_ServerCertificate(certificate.put())) || !certificate) return false;
    LPWSTR text = nullptr;
    if (FAILED(certificate->ToPemEncoding(&text))) return false;
    auto leaf = parse_pem(win::take_string(text));
    auto ca = parse_pem(ca_pem);
    if (!leaf || !ca) return false;
    std::vector<X509Ptr> chain;
    win::Com<ICoreWebView2StringCollection> issuers;
    if (SUCCEEDED(certificate->get_PemEncodedIssuerCertificateChain(issuers.put())) && issuers) {
        UINT32 count = 0;
        issuers->get_Count(&count);
        for (UINT32 i = 0; i < count && i < 8; ++i) {
            LPWSTR pem = nullptr;
            if (FAILED(issuers->GetValueAtIndex(i, &pem))) continue;
            if (auto cert = parse_pem(win::take_string(pem))) chain.push_back(std::move(cert));
        }
    }
    LPWSTR uri = nullptr;
    const auto host = SUCCEEDED(args->get_RequestUri(&uri)) ? app::split_url(win::take_string(uri)).host
                                                            : std::string();
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    bool ok = false;
    if (store != nullptr && untrusted != nullptr && context != nullptr && !host.empty() &&
        X509_STORE_add_cert(store, ca.get()) == 1) {
        for (const auto& cert : chain) sk_X509_push(untrusted, cert.get());
        if (X509_STORE_CTX_init(context, store, leaf.get(), untrusted) == 1) {
            X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
            ok = X509_verify_cert(context) == 1;
        }
    }
    X509_STORE_CTX_free(context);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    return ok;
}

}  // namespace

// Builds with the local network override only (release builds never have one): its servers'
// certificates come from the local authority, which the runtime does not know. The default
// (error page, request cancelled) stays for every other certificate.
HRESULT install_local_network_certificates(Shell& shell) {
    const auto& net = http::devnet();
    if (!net || net->ca.empty()) return S_OK;
    const std::string ca_pem = read_text(net->ca);
    auto view = shell.view.as<ICoreWebView2_14>(IID_ICoreWebView2_14);
    if (!view) return E_NOINTERFACE;
    EventRegistrationToken token{};
    return view->add_ServerCertificateErrorDetected(
        win::handler<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
            IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler,
            [ca_pem](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
                if (signed_by_local_authority(args, ca_pem)) {
                    args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW);
                }
                return S_OK;
            })
            .get(),
        &token);
}

}  // namespace qs::shell
