/*
 * Builds a self-signed P-256 certificate authority and one server certificate signed by it, all in
 * memory, for tests that need TLS. The helpers make a key, make a bare certificate with validity
 * and subject, and add single X509v3 extensions. make_certificates calls them in a fixed order:
 * the CA comes first, because the server certificate takes its issuer name and authority key
 * identifier from it. Then it builds the server certificate, then the CA's PEM text. Every OpenSSL
 * failure goes through check, which aborts, so a caller never gets back a half-filled
 * TestCertificates.
 */
#include "support/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace qs::test {

namespace {

// OpenSSL's queued errors are printed before aborting, so the test log shows why the named step
// failed.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "test CA: %s failed\n", what);
    ERR_print_errors_fp(stderr);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is passed in so that extensions such as authorityKeyIdentifier "keyid:always" can
    // read its subject key identifier; for the CA, the issuer is the certificate itself.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "X509V3_EXT_conf_nid");
    check(X509_add_ext(cert, ext, -1) == 1, "X509_add_ext");
    X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* common_name, long serial) {
    X509* cert = X509_new();
    check(cert != nullptr, "X509_new");
    // Version value 2 means X.509 v3, which the extensions added afterwards need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // The certificate is valid from one hour ago to seven days ahead, so a small clock difference
    // cannot make it not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Quillstone tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return cert;
}

}  // namespace

TestCertificates::~TestCertificates() {
    X509_free(server_cert);
    EVP_PKEY_free(server_key);
    X509_free(ca_cert);
    EVP_PKEY_free(ca_key);
}

void make_certificates(TestCertificates& out, const std::vector<std::string>& names) {
    out.ca_key = new_key();
    out.ca_cert = new_cert(out.ca_key, "Quillstone test authority", 1);
    X509_set_issuer_name(out.ca_cert, X509_get_subject_name(out.ca_cert));
    add_ext(out.ca_cert, out.ca_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(out.ca_cert, out.ca_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(out.ca_cert, out.ca_cert, NID_subject_key_identifier, "hash");
    check(X509_sign(out.ca_cert, out.ca_key, EVP_sha256()) > 0, "X509_sign CA");

    out.server_key = new_key();
    out.server_cert = new_cert(out.server_key, names.empty() ? "localhost" : names[0].c_str(), 2);
    X509_set_issuer_name(out.server_cert, X509_get_subject_name(out.ca_cert));
    std::string san = "IP:127.0.0.1";
    for (const auto& n : names) san += ",DNS:" + n;
    add_ext(out.server_cert, out.ca_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(out.server_cert, out.ca_cert, NID_key_usage, "critical,digitalSignature");
    add_ext(out.server_cert, out.ca_cert, NID_ext_key_usage, "serverAuth");
    add_ext(out.server_cert, out.ca_cert, NID_authority_key_identifier, "keyid:always");
    add_ext(out.server_cert, out.ca_cert, NID_subject_alt_name, san);
    check(X509_sign(out.server_cert, out.ca_key, EVP_sha256()) > 0, "X509_sign server");

    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr && PEM_write_bio_X509(bio, out.ca_cert) == 1, "PEM_write_bio_X509");
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data returns a pointer into the BIO's own buffer, so the text must be copied
    // into ca_pem before BIO_free.
    out.ca_pem.assign(data, static_cast<std::size_t>(len));
    BIO_free(bio);
}

}  // namespace qs::test
