// A PNG cut short inside a package is a damaged picture, whatever the
// archive's checksums say; a whole one, or bytes of another format, is not.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "readers/ooxml/ooxml_media.h"

namespace ravlin {
namespace {

// A 1 x 1 grey PNG: signature, IHDR, IDAT and IEND.
constexpr uint8_t kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00,
    0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
    0x48, 0xAF, 0xA4, 0x71, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

TEST(PackagePictures, APngEndsEarlyWhenItsIendChunkIsCutOff) {
  const std::span<const uint8_t> png(kPng);
  EXPECT_FALSE(pngEndsEarly(png));
  // Cut anywhere before IEND's type: inside the signature's chunks, a
  // length, a chunk's data or its CRC.
  for (size_t keep : {8u, 10u, 20u, 33u, 40u, 52u, 57u, 60u}) {
    EXPECT_TRUE(pngEndsEarly(png.first(keep))) << keep;
  }
  // IEND whose CRC is cut still marks the end; data after IEND is no cut.
  EXPECT_FALSE(pngEndsEarly(png.first(sizeof kPng - 2)));
  std::vector<uint8_t> trailing(std::begin(kPng), std::end(kPng));
  trailing.insert(trailing.end(), {0, 1, 2});
  EXPECT_FALSE(pngEndsEarly(trailing));
  // A length past the end of the bytes.
  std::vector<uint8_t> huge(std::begin(kPng), std::end(kPng));
  huge[33] = 0xFF;
  EXPECT_TRUE(pngEndsEarly(huge));
  // Other bytes, and a signature alone cut short, are not judged.
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
  EXPECT_FALSE(pngEndsEarly(jpeg));
  EXPECT_FALSE(pngEndsEarly(png.first(5)));
}

}  // namespace
}  // namespace ravlin
