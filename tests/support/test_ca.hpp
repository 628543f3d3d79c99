#pragma once
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace qs::test {

// A certificate authority and one server certificate signed by it, made in memory at start.
struct TestCertificates {
    EVP_PKEY* ca_key = nullptr;
    X509* ca_cert = nullptr;
    EVP_PKEY* server_key = nullptr;
    X509* server_cert = nullptr;
    std::string ca_pem;

    TestCertificates() = default;
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;
    ~TestCertificates();
};

// `names` become the server certificate's DNS names (wildcards allowed); 127.0.0.1 is added as
// an IP name. Aborts the test process when OpenSSL fails: nothing can run without it.
void make_certificates(TestCertificates& out, const std::vector<std::string>& names);

}  // namespace qs::test
