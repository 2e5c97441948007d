#include "quenza_web/queue_share.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quenza_web/errors.hpp"

namespace {

using QuenzaWeb::QueueShares;

TEST(QueueShares, AnAddressMayHoldItsShareOfThePlaces) {
    const struct {
        std::int32_t places;
        std::size_t addresses;
        std::int32_t share;
    } cases[] = {
        {8, 1, 4}, {8, 2, 2}, {8, 3, 2}, {8, 4, 1}, {8, 50, 1},  // never none
        {1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {16, 1, 8}, {16, 2, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QueueShares::share(c.places, c.addresses), c.share) << c.places << " places, " << c.addresses;
}

// With the default 8 places: one address alone takes 4, and another then
// finds room (2 of its own) while the first is refused; places go back when
// their requests end.
TEST(QueueShares, PlacesAreTakenWithinTheShareAndGivenBack) {
    QueueShares shares(8);
    std::vector<QueueShares::Place> held;
    for (int i = 0; i < 4; ++i) held.push_back(shares.take("heavy"));
    try {
        shares.take("heavy");
        ADD_FAILURE() << "a fifth place for one address";
    } catch (const QuenzaWeb::QueueShareError& e) {
        EXPECT_STREQ(e.what(),
                     "your address already has 4 renders in the queue, its share for now; try again when one has "
                     "finished");
    }
    {
        const auto first = shares.take("light");
        const auto second = shares.take("light");
        EXPECT_EQ(shares.held("light"), 2);
        EXPECT_THROW(shares.take("light"), QuenzaWeb::QueueShareError);
    }
    EXPECT_EQ(shares.held("light"), 0);
    held.pop_back();
    EXPECT_EQ(shares.held("heavy"), 3);
    held.push_back(shares.take("heavy"));  // alone again: its share is 4
    held.clear();
    EXPECT_EQ(shares.held("heavy"), 0);
}

}  // namespace
