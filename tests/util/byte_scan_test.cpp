#include <gtest/gtest.h>

#include "util/byte_scan.hpp"

#include <string>
#include <vector>

namespace {

// Every place of `c` in `s`, the plain way.
std::vector<std::size_t> places(const std::string& s, char c) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == c) out.push_back(i);
    return out;
}

// Texts whose wanted bytes sit on and beside the edges of sixteen- and
// sixty-four-byte blocks, at the ends, twice in a row, or nowhere; each is
// also read from every starting offset, so that blocks start at every
// alignment.
std::vector<std::string> texts() {
    std::vector<std::string> out = {"", "\n", "a", "\n\n", std::string(200, 'x'), std::string(130, '\n')};
    for (std::size_t size : {15, 16, 17, 63, 64, 65, 100, 129}) {
        for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{63},
                               std::size_t{64}, size - 1}) {
            if (at >= size) continue;
            std::string s(size, 'a');
            s[at] = '\n';
            out.push_back(s);
            if (at + 1 < size) {
                s[at + 1] = '\n';
                out.push_back(s);
            }
        }
    }
    // Bytes from 0x80 up next to the wanted one (signed in a char).
    out.push_back(std::string(20, '\xff') + "\n" + std::string(50, '\x80') + "\n");
    return out;
}

}  // namespace

TEST(ByteScan, FindAgreesWithAPlainSearch) {
    for (const std::string& s : texts()) {
        const std::vector<std::size_t> want = places(s, '\n');
        for (std::size_t from = 0; from <= s.size(); ++from) {
            std::size_t expected = s.size();
            for (std::size_t p : want)
                if (p >= from) {
                    expected = p;
                    break;
                }
            EXPECT_EQ(Util::ByteScan::find(s, '\n', from), expected) << s.size() << " from " << from;
        }
        EXPECT_EQ(Util::ByteScan::find(s, '\n', s.size() + 5), s.size());
    }
}

TEST(ByteScan, FindEitherTakesTheFirstOfTwoBytes) {
    struct Case {
        std::string text;
        std::size_t expected;
    };
    const std::string long_plain(40, 'x');
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a&b\\", 1},
        {"a\\b&", 1},
        {long_plain, 40},
        {long_plain + "\\", 40},
        {std::string(16, 'x') + "&" + long_plain, 16},
        {std::string(31, 'x') + "\\", 31},
    };
    for (const Case& c : cases) EXPECT_EQ(Util::ByteScan::find_either(c.text, '&', '\\'), c.expected) << c.text;
}

TEST(ByteScan, OccurrencesVisitEveryPlaceInOrder) {
    for (const std::string& s : texts()) {
        Util::ByteScan::Occurrences feeds(s, '\n');
        std::vector<std::size_t> got;
        for (std::size_t at = feeds.next(0); at < s.size(); at = feeds.next(at + 1)) got.push_back(at);
        EXPECT_EQ(got, places(s, '\n')) << s.size();
        // Asked out of order (back to the start, then far ahead), it still
        // answers each question on its own.
        const std::vector<std::size_t> want = places(s, '\n');
        EXPECT_EQ(feeds.next(0), want.empty() ? s.size() : want.front());
        EXPECT_EQ(feeds.next(s.size()), s.size());
        EXPECT_EQ(feeds.next(s.size() + 100), s.size());
    }
}

// Counting sums per-lane tallies that would wrap after 255 blocks: texts
// past that many blocks wholly of wanted bytes, and one with two wanted
// characters among bytes from 0x80 up, are counted too.
TEST(ByteScan, SetCountAgreesWithAPlainCount) {
    std::vector<std::string> all = texts();
    all.push_back(std::string(255 * 16 + 17, '\n'));
    all.push_back(std::string(3 * 255 * 16, '*'));
    std::string mixed;
    for (std::size_t i = 0; i < 9000; ++i) mixed += "\n*a\xff\x80*"[i % 6];
    all.push_back(mixed);
    const Util::ByteScan::Set<2> set{'\n', '*'};
    for (const std::string& s : all)
        for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            if (from > s.size()) continue;
            std::size_t expected = 0;
            for (std::size_t i = from; i < s.size(); ++i) expected += s[i] == '\n' || s[i] == '*';
            EXPECT_EQ(set.count(s.data() + from, s.size() - from), expected) << s.size() << " from " << from;
        }
}

TEST(ByteScan, SetSkipBackStopsAfterTheLastWantedBlock) {
    // From every end: no wanted byte from the result up to the end, and the
    // sixteen bytes before the result hold one unless it is under sixteen.
    const Util::ByteScan::Set<2> set{'\n', '*'};
    for (const std::string& s : texts())
        for (std::size_t to = 0; to <= s.size(); ++to) {
            const std::size_t at = set.skip_back(s.data(), to);
            ASSERT_LE(at, to);
            for (std::size_t i = at; i < to; ++i) EXPECT_NE(s[i], '\n') << s.size() << " to " << to;
            if (at >= 16) {
                EXPECT_NE(s.substr(at - 16, 16).find('\n'), std::string::npos) << s.size() << " to " << to;
            }
        }
}
