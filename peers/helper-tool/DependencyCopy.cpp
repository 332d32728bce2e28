#include "peers/helper-tool/DependencyCopy.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/utils/FolderCopy.h"

namespace fs = std::filesystem;

namespace {

constexpr char kBundleSuffix[] = ".app";

// One checked dependency: where it is copied from and to, both resolved.
struct Planned {
  fs::path source;
  fs::path target;
  bool folder = false;
  bool ontoItself = false;
};

// `text` as a path without "." parts or a trailing separator.
fs::path Normal(const std::string& text) {
  fs::path path = fs::path(text).lexically_normal();
  if (path.filename().empty() && path.has_parent_path() && path != path.root_path())
    path = path.parent_path();
  return path;
}

bool HasDotDot(const std::string& text) {
  const fs::path path(text);
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// `path` == `folder`, or below it; both absolute and normal.
bool Inside(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

// `path` (absolute, normal) with its existing leading part resolved through
// its links and the rest appended as written; false when a link there leads
// nowhere.
bool Resolve(const fs::path& path, fs::path& resolved) {
  fs::path existing = path;
  std::vector<fs::path> rest;
  std::error_code code;
  while (!fs::exists(fs::symlink_status(existing, code)) && existing.has_relative_path()) {
    rest.push_back(existing.filename());
    existing = existing.parent_path();
  }
  resolved = fs::canonical(existing, code);
  if (code) return false;
  for (auto part = rest.rbegin(); part != rest.rend(); ++part) resolved /= *part;
  return true;
}

bool Plan(const fs::path& base, const ActionRequest::Dependency& dependency, Planned& planned) {
  if (HasDotDot(dependency.source) || HasDotDot(dependency.destination)) return false;
  const fs::path source = base / Normal(dependency.source);  // an absolute one replaces base
  std::error_code code;
  planned.source = fs::canonical(source, code);
  if (code || !Inside(planned.source, base) || planned.source == base) return false;
  const fs::file_status status = fs::status(planned.source, code);
  planned.folder = dependency.folder;
  if (code || (planned.folder ? !fs::is_directory(status) : !fs::is_regular_file(status)))
    return false;
  const fs::path target = base / Normal(dependency.destination) / planned.source.filename();
  if (!Resolve(target, planned.target) || !Inside(planned.target, base)) return false;
  planned.ontoItself = planned.target == planned.source;
  // Replacing one that holds the other would delete the source or copy into itself.
  return planned.ontoItself ||
         (!Inside(planned.source, planned.target) && !Inside(planned.target, planned.source));
}

bool Copy(const Planned& planned) {
  std::error_code code;
  if (planned.folder) fs::remove_all(planned.target, code);
  std::string error;
  return !code && KIVOUtils::FolderCopy::CopyTree(planned.source, planned.target, error);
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

HelperError DependencyCopy::CopyAll(const std::string& executable,
                                    const std::vector<ActionRequest::Dependency>& dependencies) {
  if (dependencies.empty()) return HelperError::kNone;
  std::error_code code;
  const fs::path base = fs::canonical(BaseFolder(executable), code);
  if (code || base == base.root_path()) return HelperError::kDependencyRefused;
  std::vector<Planned> plans(dependencies.size());
  for (size_t i = 0; i < dependencies.size(); ++i)
    if (!Plan(base, dependencies[i], plans[i])) return HelperError::kDependencyRefused;
  for (const Planned& planned : plans)
    if (!planned.ontoItself && !Copy(planned)) return HelperError::kDependencyCopyFailed;
  return HelperError::kNone;
}
