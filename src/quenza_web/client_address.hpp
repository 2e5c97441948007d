#pragma once
// Which client a request comes from, for the rate limit. Forwarding headers
// are only believed when the connection comes from a proxy the operator
// trusts: anybody else could put any address there and so escape the limit.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fennick/http.hpp"

namespace QuenzaWeb {

// A set of addresses and networks ("10.0.0.1", "192.168.0.0/16", "::1",
// "fd00::/8"), IPv4-mapped IPv6 addresses counting as their IPv4 form.
class TrustedProxies {
public:
    // Comma- or blank-separated entries; an empty text trusts nobody.
    // Throws std::invalid_argument naming a malformed entry.
    static TrustedProxies parse(std::string_view text);

    bool empty() const { return networks_.empty(); }
    bool contains(std::string_view address) const;

private:
    struct Network {
        std::array<std::uint8_t, 16> bytes{};
        int prefix = 0;  // bits that must match, out of 128
    };
    std::vector<Network> networks_;
};

// The rate-limit key of a request. From a trusted peer: CF-Connecting-IP,
// else Fly-Client-IP, each only when it is a plain address; else the
// rightmost X-Forwarded-For entry that is not a trusted proxy, when it is a
// plain address (the entries left of it are the client's own writing); else
// the peer. From anybody else: the peer's address. "unknown" when there is
// no peer address. An IPv6 address counts by its /64 network
// (Fennick::client_network), so that a host cannot take a fresh allowance
// with each address of its network.
std::string client_address(const HTTP::Server::Request& request, const TrustedProxies& trusted);

}  // namespace QuenzaWeb
