/*
 * Keeps the install folder's package list as "name=version" lines. Read parses the file into a map
 * sorted by name, and both Record and ToXml start from it, so one malformed line makes both fail.
 * Record merges one entry and rewrites the whole file atomically. ToXml renders the map as XML.
 */
#include "peers/install-library/InstalledPackages.h"

#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include "foundation/utils/FileContent.h"
#include "peers/install-library/PackageManifest.h"

namespace kpm {

namespace {

// Largest file size, 1 MiB, that Read passes to ReadFileContent.
constexpr size_t kListLimit = 1024 * 1024;

}  // namespace

InstalledPackages::InstalledPackages(std::string installFolder)
    : installFolder_(std::move(installFolder)) {}

std::string InstalledPackages::FilePath() const { return installFolder_ + "/" + kFileName; }

bool InstalledPackages::Read(std::map<std::string, std::string>& packages,
                             std::string& error) const {
  std::error_code ec;
  // A missing file, or an error while checking for it, reads as an empty list and succeeds.
  if (!std::filesystem::exists(FilePath(), ec)) return true;
  std::string content;
  if (!KIVOUtils::ReadFileContent(FilePath(), kListLimit, content, error)) return false;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    const std::string name = line.substr(0, equals);
    // A line without '=' keeps the whole line as the name and an empty version, so "foo" must then
    // pass IsValidVersion("").
    const std::string version = equals == std::string::npos ? "" : line.substr(equals + 1);
    if (!PackageManifest::IsValidName(name) || !PackageManifest::IsValidVersion(version)) {
      error = FilePath() + ": bad line: " + line;
      return false;
    }
    // When a name repeats, the later line's version wins.
    packages[name] = version;
  }
  return true;
}

bool InstalledPackages::Record(const std::string& name, const std::string& version,
                               std::string& error) const {
  if (!PackageManifest::IsValidName(name) || !PackageManifest::IsValidVersion(version)) {
    error = "Invalid package name or version: " + name + " " + version;
    return false;
  }
  std::map<std::string, std::string> packages;
  // A failed read stops here, so an unreadable or malformed list is never overwritten.
  if (!Read(packages, error)) return false;
  packages[name] = version;
  std::error_code ec;
  std::filesystem::create_directories(installFolder_, ec);
  if (ec) {
    error = "Failed to create " + installFolder_ + ": " + ec.message();
    return false;
  }
  std::string content;
  // The map iterates in name order, so the file is always rewritten sorted by name.
  for (const auto& [packageName, packageVersion] : packages) {
    content += packageName + "=" + packageVersion + "\n";
  }
  return KIVOUtils::WriteFileAtomically(FilePath(), content, error);
}

bool InstalledPackages::ToXml(std::string& xml, std::string& error) const {
  std::map<std::string, std::string> packages;
  if (!Read(packages, error)) return false;
  // Names and versions were checked to hold no XML markup.
  xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package_installation_info>\n";
  for (const auto& [name, version] : packages) {
    xml += "  <installed_package_element><name>" + name + "</name><version>" + version +
           "</version></installed_package_element>\n";
  }
  xml += "</package_installation_info>\n";
  return true;
}

}  // namespace kpm
