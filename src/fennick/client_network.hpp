#pragma once
// The key one client is counted under, for connection caps and rate limits.
#include <string>
#include <string_view>

namespace Fennick {

// An IPv4 address as written (an IPv4-mapped IPv6 address in its IPv4
// form); an IPv6 address by its /64 network ("2001:db8:1:2::/64"), since
// one host usually holds a whole /64 and can take a new address from it for
// every connection or request. Text that is no address is returned as it is.
std::string client_network(std::string_view address);

}  // namespace Fennick
