#include "peers/helper-tool/DependencyCopy.h"

#include <filesystem>
#include <system_error>

#include "peers/helper-tool/MakerSignature.h"
#include "platform/codesign/VerifiedFile.h"

namespace fs = std::filesystem;

namespace {

constexpr char kBundleSuffix[] = ".app";
// The one pair: the image's library, into the folder where it lies.
constexpr char kLibrary[] = "resources/OravoKPM.dylib";
constexpr char kDestination[] = "resources";

// `text` as a path without "." parts or a trailing separator.
fs::path Normal(const std::string& text) {
  fs::path path = fs::path(text).lexically_normal();
  if (path.filename().empty() && path.has_parent_path() && path != path.root_path())
    path = path.parent_path();
  return path;
}

}  // namespace

std::string DependencyCopy::BaseFolder(const std::string& executable) {
  const fs::path path = Normal(executable);
  for (fs::path folder = path.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    const std::string name = folder.filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, kBundleSuffix) == 0)
      return folder.parent_path().string();
  }
  return path.parent_path().string();
}

HelperError DependencyCopy::Check(const std::vector<ActionRequest::Dependency>& dependencies,
                                  const std::string& image) {
  if (dependencies.empty()) return HelperError::kNone;
  const fs::path named = Normal(image);
  if (dependencies.size() != 1 || !named.is_absolute() || named == named.root_path())
    return HelperError::kDependencyRefused;
  // Compared as text only: nothing is looked up by a path the caller chose.
  const ActionRequest::Dependency& pair = dependencies.front();
  const bool accepted = !pair.folder && Normal(pair.source) == named / kLibrary &&
                        Normal(pair.destination) == kDestination;
  return accepted ? HelperError::kNone : HelperError::kDependencyRefused;
}

HelperError DependencyCopy::Verify(const std::string& executable,
                                   const std::vector<ActionRequest::Dependency>& dependencies,
                                   const std::string& image) {
  const HelperError checked = Check(dependencies, image);
  if (checked != HelperError::kNone || dependencies.empty()) return checked;
  // The base is root's alone (an image only root can change, or root's copy),
  // so what the path shows now is what is opened.
  std::error_code code;
  const fs::path base = fs::canonical(BaseFolder(executable), code);
  if (code || base == base.root_path()) return HelperError::kDependencyRefused;
  const fs::path library = base / kLibrary;
  platform::VerifiedFile file;
  if (fs::canonical(library, code) != library || !MakerSignature::Open(library.string(), file))
    return HelperError::kDependencyRefused;
  return HelperError::kNone;
}
