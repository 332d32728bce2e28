/*
 * All three checks pass through NamesTheMaker, which needs a valid verification against the
 * built-in root certificate and a chain that passes the maker-chain check. Verify works by path,
 * Open works on a bounded open, and VerifyOpened works on a descriptor whose size is checked
 * first.
 */
#include "peers/helper-tool/MakerSignature.h"

#include <sys/stat.h>

#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/StringUtils.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/MakerRootCertificate.h"

namespace {

bool NamesTheMaker(const platform::CodeSignature::Verification& verification) {
  // The authorities are joined into one string with "{|}" between them, and that string is what
  // the chain check reads.
  return verification.valid() && KIVOUtils::CryptUtils::VerifyOravoChainCertificate(
                                     StringUtils::CombineStrings(verification.authorities, "{|}"));
}

}  // namespace

bool MakerSignature::Verify(const std::string& path) {
  return NamesTheMaker(platform::CodeSignature::Verify(path, kMakerRootCertificate));
}

bool MakerSignature::Open(const std::string& path, platform::VerifiedFile& file) {
  if (NamesTheMaker(
          platform::VerifiedFile::OpenBounded(path, kMakerRootCertificate, kMostCodeSize, file)))
    return true;
  // Reset also runs when the signature verified but the chain named no maker, so a failed check
  // never leaves a file held.
  file.Reset();
  return false;
}

bool MakerSignature::VerifyOpened(int fd, const std::string& path) {
  struct stat info {};
  // With kMostCodeSize at 536870912 bytes, a file of 536870913 bytes is refused from fstat alone,
  // and so is one fstat cannot describe.
  if (fstat(fd, &info) != 0 || info.st_size > kMostCodeSize) return false;
  return NamesTheMaker(platform::CodeSignature::VerifyDescriptor(
      fd, platform::CodeSignature::SignaturePath(path), kMakerRootCertificate));
}
