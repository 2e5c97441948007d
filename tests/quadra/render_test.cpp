#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace QuadraTest;
using Quadra::Border;

TEST(Render, ModernBasic) {
    EXPECT_EQ(render({"a", "bb"}, {{"x", "yyy"}}, plain(Border::PreSet::Modern)),
              lines({"┌───┬─────┐",
                     "│ a │ bb  │",
                     "├───┼─────┤",
                     "│ x │ yyy │",
                     "└───┴─────┘"}));
}
