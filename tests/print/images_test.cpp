// Image preparation end to end through prepare_images: embedded data of
// every format, local files under the base-directory rules, limits, the
// rewriting of sources, and the external converters (stand-ins on PATH,
// and the real ones when installed).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include "http_test_server.hpp"
#include "image_support.hpp"

#include <pdf_engine/image_limits.hpp>

#include <print/image_job.hpp>

#include <util/strings.hpp>

using namespace ImageTest;
using Sorrel::Pdf::ImagePolicy;
using Sorrel::Pdf::png_bit_depth;
using Sorrel::Pdf::prepare_images;

namespace {

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

class Prepare : public ::testing::Test {
protected:
    Util::TempDir images{"images-"};
    Util::TempDir base{"base-"};
    std::vector<std::string> temp_files;
    ImagePolicy policy;

    // prepare_images on one <img>: the source it has afterwards.
    std::string source_after(const std::string& src) {
        const std::string html = "<p><img src=\"" + src + "\" alt=\"x\"></p>";
        const std::string out = prepare_images(html, base.path(), images.path(), temp_files, policy);
        const auto start = out.find("src=\"") + 5;
        return out.substr(start, out.find('"', start) - start);
    }
    // Its new source, or "" when it kept the old.
    std::string prepared(const std::string& src) {
        const std::string after = source_after(src);
        return after == src ? "" : after;
    }

    std::unique_ptr<Rastra::Image> decode(const std::string& path) { return Rastra::read_file(path); }
};

TEST_F(Prepare, EmbeddedImagesOfEveryFormatBecomePngFiles) {
    const auto img = ramp(5, 3);
    struct Case {
        const char* type;
        Bytes bytes;
    };
    const Case cases[] = {
        {"png", encoded(img, ".png")},   {"gif", encoded(img, ".gif")},  {"jpeg", encoded(img, ".jpg")},
        {"webp", encoded(img, ".webp")}, {"PNG", encoded(img, ".png")},   // the type in any letter case
        {"bmp", bmp(5, 3, 77)},          {"png", encoded(img, ".tiff")},  // the bytes decide
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        temp_files.clear();
        testing::internal::CaptureStderr();
        const std::string src = prepared(data_uri(c.type, c.bytes));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The embedded bytes are written, then converted: two files, and the
        // second is the prepared source.
        ASSERT_EQ(temp_files.size(), 2u);
        EXPECT_EQ(src, images.path() + "/img1.png");
        EXPECT_EQ(temp_files[1], src);
        const auto out = decode(src);
        EXPECT_EQ(out->bounds(), Rastra::Rectangle(0, 0, 5, 3));
    }
}

TEST_F(Prepare, TransparencyIsKeptPremultiplied) {
    const std::string src = prepared(data_uri("png", encoded(ramp(5, 3), ".png")));
    const auto out = decode(src);
    // Last column: alpha 128, blue 200 straight -> 100 premultiplied.
    EXPECT_EQ(out->at(4, 0).rgba().a >> 8, 128u);
    EXPECT_EQ(out->at(4, 0).rgba().b >> 8, 100u);
    EXPECT_EQ(out->at(0, 0).rgba().a >> 8, 255u);
}

TEST_F(Prepare, BrokenEmbeddedImagesKeepTheirSourceAndAreReported) {
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
    const std::vector<std::string> sources = {
        "data:image/svg+xml;base64," + Util::base64_encode(svg),  // no accepted type
        "data:image/png;base64,",                                 // nothing after the comma
        "data:image/png;base64",                                  // no comma
        data_uri("png", Bytes{0x89, 'P', 'N', 'G', 1, 2, 3}),     // too short to tell
        "data:image/png;base64,iVBO R",                           // not Base64
        data_uri("png", Bytes(40, 'x')),                          // no known signature
    };
    for (const auto& src : sources) {
        SCOPED_TRACE(src);
        testing::internal::CaptureStderr();
        EXPECT_EQ(prepared(src), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "quenza: could not load image '" + src.substr(0, 80) + "', skipping it\n");
    }
}

TEST_F(Prepare, SourcesAreRewrittenOnceWhereverTheyStand) {
    const std::string png = data_uri("png", encoded(ramp(2, 2), ".png"));
    const std::string html = "<img src=\"" + png + "\"><img alt='a' src='" + png + "'><div data-src=\"" + png +
                             "\"></div><img src='math:7'>" + "<IMG SRC=\"nothing.gif\">";
    testing::internal::CaptureStderr();
    const std::string out = prepare_images(html, base.path(), images.path(), temp_files, policy);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // upper-case IMG is not an image here
    const std::string file = images.path() + "/img1.png";
    EXPECT_EQ(out, "<img src=\"" + file + "\"><img alt='a' src=\"" + file + "\"><div data-src=\"" + file +
                       "\"></div><img src=\"math:7\"><IMG SRC=\"nothing.gif\">");
    EXPECT_EQ(temp_files.size(), 2u);  // one preparation for the repeated source
}

TEST_F(Prepare, HtmlWithoutPreparedImagesComesBackUnchanged) {
    for (const std::string html : {"<p>no images</p>", "<img src=\"missing.png\"><img src=\"https://x.test/a.png\">"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(prepare_images(html, base.path(), images.path(), temp_files, policy), html);
        testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(temp_files.empty());
}

TEST_F(Prepare, WrittenFilesArePrivate) {
    const std::string src = prepared(data_uri("png", encoded(ramp(2, 2), ".png")));
    for (const auto& f : temp_files) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
}

// ---- Local files ----------------------------------------------------------

TEST_F(Prepare, LocalFilesAreNotReadUnlessAllowed) {
    write_bytes(base.path() + "/a.png", encoded(ramp(2, 2), ".png"));
    write_bytes(base.path() + "/b.gif", encoded(ramp(2, 2), ".gif"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared("a.png"), "");
    EXPECT_EQ(prepared(base.path() + "/b.gif"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quenza: could not load image 'a.png', skipping it\n"
              "quenza: could not load image '" +
                  base.path() + "/b.gif', skipping it\n");
    EXPECT_TRUE(temp_files.empty());
}

TEST_F(Prepare, AllowedLocalFilesOnlyInsideTheBaseDirectory) {
    policy.allow_local_images = true;
    Util::TempDir outside("outside-");
    const Bytes png = encoded(ramp(2, 2), ".png");
    write_bytes(base.path() + "/a.png", png);
    write_bytes(base.path() + "/B.JPG", encoded(ramp(2, 2), ".jpg"));
    write_bytes(base.path() + "/c.gif", encoded(ramp(3, 2), ".gif"));
    write_bytes(base.path() + "/d.ico", ico(3, 2));
    fs::create_directory(base.path() + "/sub");
    fs::create_directory(base.path() + "/dir.png");
    write_bytes(outside.path() + "/secret.png", png);
    fs::create_symlink(outside.path() + "/secret.png", base.path() + "/link-out.png");
    fs::create_symlink(base.path() + "/a.png", base.path() + "/sub/link-in.png");
    const Bytes jpg = read_bytes(base.path() + "/B.JPG");

    // What becomes of each source: a byte copy of a PNG or JPEG file, a
    // converted file, or nothing (refused).
    enum Outcome { Copy, Converted, Refused };
    struct Case {
        std::string src;
        Outcome outcome;
        Bytes copied = {};
    };
    const Case cases[] = {
        {"a.png", Copy, png},
        {"./sub/../a.png", Copy, png},
        {"B.JPG", Copy, jpg},                 // extension in any case
        {base.path() + "/a.png", Copy, png},  // absolute, but inside
        {"sub/link-in.png", Copy, png},       // a link that stays inside
        {"c.gif", Converted},
        {"d.ico", Converted},  // a type only the image library knows
        {"../" + fs::path(outside.path()).filename().string() + "/secret.png", Refused},
        {outside.path() + "/secret.png", Refused},  // absolute, outside
        {"link-out.png", Refused},                  // a link out of the base
        {"/etc/passwd", Refused},
        {"dir.png", Refused},  // not a regular file
        {"missing.png", Refused},
        {"file:a.png", Refused},  // no scheme: a relative name that does not exist
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        temp_files.clear();
        testing::internal::CaptureStderr();
        const std::string after = source_after(c.src);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.outcome == Refused) {
            EXPECT_EQ(after, c.src);
            EXPECT_EQ(err, "quenza: could not load image '" + c.src.substr(0, 80) + "', skipping it\n");
            EXPECT_TRUE(temp_files.empty());
            continue;
        }
        EXPECT_EQ(err, "");
        // Always a file of the render's own directory, the only one the PDF
        // engine reads.
        ASSERT_FALSE(temp_files.empty());
        EXPECT_EQ(after, temp_files.back());
        EXPECT_EQ(after.rfind(images.path() + "/img", 0), 0u);
        if (c.outcome == Copy)
            EXPECT_EQ(read_bytes(after), c.copied);
        else
            EXPECT_EQ(decode(after)->bounds(), Rastra::Rectangle(0, 0, 3, 2));
    }
}

// A source is read as the HTML gives it: its character references decoded
// ("&amp;" in a query or a file name), also before the confinement check.
TEST_F(Prepare, SourcesAreDecodedCharacterReferences) {
    policy.allow_local_images = true;
    write_bytes(base.path() + "/a&b.png", encoded(ramp(2, 2), ".png"));
    EXPECT_NE(prepared("a&amp;b.png"), "");
    EXPECT_NE(prepared("a&#38;b.png"), "");
    Util::TempDir outside("outside-");
    write_bytes(outside.path() + "/secret.png", encoded(ramp(2, 2), ".png"));
    const std::string escaped = Util::replace_all(outside.path() + "/secret.png", "/", "&#47;");
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared(escaped), "");
    testing::internal::GetCapturedStderr();
}

// A PNG of 8 bits a sample goes to the PDF engine as it is; one of 16 bits,
// which the PDF library would read as 8 (wrong colours, half of it blank),
// is written again with 8 bits and the same pixels.
TEST_F(Prepare, SixteenBitPngFilesAreWrittenWithEightBits) {
    policy.allow_local_images = true;
    Rastra::Gray16 deep(0, 0, 3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) deep.set_pixel(x, y, Rastra::Color::Gray16{uint16_t(0x2000 * x + 0x4000 * y)});
    write_bytes(base.path() + "/deep.png", encoded(deep, ".png"));
    const Bytes shallow = encoded(ramp(3, 2), ".png");
    write_bytes(base.path() + "/shallow.png", shallow);
    ASSERT_EQ(png_bit_depth(read_bytes(base.path() + "/deep.png")), 16);

    const std::string same = prepared("shallow.png");
    ASSERT_NE(same, "");
    EXPECT_EQ(read_bytes(same), shallow);

    const std::string src = prepared("deep.png");
    ASSERT_NE(src, "");
    EXPECT_EQ(png_bit_depth(read_bytes(src)), 8);
    const auto out = decode(src);
    ASSERT_EQ(out->bounds(), Rastra::Rectangle(0, 0, 3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_NEAR(out->at(x, y).rgba().r >> 8, (0x2000 * x + 0x4000 * y) >> 8, 1) << x << "," << y;
        }
}

TEST_F(Prepare, LocalPngFilesAreCheckedAgainstThePixelLimit) {
    policy.allow_local_images = true;
    policy.max_pixels_per_image = 15;
    write_bytes(base.path() + "/small.png", encoded(ramp(5, 3), ".png"));
    write_bytes(base.path() + "/big.png", encoded(ramp(4, 4), ".png"));
    write_bytes(base.path() + "/named-png.png", encoded(ramp(2, 2), ".gif"));  // the bytes decide
    testing::internal::CaptureStderr();
    EXPECT_NE(prepared("small.png"), "");
    EXPECT_EQ(prepared("big.png"), "");
    EXPECT_NE(prepared("named-png.png"), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_bytes(temp_files.back())[1], 'P');  // converted: a PNG now, not a GIF
}

// A JPEG is embedded as it is: nothing decodes it, so the pixel
// allowances, which bound what is decoded, leave it alone and it is written
// as it came. Its frame header must be believable, though: no more pixels
// than a camera takes, and bytes enough to code them (a byte for every
// 2,048 pixels at the very least). A JPEG without a frame header is refused
// too, and nothing refused is written.
TEST_F(Prepare, LocalJpegFilesAreEmbeddedAsTheyAreWhenTheirHeaderIsBelievable) {
    policy.allow_local_images = true;
    policy.max_pixels_per_image = 15;
    policy.max_total_pixels = 15;
    // Start of image, then a baseline frame of one component claiming
    // width x height, then `filler` bytes of a comment's worth.
    const auto claiming = [](std::uint16_t width, std::uint16_t height, std::size_t filler) {
        Bytes b{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8};
        for (std::uint16_t v : {height, width}) {
            b.push_back(static_cast<std::uint8_t>(v >> 8));
            b.push_back(static_cast<std::uint8_t>(v));
        }
        b.insert(b.end(), {1, 1, 0x11, 0});
        b.resize(b.size() + filler, 0);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool embedded;
    } cases[] = {
        {"small.jpg", encoded(ramp(5, 3), ".jpg"), true},
        {"big.jpg", encoded(ramp(4, 4), ".jpg"), true},
        // 256 million pixels in the least bytes that can code them.
        {"believable.jpg", claiming(16000, 16000, 125000), true},
        {"claims.jpg", claiming(60000, 60000, 0), false},
        {"claims-more-than-its-bytes.jpg", claiming(16000, 16000, 124000), false},
        {"beyond-any-camera.jpg", claiming(30000, 20000, 400000), false},
        {"frameless.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    testing::internal::CaptureStderr();
    std::size_t written = 0;
    for (const Case& c : cases) {
        write_bytes(base.path() + "/" + c.name, c.bytes);
        const std::string src = prepared(c.name);
        if (!c.embedded) {
            EXPECT_EQ(src, "") << c.name;
            continue;
        }
        ++written;
        ASSERT_NE(src, "") << c.name;
        EXPECT_EQ(read_bytes(src), c.bytes) << c.name << " is embedded as it is";
    }
    // The allowances still bind what is decoded.
    write_bytes(base.path() + "/big.png", encoded(ramp(4, 4), ".png"));
    EXPECT_EQ(prepared("big.png"), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(temp_files.size(), written) << "nothing refused is written";
    EXPECT_EQ(Sorrel::Pdf::jpeg_size(encoded(ramp(7, 3), ".jpg")), std::make_pair(7u, 3u));
}

// The PDF engine leaves out a PNG longer than its longest side, and any
// file larger than it reads, without a word: a longer picture is scaled down
// to fit (each pixel the mean of those it covers), a larger file reported.
TEST_F(Prepare, PicturesLongerThanThePdfEngineEmbedsAreScaledToFit) {
    policy.allow_local_images = true;
    // Twice the longest side: orange on the left, black on every other row on the right.
    Rastra::NRGBA tall(0, 0, 4, 80000);
    for (int y = 0; y < 80000; ++y)
        for (int x = 0; x < 4; ++x)
            tall.set_nrgba(x, y, x < 2 ? 200 : 0, x < 2 ? 100 : 0, 0, uint8_t(x < 2 || y % 2 ? 255 : 0));
    write_bytes(base.path() + "/tall.png", encoded(tall, ".png"));
    const std::string src = prepared("tall.png");
    ASSERT_NE(src, "");
    const auto out = decode(src);
    ASSERT_EQ(out->bounds(), Rastra::Rectangle(0, 0, 2, 40000));
    for (int y : {0, 19999, 39999}) {
        const auto left = out->at(0, y).rgba(), right = out->at(1, y).rgba();
        EXPECT_EQ(std::vector<uint32_t>({left.r >> 8, left.g >> 8, left.b >> 8, left.a >> 8}),
                  std::vector<uint32_t>({200, 100, 0, 255}));
        EXPECT_EQ(right.a >> 8, 128) << "half the covered pixels are transparent";
    }
}

TEST_F(Prepare, FilesLargerThanThePdfEngineReadsAreReported) {
    policy.allow_local_images = true;
    // A JPEG file one byte beyond what the engine reads, though the policy lets it be read.
    policy.max_local_image_bytes = PdfEngine::kMaxImageFileBytes + 1;
    Bytes huge = encoded(ramp(5, 3), ".jpg");
    huge.resize(PdfEngine::kMaxImageFileBytes + 1, 0);
    write_bytes(base.path() + "/huge.jpg", huge);
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared("huge.jpg"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quenza: could not load image 'huge.jpg', skipping it\n");
}

// ---- Limits ---------------------------------------------------------------

TEST_F(Prepare, PixelLimitsAreCheckedBeforeDecodingAndNothingGoesToConverters) {
    StubConverters stubs;
    stubs.add("convert", "exit 1");
    stubs.add("magick", "exit 1");
    policy.max_pixels_per_image = 40'000'000;
    // A few dozen bytes that declare 16384 x 6144 pixels.
    const Bytes bomb = webp_header_only(16384, 6144);
    ASSERT_LT(bomb.size(), 40u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared(data_uri("webp", bomb)), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stubs.log(), "");

    policy.max_pixels_per_image = 20;
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared(data_uri("png", encoded(ramp(5, 5), ".png"))), "");
    EXPECT_NE(prepared(data_uri("png", encoded(ramp(4, 5), ".png"))), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stubs.log(), "");
}

TEST_F(Prepare, TheDocumentHasOnePixelBudget) {
    policy.max_total_pixels = 50;
    const std::string a = data_uri("png", encoded(ramp(5, 5), ".png"));
    const std::string b = data_uri("gif", encoded(ramp(5, 5), ".gif"));
    const std::string c = data_uri("gif", encoded(ramp(5, 6), ".gif"));
    testing::internal::CaptureStderr();
    const std::string out = prepare_images("<img src=\"" + a + "\"><img src=\"" + b + "\"><img src=\"" + c + "\">",
                                           base.path(), images.path(), temp_files, policy);
    const std::string err = testing::internal::GetCapturedStderr();
    // 25 + 25 pixels fit; the third image would cross the budget.
    EXPECT_EQ(out.find(a), std::string::npos);
    EXPECT_EQ(out.find(b), std::string::npos);
    EXPECT_NE(out.find(c), std::string::npos);
    EXPECT_NE(err.find("could not load image '" + c.substr(0, 80)), std::string::npos);
}

TEST_F(Prepare, ConversionMemoryIsBounded) {
    policy.max_conversion_bytes = 100 * 100 * 4;  // less than image, copy and writer together
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared(data_uri("png", encoded(ramp(100, 100), ".png"))), "");
    testing::internal::GetCapturedStderr();
}

// The work one document may ask for is bounded: images beyond its share
// are skipped (with one note), and so are converter runs beyond their
// number or their time together.
TEST_F(Prepare, TheWorkOfOneDocumentIsBounded) {
    StubConverters stubs;
    stubs.add_writing("rsvg-convert", encoded(ramp(2, 2), ".png"));
    policy.max_images = 4;
    policy.max_converter_runs = 2;
    std::string html = "<img src=\"math:1\">";
    for (int i = 0; i < 6; ++i) html += "<svg width=\"" + std::to_string(i + 1) + "\"></svg>";
    testing::internal::CaptureStderr();
    const std::string out = prepare_images(html, base.path(), images.path(), temp_files, policy);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stubs.log(), "rsvg-convert in.svg -o out.png\nrsvg-convert in.svg -o out.png\n");
    EXPECT_EQ(occurrences(out, "<img src=\"" + images.path()), 2u) << out;
    EXPECT_EQ(occurrences(err, "could not load image '<svg"), 4u) << err;
    EXPECT_EQ(occurrences(err, "quenza: a document may show at most 4 images, skipping the rest\n"), 1u) << err;
}

TEST_F(Prepare, ConvertersShareTheTimeOfOneDocument) {
    StubConverters slow;
    slow.add("rsvg-convert", "/bin/sleep 60");
    policy.max_converter_seconds = 1;
    testing::internal::CaptureStderr();
    prepare_images("<svg width=\"1\"></svg><svg width=\"2\"></svg>", base.path(), images.path(), temp_files, policy);
    testing::internal::GetCapturedStderr();
    // The first run is stopped when the document's converter time is used
    // up; nothing runs after it.
    EXPECT_EQ(slow.log(), "rsvg-convert in.svg -o out.png\n");
}

// Downloads share the time of one document, and a download counts while its
// bytes still trickle in: three images at an origin that never finishes
// sending cost the document its download time once, not three times over.
TEST_F(Prepare, DownloadsShareTheTimeOfOneDocumentWhileBytesTrickleIn) {
    TrickleServer trickle;
    ScopedEnv direct("no_proxy", "*");
    const bool fetching = Sorrel::Pdf::fetch_remote_images;
    Sorrel::Pdf::fetch_remote_images = true;
    policy.allow_private_addresses = true;  // the origin is on loopback
    policy.allowed_ports = {trickle.port()};
    policy.fetch_timeout_seconds = 1;
    policy.max_fetch_seconds = 1;
    std::string html;
    for (int i = 0; i < 3; ++i) html += "<img src=\"" + trickle.origin() + "/" + std::to_string(i) + ".png\">";
    testing::internal::CaptureStderr();
    const std::string out = prepare_images(html, base.path(), images.path(), temp_files, policy);
    const std::string err = testing::internal::GetCapturedStderr();
    Sorrel::Pdf::fetch_remote_images = fetching;
    EXPECT_EQ(trickle.requests(), 1);
    EXPECT_EQ(out, html);  // none could be used
    EXPECT_EQ(occurrences(err, "could not load image '" + trickle.origin()), 3u) << err;
}

// ---- External converters ----------------------------------------------------

TEST_F(Prepare, SvgGoesToRsvgConvertWithArgumentsOnly) {
    policy.allow_local_images = true;
    StubConverters stubs;
    stubs.add_writing("rsvg-convert", encoded(ramp(3, 3), ".png"));
    stubs.add("magick", "exit 1");
    write_text(base.path() + "/pic.SVG",
               "<?xml version='1.0'?>\n<!-- a -->\n<svg xmlns='http://www.w3.org/2000/svg'/>");
    EXPECT_EQ(prepared("pic.SVG"), images.path() + "/img1.png");
    EXPECT_EQ(stubs.log(), "rsvg-convert in.svg -o out.png\n");
    // The copy of the source and the result; the work directory is gone.
    EXPECT_EQ(temp_files, (std::vector<std::string>{images.path() + "/img0.svg", images.path() + "/img1.png"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(images.path()), fs::directory_iterator()), 2);
}

TEST_F(Prepare, ImagesTheLibraryCannotReadGoToImageMagickWithAnExplicitFormat) {
    StubConverters stubs;
    stubs.add("rsvg-convert", "exit 1");
    stubs.add("magick", "exit 3");                                        // fails
    stubs.add("convert", "for a; do out=$a; done\n: > \"${out#png:}\"");  // succeeds, writes nothing
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared(data_uri("webp", webp_lossy())), "");
    testing::internal::GetCapturedStderr();
    // Never rsvg-convert for a raster image; every converter names the format.
    EXPECT_EQ(stubs.log(), "magick webp:in.webp png:out.png\nconvert webp:in.webp png:out.png\n");

    stubs.add_writing("convert", encoded(ramp(2, 2), ".png"));
    EXPECT_EQ(prepared(data_uri("webp", webp_lossy())), images.path() + "/img2.png");
}

TEST_F(Prepare, UnknownBytesAndEntitiesNeverReachAConverter) {
    policy.allow_local_images = true;
    StubConverters stubs;
    stubs.add_writing("rsvg-convert", encoded(ramp(2, 2), ".png"));
    stubs.add_writing("convert", encoded(ramp(2, 2), ".png"));
    write_text(base.path() + "/x.pdf", "%PDF-1.4 something ImageMagick would read");
    write_text(base.path() + "/e.svg",
               "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><svg>&x;</svg>");
    write_text(base.path() + "/t.svg", "hello <svg/>");
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared("x.pdf"), "");
    EXPECT_EQ(prepared("e.svg"), "");
    EXPECT_EQ(prepared("t.svg"), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stubs.log(), "");
}

TEST_F(Prepare, AHungConverterIsKilledAtItsTimeLimit) {
    policy.converter_timeout_seconds = 1;
    StubConverters stubs;
    stubs.add("magick", "/bin/sleep 60");
    stubs.add_writing("convert", encoded(ramp(2, 2), ".png"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared(data_uri("webp", webp_lossy())), images.path() + "/img1.png");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stubs.log(), "magick webp:in.webp png:out.png\nconvert webp:in.webp png:out.png\n");
}

// Which converters a file goes to: SVG to rsvg-convert alone (ImageMagick's
// SVG coder draws through delegates or its drawing language, which our
// rules for it refuse), raster formats the image library cannot read,
// X pixmaps among them, to ImageMagick with their format named.
TEST_F(Prepare, ConvertersByFormat) {
    policy.allow_local_images = true;
    write_text(base.path() + "/pic.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    write_text(base.path() + "/pic.xpm", "/* XPM */\nstatic char *p[] = {\"1 1 1 1\", \"a c #CC0000\", \"a\"};\n");
    struct Case {
        const char* name;
        std::string src;
        std::vector<const char*> installed;  // each writes a picture
        bool converted;
        std::string log;
    } cases[] = {
        {"SVG with rsvg-convert",
         "pic.svg",
         {"rsvg-convert", "magick", "convert"},
         true,
         "rsvg-convert in.svg -o out.png\n"},
        {"SVG without rsvg-convert", "pic.svg", {"magick", "convert"}, false, ""},
        {"XPM file", "pic.xpm", {"rsvg-convert", "convert"}, true, "convert xpm:in.xpm png:out.png\n"},
        {"XPM file, magick first", "pic.xpm", {"magick", "convert"}, true, "magick xpm:in.xpm png:out.png\n"},
    };
    for (const Case& c : cases) {
        StubConverters stubs;
        for (const char* name : c.installed) stubs.add_writing(name, encoded(ramp(2, 2), ".png"));
        testing::internal::CaptureStderr();
        EXPECT_EQ(prepared(c.src).empty(), !c.converted) << c.name;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(stubs.log(), c.log) << c.name;
    }
}

TEST_F(Prepare, ConverterOutputCountsAgainstThePixelLimit) {
    policy.allow_local_images = true;
    policy.max_pixels_per_image = 8;
    StubConverters stubs;
    stubs.add_writing("rsvg-convert", encoded(ramp(3, 3), ".png"));
    write_text(base.path() + "/pic.svg", "<svg/>");
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared("pic.svg"), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(temp_files.size(), 1u);  // only the copy of the source
}

TEST_F(Prepare, WithoutPathNoConverterRuns) {
    policy.allow_local_images = true;
    write_text(base.path() + "/pic.svg", "<svg/>");
    ScopedEnv no_path("PATH", std::nullopt);
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared("pic.svg"), "");
    testing::internal::GetCapturedStderr();
}

TEST_F(Prepare, InlineSvgElementsBecomePictures) {
    StubConverters stubs;
    const std::string inputs = stubs.dir() + "/inputs.log";
    const std::string result = stubs.dir() + "/result.png";
    write_bytes(result, encoded(ramp(4, 2), ".png"));
    stubs.add("rsvg-convert",
              "/bin/cat in.svg >> '" + inputs + "'; echo >> '" + inputs + "'; /bin/cp '" + result + "' out.png");
    const std::string html =
        "<p>A <svg width=\"4\" height=\"2\"><rect/></svg> b "
        "<SVG xmlns=\"http://www.w3.org/2000/svg\"><svg/><svg><g/></svg></SVG></p>"
        "<p><svg width=\"4\" height=\"2\"><rect/></svg><svgx></svgx></p><pre><code>&lt;svg&gt;</code></pre>";
    const std::string out = prepare_images(html, base.path(), images.path(), temp_files, policy);
    const std::string first = "<img src=\"" + images.path() + "/img1.png\" alt=\"\">";
    const std::string second = "<img src=\"" + images.path() + "/img3.png\" alt=\"\">";
    // Nested elements go with the outer one; a repeated element is drawn once.
    EXPECT_EQ(out, "<p>A " + first + " b " + second + "</p><p>" + first +
                       "<svgx></svgx></p><pre><code>&lt;svg&gt;</code></pre>");
    // An element without its namespace gets it, as a file needs it.
    std::ifstream in(inputs);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"2\"><rect/></svg>\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\"><svg/><svg><g/></svg></svg>\n");
    EXPECT_EQ(temp_files.size(), 4u);
}

TEST_F(Prepare, InlineSvgThatCannotBeDrawnStaysAndIsReportedOnce) {
    StubConverters stubs;
    stubs.add("rsvg-convert", "exit 1");
    stubs.add("magick", "exit 1");
    const std::string html = "<svg><bad/></svg><svg><bad/></svg><p>open <svg width=\"1\"><g>";
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepare_images(html, base.path(), images.path(), temp_files, policy), html);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quenza: could not load image '<svg><bad/></svg>', skipping it\n");
    // One try for the element met twice; none for the one left open.
    EXPECT_EQ(stubs.log(), "rsvg-convert in.svg -o out.png\n");
}

// The real converters, when this machine has them: each alone on PATH.
class RealConverter : public Prepare {
protected:
    bool only_on_path(const std::string& name, const std::string& program) {
        if (::access(program.c_str(), X_OK) != 0) {
            std::cout << "skipping: " << program << " is not installed\n";
            return false;
        }
        fs::create_symlink(program, bin.path() + "/" + name);
        path = std::make_unique<ScopedEnv>("PATH", bin.path());
        return true;
    }
    Util::TempDir bin{"bin-"};
    std::unique_ptr<ScopedEnv> path;
};

TEST_F(RealConverter, RsvgConvertRasterisesSvg) {
    if (!only_on_path("rsvg-convert", "/usr/bin/rsvg-convert")) return;
    policy.allow_local_images = true;
    write_text(base.path() + "/pic.svg",
               "<svg xmlns='http://www.w3.org/2000/svg' width='30' height='20'>"
               "<rect width='30' height='20' fill='#c00'/></svg>");
    const std::string src = prepared("pic.svg");
    ASSERT_FALSE(src.empty());
    const auto img = decode(src);
    EXPECT_EQ(img->bounds(), Rastra::Rectangle(0, 0, 30, 20));
    EXPECT_EQ(img->at(15, 10).rgba().r >> 8, 0xCCu);
}

TEST_F(RealConverter, RsvgConvertDrawsInlineSvg) {
    if (!only_on_path("rsvg-convert", "/usr/bin/rsvg-convert")) return;
    const std::string out =
        prepare_images("<p>x <svg width='30' height='20'><rect width='30' height='20' fill='#c00'/></svg></p>",
                       base.path(), images.path(), temp_files, policy);
    ASSERT_EQ(out.find("<svg"), std::string::npos) << out;
    const auto start = out.find("src=\"") + 5;
    const auto img = decode(out.substr(start, out.find('"', start) - start));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->bounds(), Rastra::Rectangle(0, 0, 30, 20));
    EXPECT_EQ(img->at(15, 10).rgba().r >> 8, 0xCCu);
}

TEST_F(RealConverter, ImageMagickConvertsWhatTheLibraryCannotReadUnderOurPolicy) {
    if (::access("/usr/bin/cwebp", X_OK) != 0) GTEST_SKIP() << "cwebp is not installed";
    if (!only_on_path("convert", "/usr/bin/convert")) return;
    // A lossy WebP, which the image library does not decode.
    const std::string png = base.path() + "/in.png", webp = base.path() + "/in.webp";
    write_bytes(png, encoded(ramp(6, 4), ".png"));
    ASSERT_EQ(std::system(("/usr/bin/cwebp -quiet -q 90 '" + png + "' -o '" + webp + "'").c_str()), 0);
    const std::string src = prepared(data_uri("webp", read_bytes(webp)));
    ASSERT_FALSE(src.empty());
    EXPECT_EQ(decode(src)->bounds(), Rastra::Rectangle(0, 0, 6, 4));
    // The pixel limit binds the converter as well.
    policy.max_pixels_per_image = 20;
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared(data_uri("webp", read_bytes(webp))), "");
    testing::internal::GetCapturedStderr();
    policy = {};

    // Damaged data that the converter cannot read either fails the image.
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared(data_uri("webp", webp_lossy())), "");
    testing::internal::GetCapturedStderr();
}

// An X pixmap, which the image library does not read, through ImageMagick;
// SVG never through it, with or without rsvg-convert beside it.
TEST_F(RealConverter, ImageMagickConvertsPixmapsAndLeavesSvgToRsvgConvert) {
    if (!only_on_path("convert", "/usr/bin/convert")) return;
    policy.allow_local_images = true;
    write_text(
        base.path() + "/pic.xpm",
        "/* XPM */\nstatic char *p[] = {\n\"4 2 2 1\",\n\"a c #CC0000\",\n\"b c #0000FF\",\n\"aabb\",\n\"abab\"\n};\n");
    const std::string src = prepared("pic.xpm");
    ASSERT_FALSE(src.empty());
    const auto img = decode(src);
    EXPECT_EQ(img->bounds(), Rastra::Rectangle(0, 0, 4, 2));
    EXPECT_EQ(img->at(0, 0).rgba().r >> 8, 0xCCu);
    EXPECT_EQ(img->at(3, 0).rgba().b >> 8, 0xFFu);

    write_text(base.path() + "/pic.svg",
               "<svg xmlns='http://www.w3.org/2000/svg' width='30' height='20'>"
               "<rect width='30' height='20' fill='#c00'/></svg>");
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepared("pic.svg"), "") << "convert alone does not draw SVG";
    testing::internal::GetCapturedStderr();
    if (::access("/usr/bin/rsvg-convert", X_OK) != 0) GTEST_SKIP() << "rsvg-convert is not installed";
    fs::create_symlink("/usr/bin/rsvg-convert", bin.path() + "/rsvg-convert");
    const std::string svg = prepared("pic.svg");
    ASSERT_FALSE(svg.empty());
    EXPECT_EQ(decode(svg)->bounds(), Rastra::Rectangle(0, 0, 30, 20));
}

TEST(TempDir, IsPrivateInItsParentAndRemovedWithItsContents) {
    Util::TempDir parent("parent-");
    std::string path;
    {
        Util::TempDir dir("td-", parent.path());
        ASSERT_TRUE(dir.ok());
        path = dir.path();
        EXPECT_EQ(path.rfind(parent.path() + "/td-", 0), 0u);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        fs::create_directories(path + "/a/b");
        write_text(path + "/a/b/c", "x");
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(ImageExtension, ByLeadingBytes) {
    auto bytes = [](std::string head) {
        head.resize(12, '\0');
        return Bytes(head.begin(), head.end());
    };
    using namespace std::string_literals;
    EXPECT_EQ(Sorrel::Pdf::image_extension(bytes("\x89PNG")), ".png");
    EXPECT_EQ(Sorrel::Pdf::image_extension(bytes("\xFF\xD8")), ".jpg");
    EXPECT_EQ(Sorrel::Pdf::image_extension(bytes("GIF89a")), ".gif");
    EXPECT_EQ(Sorrel::Pdf::image_extension(bytes("BM")), ".bmp");
    EXPECT_EQ(Sorrel::Pdf::image_extension(bytes("RIFF\0\0\0\0WEBP"s)), ".webp");
    EXPECT_EQ(Sorrel::Pdf::image_extension(bytes("II\x2A\0"s)), ".tiff");
    EXPECT_EQ(Sorrel::Pdf::image_extension(bytes("MM\0\x2A"s)), ".tiff");
    EXPECT_EQ(Sorrel::Pdf::image_extension(bytes("/* XPM */\n")), ".xpm");
    EXPECT_EQ(Sorrel::Pdf::image_extension(bytes("RIFF\0\0\0\0WAVE"s)), std::nullopt);
    EXPECT_EQ(Sorrel::Pdf::image_extension(bytes("<svg")), std::nullopt);
    EXPECT_EQ(Sorrel::Pdf::image_extension(Bytes{0x89, 'P', 'N', 'G'}), std::nullopt);
}

}  // namespace

namespace {

TEST(ImageSources, FoundLikeTheTagPatternInLinearTime) {
    Util::TempDir images("images-");
    std::vector<std::string> temp_files;
    ImagePolicy policy;
    // The first src before the tag's ">", whatever the quotes; none after it.
    const std::string html =
        "<img alt='>' src=\"math:1\"><img\nsrc = 'math:2' src='math:9'><img alt=x>src=\"math:3\""
        "<img data-src=\"math:4\"><imgx src=\"math:5\"><img src=\"math:6'>";
    EXPECT_EQ(prepare_images(html, "/", images.path(), temp_files, policy),
              "<img alt='>' src=\"math:1\"><img\nsrc=\"math:2\" src='math:9'><img alt=x>src=\"math:3\""
              "<img data-src=\"math:4\"><imgx src=\"math:5\"><img src=\"math:6\">");
    // Hostile shapes: many unclosed tags, many attributes without a tag end.
    std::string unclosed;
    for (int i = 0; i < 200000; ++i) unclosed += "<img ";
    std::string values = "<img ";
    for (int i = 0; i < 100000; ++i) values += "src='math:" + std::to_string(i % 7) + "' ";
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepare_images(unclosed, "/", images.path(), temp_files, policy), unclosed);
    EXPECT_NE(prepare_images(values, "/", images.path(), temp_files, policy), values);
    testing::internal::GetCapturedStderr();
}

}  // namespace
