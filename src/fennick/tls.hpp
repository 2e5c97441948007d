#pragma once
// One TLS server context: TLS 1.2 or newer (no renegotiation), the system's
// default certificate paths, a private key and a certificate chain from PEM
// files. The server builds its TLS listener over it.
#include <stdexcept>
#include <string>

struct ssl_ctx_st;

namespace Fennick {

class TlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SSL {
public:
    SSL();
    ~SSL();
    SSL(const SSL&) = delete;
    SSL& operator=(const SSL&) = delete;

    // Fail with "<step>: <the TLS library's error text>".
    void use_private_key_file(const std::string& path);
    void use_certificate_chain_file(const std::string& path);

    ssl_ctx_st* native() const { return ctx_; }

private:
    ssl_ctx_st* ctx_;
};

}  // namespace Fennick
