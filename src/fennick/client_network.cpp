/*
 * Reduces a client address to the key it is counted under: an IPv4-mapped IPv6 address becomes its
 * IPv4 text, and any other IPv6 address becomes its /64 prefix.
 */
#include "fennick/client_network.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace Fennick {

std::string client_network(std::string_view address) {
    const std::string text(address);
    in6_addr a6{};
    // Anything inet_pton cannot read as IPv6, plain IPv4 text included, is returned unchanged.
    if (inet_pton(AF_INET6, text.c_str(), &a6) != 1) return text;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char out[INET6_ADDRSTRLEN] = {};
    if (std::memcmp(a6.s6_addr, mapped, sizeof mapped) == 0) {
        in_addr a4{};
        std::memcpy(&a4, a6.s6_addr + 12, 4);
        return inet_ntop(AF_INET, &a4, out, sizeof out) ? std::string(out) : text;
    }
    // Zeroing the low 64 bits keeps only the /64: "2001:db8:1:2:3:4:5:6" becomes
    // "2001:db8:1:2::/64".
    std::memset(a6.s6_addr + 8, 0, 8);
    return inet_ntop(AF_INET6, &a6, out, sizeof out) ? std::string(out) + "/64" : text;
}

}  // namespace Fennick
