#include <gtest/gtest.h>

#include <stdexcept>

#include <rastra/stream.hpp>

namespace {

using Rastra::FinishOnFailure;

TEST(FinishOnFailure, RunsOnlyWhenTheScopeFails) {
    int finished = 0;
    {
        const FinishOnFailure guard([&] { ++finished; });
    }
    EXPECT_EQ(finished, 0);
    try {
        const FinishOnFailure guard([&] { ++finished; });
        throw Rastra::FormatError("bad data");
    } catch (const Rastra::FormatError&) {}
    EXPECT_EQ(finished, 1);
}

TEST(FinishOnFailure, TheOriginalFailureWins) {
    // The stream is often what failed: finishing fails too, and the caller
    // must still see why the write stopped.
    try {
        const FinishOnFailure guard([] { throw Rastra::IOError("flush failed"); });
        throw Rastra::MemoryError("too large");
    } catch (const Rastra::MemoryError& e) {
        EXPECT_STREQ(e.what(), "too large");
    } catch (...) {
        ADD_FAILURE() << "the finishing failure replaced the original one";
    }
}

}  // namespace
