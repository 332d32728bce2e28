/*
 * Installs the running executable by copying it and its signature to the install path, once it
 * verifies as the maker's. The copy is verified again, and both files are removed when copying or
 * verifying fails.
 */
#include "peers/helper-tool/HelperToolInstall.h"

#include <filesystem>
#include <system_error>

#include "foundation/utils/FolderCopy.h"
#include "peers/helper-tool/MakerSignature.h"
#include "platform/codesign/CodeSignature.h"

namespace fs = std::filesystem;

bool HelperToolInstall::InstallSelf(const std::string& installed) {
  std::error_code code;
  // On Linux this link names the file the process was started from.
  const fs::path self = fs::read_symlink("/proc/self/exe", code);
  if (code || !MakerSignature::Verify(self.string())) return false;
  if (fs::equivalent(self, installed, code)) return true;
  using platform::CodeSignature;
  std::string error;
  if (KIVOUtils::FolderCopy::CopyTree(self.string(), installed, error) &&
      KIVOUtils::FolderCopy::CopyTree(CodeSignature::SignaturePath(self.string()),
                                      CodeSignature::SignaturePath(installed), error) &&
      MakerSignature::Verify(installed))
    return true;
  // A copy that does not verify must not be left to be started.
  fs::remove(installed, code);
  // Both removals run whatever the first answers, and their errors are dropped, since the call
  // fails anyway.
  fs::remove(CodeSignature::SignaturePath(installed), code);
  return false;
}
