/*
 * Tests the embedded file store. Named files are looked up in separate sets by path: blanks around
 * the path and a leading slash are trimmed, but case is kept. Each file is one shared object whose
 * read position every lookup rewinds. Writes are refused, stored gzip data is checked for header,
 * CRC32 and length, and a set with no files reports an error naming it.
 */
#include <gtest/gtest.h>

#include "lorimel/embed_store.hpp"
#include "test_support.hpp"

using LorimelTest::error_of;

TEST(EmbedStore, LookupNormalisesBlanksAndSlashButKeepsCase) {
    auto& set = Lorimel::LexerFiles::set();
    EXPECT_EQ(EmbedStore::get(set, "plaintext.xml").path(), "/plaintext.xml");
    EXPECT_EQ(EmbedStore::get(set, "  /plaintext.xml \n").path(), "/plaintext.xml");
    // Case is not folded: the lookup fails, and the error message repeats the path as it was
    // passed.
    EXPECT_EQ(error_of([&] { EmbedStore::get(set, "/PlainText.xml"); }), "get: /PlainText.xml: No such file");
    EXPECT_THROW(EmbedStore::get(set, "nothere.xml"), EmbedStore::NoSuchFileError);
    EXPECT_EQ(error_of([&] { EmbedStore::get(set, "nothere.xml"); }), "get: nothere.xml: No such file");
    // contains() reads the path as get() does.
    EXPECT_TRUE(EmbedStore::contains(set, "  /plaintext.xml \n"));
    EXPECT_TRUE(EmbedStore::contains(set, "plaintext.xml"));
    EXPECT_FALSE(EmbedStore::contains(set, "/PlainText.xml"));
    EXPECT_FALSE(EmbedStore::contains(set, "nothere.xml"));
}

TEST(EmbedStore, SetsAreSeparate) {
    EXPECT_NO_THROW(EmbedStore::get(Palvet::DataFiles::set(), "default-dark.yaml"));
    EXPECT_THROW(EmbedStore::get(Lorimel::LexerFiles::set(), "default-dark.yaml"), EmbedStore::NoSuchFileError);
    EXPECT_NO_THROW(EmbedStore::get(Lorimel::ThemeFiles::set(), "monokai.xml"));
}

TEST(EmbedStore, EveryLookupRewindsAndEndIsSticky) {
    auto& f = EmbedStore::get(Lorimel::LexerFiles::set(), "plaintext.xml");
    // Reads the whole file from the start left by the lookup. Its length must equal size(), the
    // uncompressed size.
    std::string whole = f.gets_to_end();
    EXPECT_EQ(whole.size(), static_cast<std::size_t>(f.size()));
    EXPECT_TRUE(whole.starts_with("<lexer>"));
    EXPECT_EQ(f.gets_to_end(), "");  // no more without a new lookup

    auto& again = EmbedStore::get(Lorimel::LexerFiles::set(), "plaintext.xml");
    EXPECT_EQ(&again, &f);  // one shared object
    char half[10];
    // Moves the shared object's read position ten bytes in; the next lookup must start again from
    // byte zero.
    ASSERT_EQ(again.read(half, sizeof half), sizeof half);
    EXPECT_EQ(EmbedStore::get(Lorimel::LexerFiles::set(), "/plaintext.xml").gets_to_end(), whole);
}

TEST(EmbedStore, WritingFails) {
    auto& f = EmbedStore::get(Lorimel::ThemeFiles::set(), "monokai.xml");
    std::string before = f.gets_to_end();
    EXPECT_EQ(error_of([&] { f.write("x"); }), "Can't write to EmbedStore::StoredFile");
    EXPECT_EQ(EmbedStore::get(Lorimel::ThemeFiles::set(), "monokai.xml").gets_to_end(), before);
}

TEST(EmbedStore, DamagedDataIsReported) {
    // "hello" as a gzip member, then damaged copies of it.
    const unsigned char good[] = {0x1f, 0x8b, 8,    0,    0,    0,    0,    0,    0, 0xff, 0xcb, 0x48, 0xcd,
                                  0xc9, 0xc9, 0x07, 0x00, 0x86, 0xa6, 0x10, 0x36, 5, 0,    0,    0};
    // Constructed from a name, the uncompressed size and gzip bytes. The path gets a leading
    // slash.
    EmbedStore::StoredFile ok("hello", 5, good);
    EXPECT_EQ(ok.path(), "/hello");
    EXPECT_EQ(ok.gets_to_end(), "hello");

    unsigned char bad_magic[sizeof good];
    std::copy(std::begin(good), std::end(good), bad_magic);
    // A bad magic byte fails at construction, while the checks below fail only when the data is
    // read.
    bad_magic[1] = 0;
    EXPECT_EQ(error_of([&] { EmbedStore::StoredFile f("x", 5, bad_magic); }), "Invalid gzip header");

    unsigned char bad_crc[sizeof good];
    std::copy(std::begin(good), std::end(good), bad_crc);
    // The last eight bytes of a gzip member are its CRC32 and then its length, so index 17 falls
    // in the checksum.
    bad_crc[17] ^= 1;
    EmbedStore::StoredFile crc("x", 5, bad_crc);
    EXPECT_EQ(error_of([&] { crc.gets_to_end(); }), "CRC32 checksum mismatch");

    unsigned char bad_len[sizeof good];
    std::copy(std::begin(good), std::end(good), bad_len);
    // Index 21 falls in the length field, so the stored length no longer equals the decoded size.
    bad_len[21] = 6;
    EmbedStore::StoredFile len("x", 5, bad_len);
    EXPECT_EQ(error_of([&] { len.gets_to_end(); }), "isize mismatch");
}

TEST(EmbedStore, EmptySetIsAnError) {
    EmbedStore::FileSet empty("lexers");
    // The message names the set given to the constructor.
    EXPECT_EQ(error_of([&] { empty.check_not_empty(); }), "EmbedStore empty: no files in lexers");
}
