#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What the maker signs of an installer image: the list of everything in the
// image, the folder that holds the installer's bundle (a volume). The list
// lies in the bundle as "Contents/ImageSeal", signed like every other file
// (its detached signature "Contents/ImageSeal.sig" beside it, CodeSignature),
// and names each folder, regular file and symbolic link below the image but
// those two, by its path relative to the image. Text: the line "image-seal 1",
// then one line per entry, in byte order of the paths:
//   "folder " <mode> " " <path>
//   "file " <mode> " " <size> " " <SHA-256, 64 lower-case hex digits> " " <path>
//   "link " <path> " " <target>
// <mode> is four octal digits of the permission bits, <size> the decimal
// number of bytes (so that a copy stops at the first byte too many). A path or target is
// written with each byte below 0x21, above 0x7e, and '%' as "%XX" (upper-case
// hex). A path has no empty, "." or ".." part, and every folder it lies in is
// listed before it; a link's target is relative and stays inside the image.
class ImageSeal {
 public:
  enum class Kind { kFolder, kFile, kLink };

  struct Entry {
    Kind kind = Kind::kFile;
    std::string path;    // relative to the image
    uint32_t mode = 0;   // folders and files: permission bits as listed
    uint64_t size = 0;   // files
    std::string sha256;  // files
    std::string target;  // links

    bool operator==(const Entry& other) const {
      return kind == other.kind && path == other.path && mode == other.mode && size == other.size &&
             sha256 == other.sha256 && target == other.target;
    }
  };

  // Far beyond the list of any image.
  static constexpr size_t kMaxListLength = 16 << 20;

  // The list's path below the image, for the bundle folder named `bundleName`.
  static std::string ListPath(const std::string& bundleName);
  // Its signature's path below the image.
  static std::string SignaturePath(const std::string& bundleName);

  // The list of `image` for its bundle `bundleName`. False, with `error`,
  // when the image holds anything but folders, regular files and links, a
  // link that leads out of it, or something that cannot be read.
  [[nodiscard]] static bool Make(const std::string& image, const std::string& bundleName,
                                 std::string& text, std::string& error);

  // Writes the list of the image that holds the bundle folder `bundle` into
  // the bundle and signs it with `keyPem` and `chainPem` (as
  // CodeSignature::Sign takes them), replacing an earlier list. False, with
  // `error`, when either fails; a list that could not be signed is removed.
  [[nodiscard]] static bool Seal(const std::string& bundle, const std::string& keyPem,
                                 const std::string& chainPem, std::string& error);

  // Reads a list's text into `entries`. False, `entries` unspecified, when it
  // is not a list as above.
  [[nodiscard]] static bool Parse(const std::string& text, std::vector<Entry>& entries);
};

}  // namespace platform
