#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/codesign/testing/TestSigners.h"
#include "platform/imageseal/ImageSeal.h"

namespace testing_support {

// Seals the image that holds the bundle folder `bundle` (ImageSeal::Seal)
// with `signer`; a failure fails the calling test. Needs platform_imageseal.
inline void SealImageWith(const std::string& bundle, const Signer& signer) {
  std::string error;
  EXPECT_TRUE(platform::ImageSeal::Seal(bundle, signer.key, signer.chain, error)) << error;
}

}  // namespace testing_support
