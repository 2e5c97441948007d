#pragma once
// Shared helpers of the reader tests: fixtures made by independent encoders
// and decoded by an independent decoder (scripts/gen/rastra_reader_fixtures.py),
// and small byte-building helpers for hand-made files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <rastra/rastra.hpp>

namespace ReaderTest {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

inline Bytes file_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

struct Fixture {
    std::string name;
    std::string kind;  // expected image kind, e.g. "Paletted"
};

// Generates the fixtures of one format into a directory of its own (one per
// process: ctest runs test cases in parallel processes) and removes them at
// the end.
class FixtureDir {
public:
    explicit FixtureDir(const std::string& format) {
        dir = fs::temp_directory_path() / ("rastra-" + format + "-fixtures-" + std::to_string(getpid()));
        fs::remove_all(dir);
        std::string cmd = "/usr/bin/python3 " QUENZA_SOURCE_DIR "/scripts/gen/rastra_reader_fixtures.py '" +
                          dir.string() + "' " + format;
        ok = std::system(cmd.c_str()) == 0;
        std::ifstream idx(dir / "index.txt");
        for (std::string line; std::getline(idx, line);) {
            auto sp = line.find(' ');
            if (sp != std::string::npos) fixtures.push_back({line.substr(0, sp), line.substr(sp + 1)});
        }
    }
    ~FixtureDir() { fs::remove_all(dir); }
    FixtureDir(const FixtureDir&) = delete;
    FixtureDir& operator=(const FixtureDir&) = delete;

    fs::path dir;
    bool ok = false;
    std::vector<Fixture> fixtures;
};

inline bool have_tool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Decodes every fixture through Rastra::read and compares kind and pixels.
inline void expect_fixtures_match(const FixtureDir& fx, const std::string& ext) {
    for (const auto& f : fx.fixtures) {
        SCOPED_TRACE(f.name);
        std::unique_ptr<Rastra::Image> img;
        try {
            img = Rastra::read_file((fx.dir / (f.name + "." + ext)).string());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "decode failed: " << e.what();
            continue;
        }
        EXPECT_EQ(img->kind_name(), f.kind);
        Bytes want = file_bytes(fx.dir / (f.name + ".rgba"));
        Bytes got = Rastra::to_nrgba8_bytes(*img);
        ASSERT_EQ(got.size(), want.size());
        if (got != want) {
            size_t i = 0;
            while (got[i] == want[i]) ++i;
            int32_t w = img->width();
            ADD_FAILURE() << "first difference at pixel (" << (i / 4) % size_t(w) << ", " << (i / 4) / size_t(w)
                          << ") channel " << i % 4 << ": got " << int(got[i]) << ", want " << int(want[i]);
        }
    }
}

// End to end: rastra-tool converts every few fixtures to PNG, and the PNG
// holds the expected pixels.
inline void expect_tool_converts(const FixtureDir& fx, const std::string& ext) {
    for (size_t i = 0; i < fx.fixtures.size(); i += 5) {
        const auto& f = fx.fixtures[i];
        SCOPED_TRACE(f.name);
        fs::path in = fx.dir / (f.name + "." + ext), out = fx.dir / (f.name + ".out.png");
        std::string cmd =
            std::string(QUENZA_BIN_DIR) + "/rastra-tool convert '" + in.string() + "' '" + out.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(Rastra::to_nrgba8_bytes(*Rastra::read_file(out.string())), file_bytes(fx.dir / (f.name + ".rgba")));
    }
}

inline void le16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void le32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
inline void be16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
inline void be32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

inline std::unique_ptr<Rastra::Image> read_bytes(const Bytes& b) { return Rastra::read_bytes(b); }

// The message of what decoding throws, with a class tag: "format: ...",
// "memory: ...", "other: ..."; "ok" when it decodes.
inline std::string outcome(const std::function<void()>& f) {
    try {
        f();
    } catch (const Rastra::FormatError& e) {
        return std::string("format: ") + e.what();
    } catch (const Rastra::MemoryError& e) {
        return std::string("memory: ") + e.what();
    } catch (const Rastra::UnsupportedError& e) {
        return std::string("unsupported: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "ok";
}

inline std::string outcome_of(const Bytes& b) {
    return outcome([&] { read_bytes(b); });
}

}  // namespace ReaderTest
