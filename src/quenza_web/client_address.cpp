#include "quenza_web/client_address.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <stdexcept>

#include "fennick/client_network.hpp"
#include "util/strings.hpp"

namespace QuenzaWeb {

namespace {

// The 16-byte form of an address; IPv4 as an IPv4-mapped IPv6 address.
std::optional<std::array<std::uint8_t, 16>> address_bytes(std::string_view text, bool& v4) {
    std::string s(text);
    std::array<std::uint8_t, 16> out{};
    in_addr a4{};
    if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
        out[10] = out[11] = 0xff;
        std::memcpy(out.data() + 12, &a4, 4);
        v4 = true;
        return out;
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
        std::memcpy(out.data(), &a6, 16);
        static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        v4 = std::memcmp(out.data(), mapped, 12) == 0;
        return out;
    }
    return std::nullopt;
}

}  // namespace

TrustedProxies TrustedProxies::parse(std::string_view text) {
    TrustedProxies result;
    std::string normalized(text);
    for (char& c : normalized)
        if (c == ',' || c == '\t' || c == '\n' || c == '\r') c = ' ';
    for (std::string_view entry : Util::split(normalized, ' ')) {
        if (entry.empty()) continue;
        std::string_view host = entry;
        std::optional<long long> bits;
        if (auto slash = entry.find('/'); slash != std::string_view::npos) {
            host = entry.substr(0, slash);
            long long n = 0;
            if (!Util::parse_int(entry.substr(slash + 1), n) || n < 0)
                throw std::invalid_argument("invalid trusted proxy '" + std::string(entry) + "'");
            bits = n;
        }
        bool v4 = false;
        auto bytes = address_bytes(host, v4);
        if (!bytes) throw std::invalid_argument("invalid trusted proxy '" + std::string(entry) + "'");
        Network net;
        net.bytes = *bytes;
        long long max_bits = v4 ? 32 : 128;
        long long b = bits.value_or(max_bits);
        if (b > max_bits) throw std::invalid_argument("invalid trusted proxy '" + std::string(entry) + "'");
        net.prefix = static_cast<int>(v4 ? b + 96 : b);
        result.networks_.push_back(net);
    }
    return result;
}

bool TrustedProxies::contains(std::string_view address) const {
    bool v4 = false;
    auto bytes = address_bytes(address, v4);
    if (!bytes) return false;
    for (const auto& net : networks_) {
        int full = net.prefix / 8, rest = net.prefix % 8;
        if (std::memcmp(bytes->data(), net.bytes.data(), static_cast<std::size_t>(full)) != 0) continue;
        if (rest) {
            auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
            if ((((*bytes)[static_cast<std::size_t>(full)] ^ net.bytes[static_cast<std::size_t>(full)]) & mask) != 0)
                continue;
        }
        return true;
    }
    return false;
}

namespace {

// The rate-limit key of one address as a proxy wrote it; none for text that
// is not a plain address (a port, a name, garbage), which never counts as a
// client of its own.
std::optional<std::string> address_key(std::string_view text) {
    bool v4 = false;
    if (!address_bytes(text, v4)) return std::nullopt;
    return Fennick::client_network(text);
}

}  // namespace

std::string client_address(const HTTP::Server::Request& request, const TrustedProxies& trusted) {
    const std::string& peer = request.remote_address;
    if (!peer.empty() && trusted.contains(peer)) {
        for (const char* name : {"CF-Connecting-IP", "Fly-Client-IP"})
            if (auto v = request.headers.get(name))
                if (auto key = address_key(*v)) return *key;
        // Each proxy appends the address it was connected from, and whatever
        // stands further left was written by the client: the client is the
        // rightmost entry that is not one of the trusted proxies.
        if (auto v = request.headers.get("X-Forwarded-For")) {
            const auto entries = Util::split(*v, ',');
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                const std::string_view entry = Util::strip(*it);
                if (trusted.contains(entry)) continue;
                if (auto key = address_key(entry)) return *key;
                break;  // not an address: nothing to its left can be believed
            }
        }
    }
    return peer.empty() ? "unknown" : Fennick::client_network(peer);
}

}  // namespace QuenzaWeb
