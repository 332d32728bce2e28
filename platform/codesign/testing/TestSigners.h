#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/codesign/CodeSignature.h"
#include "testing/TestFiles.h"

namespace testing_support {

// A signing key and its PEM chain, leaf first, as CodeSignature::Sign takes
// them. Needs platform_codesign and the build's test certificates
// (cmake/TestCertificates.cmake).
struct Signer {
  std::string key;
  std::string chain;
};

// The maker's leaf under the root certificate built into the program.
inline Signer MakerSigner() {
  return {ReadFile(QUORVANE_TEST_SIGNING_KEY), ReadFile(QUORVANE_TEST_SIGNING_CHAIN)};
}

// A leaf under another root that claims the maker's name: never trusted.
inline Signer OtherSigner() {
  return {ReadFile(QUORVANE_OTHER_SIGNING_KEY), ReadFile(QUORVANE_OTHER_SIGNING_CHAIN)};
}

// Another company's leaf under the trusted root: verifies, but is not the maker.
inline Signer PartnerSigner() {
  return {ReadFile(QUORVANE_PARTNER_SIGNING_KEY), ReadFile(QUORVANE_PARTNER_SIGNING_CHAIN)};
}

// Signs `path` (a file or a bundle folder); a failure fails the calling test.
inline void SignWith(const std::string& path, const Signer& signer) {
  std::string error;
  EXPECT_TRUE(platform::CodeSignature::Sign(path, signer.key, signer.chain, error)) << error;
}

}  // namespace testing_support
