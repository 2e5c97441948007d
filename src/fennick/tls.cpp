/*
 * Builds and owns one OpenSSL server context: the constructor sets its options, protocol floor and
 * verification defaults, and the key and chain loaders then fill it, throwing TlsError with the
 * library's queued error text when a step fails.
 */
#include "fennick/tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace Fennick {
namespace {

// The library's text for the oldest queued error, and the queue emptied.
std::string last_error_text() {
    unsigned long code = ERR_get_error();
    // Emptied so that errors queued behind this one don't turn up in a later message.
    ERR_clear_error();
    if (code == 0) return "Unknown or no error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

}  // namespace

SSL::SSL() : ctx_(SSL_CTX_new(TLS_server_method())) {
    if (!ctx_) throw TlsError("SSL_CTX_new: " + last_error_text());
    SSL_CTX_set_options(ctx_, SSL_OP_ALL | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx_, SSL_MODE_AUTO_RETRY | SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_default_verify_paths(ctx_);
    // If allocation fails, the client-certificate purpose is simply left unset; set1 does not take
    // ownership, so the parameter object is freed here.
    if (X509_VERIFY_PARAM* param = X509_VERIFY_PARAM_new()) {
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_CLIENT);
        SSL_CTX_set1_param(ctx_, param);
        X509_VERIFY_PARAM_free(param);
    }
    // Setup calls above may queue errors without failing, so they are dropped and a later
    // last_error_text reports only its own step.
    ERR_clear_error();
}

SSL::~SSL() { SSL_CTX_free(ctx_); }

void SSL::use_private_key_file(const std::string& path) {
    if (SSL_CTX_use_PrivateKey_file(ctx_, path.c_str(), SSL_FILETYPE_PEM) != 1)
        throw TlsError("SSL_CTX_use_PrivateKey_file: " + last_error_text());
}

void SSL::use_certificate_chain_file(const std::string& path) {
    if (SSL_CTX_use_certificate_chain_file(ctx_, path.c_str()) != 1)
        throw TlsError("SSL_CTX_use_certificate_chain_file: " + last_error_text());
}

}  // namespace Fennick
