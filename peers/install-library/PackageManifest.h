#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kpm {

// Where an installation is made to fail, for tests: once the copy reaches
// `percent`, the library reports `code` (resumable or not).
struct FailurePoint {
  int percent = 0;
  uint32_t code = 0;
  bool resumable = false;
};

// The manifest of a desktop-app package, "package.manifest" at the top of
// the package folder beside the bundle "Quorvane.app". One "key=value" per
// line; blank lines and lines starting with "#" are skipped:
//   name=OQVX                      required; letters, digits, ".", "_", "-"
//   version=1.0.0.7                required; four dot-separated numbers
//   fail-at=40:103[:resumable]     optional failure injection: once the
//                                  copy passes 40 (0 to 99) percent, report
//                                  error 103 (not 0), once per run
//   copy-seconds=3                 optional pace (1 to 60): the copy of the
//                                  bundle takes at least this long, its
//                                  progress spread evenly over it
// Any other key, or a key given twice, refuses the manifest.
class PackageManifest {
 public:
  static constexpr char kFileName[] = "package.manifest";
  static constexpr char kBundleName[] = "Quorvane.app";

  // Reads the manifest of the package in `packageFolder`; false with `error`
  // naming the file and the fault.
  [[nodiscard]] bool Load(const std::string& packageFolder, std::string& error);

  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  const std::optional<FailurePoint>& failAt() const { return failAt_; }
  // 0 when the copy is not paced.
  int copySeconds() const { return copySeconds_; }

  // Names and versions the package database and its XML can carry as they are.
  static bool IsValidName(const std::string& name);
  static bool IsValidVersion(const std::string& version);

 private:
  [[nodiscard]] bool SetValue(const std::string& key, const std::string& value, std::string& error);
  static std::optional<FailurePoint> ParseFailurePoint(const std::string& text);

  std::string name_;
  std::string version_;
  std::optional<FailurePoint> failAt_;
  int copySeconds_ = 0;
};

}  // namespace kpm
