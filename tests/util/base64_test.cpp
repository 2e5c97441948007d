/*
 * Checks the base64 decoder and encoder in the util library. Decoding accepts both the standard
 * and the URL-safe alphabets, with or without final padding, and with line breaks between groups.
 * It rejects stray bytes and a lone last character with a Base64Error. Encoding pads its output,
 * and any byte string survives a round trip through the encoder and decoder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/base64.hpp"

namespace {

// Copies the decoded bytes into a string so that EXPECT_EQ can compare them with text and print
// them.
std::string decoded(std::string_view text) {
    const auto bytes = Util::base64_decode(text);
    return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, DecodesBothAlphabetsAndShortFinalGroups) {
    struct Case {
        const char* in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TWE", "Ma"},
        {"TQ==", "M"},
        {"TQ", "M"},
        {"TWFu\nTWFu\r\n", "ManMan"},  // breaks between groups, and at the end
        {"-_-_", "\xfb\xff\xbf"},      // URL-safe
        {"+/-_", "\xfb\xff\xbf"},      // both mixed
        {"TWFu==\n", "Man"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(decoded(c.in), c.out);
    }
}

TEST(Base64, RefusesStrayCharactersAndSingleFinalCharacter) {
    struct Case {
        const char* in;
        const char* message;
    };
    // Offsets count from zero over the whole input: in "TW Fu" the space is byte 2. "TWFuT" leaves
    // one character after a full group of four.
    const Case cases[] = {
        {"TWFuT", "Wrong size"},
        {"TW Fu", "Unexpected byte 0x20 at offset 2"},
        {"TW=u", "Unexpected byte 0x3D at offset 2"},
        {"TWFu,TWFu", "Unexpected byte 0x2C at offset 4"},
        {"TW\nFu", "Unexpected byte 0x0A at offset 2"},  // a break inside a group
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        try {
            Util::base64_decode(c.in);
            ADD_FAILURE() << "no error";
        } catch (const Util::Base64Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
    EXPECT_EQ(Util::base64_encode("user:pa ss"), "dXNlcjpwYSBzcw==");
    EXPECT_EQ(Util::base64_encode("ab"), "YWI=");
    EXPECT_EQ(Util::base64_encode(""), "");
    std::string all;
    // Every byte value from 0 to 255, including zero and bytes from 0x80 up, must survive the
    // round trip.
    for (int i = 0; i < 256; ++i) all += char(i);
    EXPECT_EQ(decoded(Util::base64_encode(all)), all);
}

}  // namespace
