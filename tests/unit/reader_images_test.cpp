#include "run/images_private.h"
#include "run/run.h"

#include "testkit/pdf_fixtures.h"

#include <gtest/gtest.h>
#include <vips/vips8>

namespace tavrix::run {
namespace {

using vips::VImage;

// Decoded into memory: a buffer image reads its bytes lazily, and the bytes are temporaries.
VImage decode(const std::string& jpeg) {
    return VImage::new_from_buffer(jpeg.data(), jpeg.size(), "").copy_memory();
}

// Mean of a rectangle of the first band.
double mean_of(const VImage& img, int left, int top, int width, int height) {
    return img.extract_area(left, top, width, height).extract_band(0).avg();
}

void expect_jpeg(const ShrunkImage& out) {
    EXPECT_EQ(out.media_type, "image/jpeg");
    ASSERT_GE(out.data.size(), 3u);
    EXPECT_EQ(out.data.substr(0, 3), "\xff\xd8\xff");
}

TEST(ShrinkImage, LongerSideCutTo2000WithTruncatedSides) {
    struct Case {
        int w, h, tw, th;
    };
    const Case cases[] = {
        {4000, 3000, 2000, 1500}, {1800, 1200, 1800, 1200}, {3000, 4000, 1500, 2000},
        {2001, 1333, 2000, 1332}, {2000, 2000, 2000, 2000}, {6003, 2, 2000, 1},
        {4001, 3001, 2000, 1500},
    };
    for (const auto& c : cases) {
        const std::string in = testing::make_jpeg(c.w, c.h);
        const ShrunkImage out = _shrink_image(in, "image/jpeg");
        expect_jpeg(out);
        EXPECT_EQ(image_size(out.data), (ImageSize{c.tw, c.th})) << c.w << "x" << c.h;
        EXPECT_NE(out.data, in);  // re-encoded even when the size stays
    }
}

TEST(ShrinkImage, ExifOrientationTurnsThePictureUpright) {
    // The stored picture is dark on the left. Orientation 6 shows it turned a quarter clockwise
    // (dark on top), 3 upside down (dark on the right), 2 mirrored (dark on the right).
    {
        const VImage out =
            decode(_shrink_image(testing::make_jpeg(400, 200, 6), "image/jpeg").data);
        ASSERT_EQ(out.width(), 200);
        ASSERT_EQ(out.height(), 400);
        EXPECT_LT(mean_of(out, 0, 0, 200, 150), 100);
        EXPECT_GT(mean_of(out, 0, 250, 200, 150), 150);
    }
    for (int orientation : {2, 3}) {
        const VImage out =
            decode(_shrink_image(testing::make_jpeg(400, 200, orientation), "image/jpeg").data);
        ASSERT_EQ(out.width(), 400);
        EXPECT_GT(mean_of(out, 0, 0, 150, 200), 150) << orientation;
        EXPECT_LT(mean_of(out, 250, 0, 150, 200), 100) << orientation;
    }
    // Turned and shrunk: the upright sides follow the rule.
    const ShrunkImage big = _shrink_image(testing::make_jpeg(4000, 3000, 8), "image/jpeg");
    EXPECT_EQ(image_size(big.data), (ImageSize{1500, 2000}));
}

TEST(ShrinkImage, ColourModes) {
    // Greyscale stays greyscale; RGB stays RGB.
    EXPECT_EQ(decode(_shrink_image(testing::make_png(300, 200, true), "image/png").data).bands(),
              1);
    EXPECT_EQ(decode(_shrink_image(testing::make_png(300, 200), "image/png").data).bands(), 3);
    // CMYK becomes RGB with its colour kept (pure red stays red).
    const VImage red = decode(_shrink_image(testing::make_cmyk_jpeg(64, 48), "image/jpeg").data);
    ASSERT_EQ(red.bands(), 3);
    EXPECT_EQ(red.interpretation(), VIPS_INTERPRETATION_sRGB);
    const auto px = red.getpoint(32, 24);
    EXPECT_GT(px[0], 180);
    EXPECT_LT(px[1], 90);
    EXPECT_LT(px[2], 90);
    // A fully transparent picture is paper: white.
    const VImage clear =
        decode(_shrink_image(testing::make_png(100, 80, false, true), "image/png").data);
    EXPECT_EQ(clear.bands(), 3);
    EXPECT_GT(clear.avg(), 250);
}

TEST(ShrinkImage, FirstPageOfAMultiPageTiff) {
    const std::string tiff = testing::make_tiff(300, 200, 2);
    const ShrunkImage out = _shrink_image(tiff, "image/tiff");
    expect_jpeg(out);
    EXPECT_EQ(image_size(out.data), (ImageSize{300, 200}));
}

TEST(ShrinkImage, UndecodableInputComesBackUnchanged) {
    const std::string jpeg = testing::make_jpeg(200, 100);
    const std::string cases[] = {"", "not an image", jpeg.substr(0, 40)};
    for (const auto& in : cases) {
        const ShrunkImage out = _shrink_image(in, "image/jpeg");
        EXPECT_EQ(out.data, in);
        EXPECT_EQ(out.media_type, "image/jpeg");
    }
    const ShrunkImage png = _shrink_image("garbage", "image/png");
    EXPECT_EQ(png.media_type, "image/png");
}

}  // namespace
}  // namespace tavrix::run
