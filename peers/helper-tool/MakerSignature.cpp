#include "peers/helper-tool/MakerSignature.h"

#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/StringUtils.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/tools/MakerRootCertificate.h"

bool MakerSignature::Verify(const std::string& path) {
  const platform::CodeSignature::Verification verification =
      platform::CodeSignature::Verify(path, kMakerRootCertificate);
  return verification.valid() && KIVOUtils::CryptUtils::VerifyOravoChainCertificate(
                                     StringUtils::CombineStrings(verification.authorities, "{|}"));
}
