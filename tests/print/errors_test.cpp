#include <gtest/gtest.h>

#include <print/errors.hpp>

TEST(PrintError, CarriesItsMessageOnly) {
    try {
        throw Sorrel::Pdf::Error("unknown style 'x'");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unknown style 'x'");
    }
}
