#pragma once

#include <map>
#include <string>

namespace kpm {

// The packages installed in a suite's install folder, kept in the file
// "KPMInstalledPackages.txt" there: one "name=version" per line, written to a
// temporary file and renamed, so a reader sees the old list or the new one.
class InstalledPackages {
 public:
  static constexpr char kFileName[] = "KPMInstalledPackages.txt";

  // `installFolder` is a disk path.
  explicit InstalledPackages(std::string installFolder);

  // Adds the package or replaces its version; makes the folder if missing.
  [[nodiscard]] bool Record(const std::string& name, const std::string& version,
                            std::string& error) const;
  // "<package_installation_info>" with one "installed_package_element" (its
  // "name" and "version") per package; no file gives an empty list. A line
  // that is not a valid name and version fails the whole read.
  [[nodiscard]] bool ToXml(std::string& xml, std::string& error) const;

 private:
  [[nodiscard]] bool Read(std::map<std::string, std::string>& packages, std::string& error) const;
  std::string FilePath() const;

  std::string installFolder_;
};

}  // namespace kpm
