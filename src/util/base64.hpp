#pragma once
// Base64 (RFC 4648) for embedded data images and HTTP credentials.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Util {

class Base64Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes text in the standard or the URL-safe alphabet (both may be mixed).
// Line feeds, carriage returns and "=" at the very end are dropped; line
// breaks between groups of four characters are skipped. A final single
// character is "Wrong size"; any other character is "Unexpected byte 0x..
// at offset N". The output is never larger than three quarters of the input.
std::vector<std::uint8_t> base64_decode(std::string_view text);

// Standard alphabet with "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace Util
