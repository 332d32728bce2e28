#pragma once

#include <cstdint>
#include <string>

// Finds the disk image the installer runs from, and the launch data stored in
// its property list under "ProductDetails". Paths are paths on disk; the
// volumes are the folders below the root's "/Volumes".
class SelfDiskImage {
 public:
  enum class ReadResult {
    kFound,       // `base64` holds the "ProductDetails" text (possibly empty)
    kUnreadable,  // the image cannot be opened, or is no regular file (never waited on)
    kNoData,      // no trailer, a trailer pointing outside the file, or no text
  };

  // The largest property list read.
  static constexpr uint64_t kMaxPlistLength = 16 * 1024 * 1024;

  // The mounted volume that holds `appPath`: below macOS 10.12 the volume
  // whose path begins `appPath`; from 10.12 on the volume holding a copy
  // with the same contents under the same name (so a translocated copy is
  // found too). The volume must be removable. False when none matches.
  [[nodiscard]] static bool FindVolume(const std::string& appPath, std::string& volumePath);
  // The image attached at `volumePath` ("hdiutil info -plist", by mount point
  // or device entry); false when the tool gives none.
  [[nodiscard]] static bool ImagePathForVolume(const std::string& volumePath,
                                               std::string& imagePath);
  // The text between "<string>" and "</string>" after "<key>ProductDetails</key>"
  // in the image's property list, found through the 512-byte trailer at the
  // end of the file (list offset and length, big-endian, at bytes 216 and 224).
  // The file is only read.
  static ReadResult ReadProductDetails(const std::string& imagePath, std::string& base64);
  // True when both paths hold the same thing: the same file, equal bytes,
  // equal link targets, or folders with the same names holding equal contents.
  static bool ContentsEqual(const std::string& first, const std::string& second);
};
