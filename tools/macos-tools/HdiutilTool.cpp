// "hdiutil" for the disk images of platform/diskimage:
//   attach <image> [-mountpoint <folder>] [-readonly] [-nobrowse] [-noautoopen]
//          [-noautofsck] [-noverify | -verify] [-quiet]
//   detach <mount point | dev entry> [-quiet] [-force]
//   info [-plist]
//   create -srcfolder <folder> [-ov] [-quiet] <image>
// Attaching unpacks the image's volume at the mount point (by default
// "<root>/Volumes/<image name without extension>", numbered when taken) and
// records it in the mount table "<root>/private/var/run/quorvane-mounts.plist",
// which has the shape `info -plist` prints:
//   {"images": [{"image-path": ..., "system-entities": [{"dev-entry": ...,
//                                                        "mount-point": ...}]}]}
// Paths in it are absolute and lexically normalised. Changes to the table hold
// an exclusive flock on "<root>/private/var/run/quorvane-mounts.lock" from
// reading to writing, and the table is written to a temporary file that is
// renamed over it. The volume is a folder: -readonly leaves its modes as the
// image has them, and -nobrowse, -noautoopen, -noautofsck have nothing to do.
// -quiet silences everything but the exit status, as the real tool does.
#include <fcntl.h>
#include <json/value.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/PropertyList.h"
#include "foundation/utils/RootPath.h"
#include "platform/diskimage/DiskImage.h"
#include "tools/macos-tools/MacOSTools.h"

namespace {

namespace fs = std::filesystem;

// Status for a malformed command line, as distinct from kFailure, which is for a well-formed verb
// that failed.
constexpr int kUsageError = 64;
constexpr int kFailure = 1;
// DefaultMountPoint tries the numbers 0 to 99, where 0 stands for the bare name without a number.
constexpr int kMaxNumberedMountPoints = 100;
// Both paths are mapped under the root by RootPath::Map before use, as the mount points are.
constexpr char kTablePath[] = "/private/var/run/quorvane-mounts.plist";
constexpr char kLockPath[] = "/private/var/run/quorvane-mounts.lock";
// Dev entries are this prefix followed by a decimal number, handed out by NextDevEntry.
constexpr char kDevPrefix[] = "/dev/disk";

int Usage(const std::string& problem) {
  std::fprintf(stderr,
               "hdiutil: %s\n"
               "usage: hdiutil attach <image> [-mountpoint <folder>] [-readonly] [-nobrowse]\n"
               "                      [-noautoopen] [-noautofsck] [-noverify|-verify] [-quiet]\n"
               "       hdiutil detach <mount point|dev entry> [-quiet] [-force]\n"
               "       hdiutil info [-plist]\n"
               "       hdiutil create -srcfolder <folder> [-ov] [-quiet] <image>\n",
               problem.c_str());
  return kUsageError;
}

// With -quiet the message is suppressed, but the status is still returned.
int Fail(bool quiet, const char* verb, const std::string& reason) {
  if (!quiet) std::fprintf(stderr, "hdiutil: %s failed - %s\n", verb, reason.c_str());
  return kFailure;
}

// Absolute, lexically normalised, without a trailing "/".
std::string Normalised(const std::string& path) {
  // When fs::absolute fails, the path is normalised as it was given. The trailing-slash loop stops
  // at one character, so "/" survives. For example, "vol/./a/../b/" in /tmp becomes "/tmp/vol/b".
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  std::string text = (ec ? fs::path(path) : absolute).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// True only for strict descendants and only on whole path components: "/V/A/x" is below "/V/A",
// but "/V/AB" and "/V/A" itself are not. Both arguments are expected to be normalised.
bool IsBelow(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder == "/" || path[folder.size()] == '/');
}

// Holds the mount table's lock from construction to destruction.
class MountTableLock {
 public:
  // Creates the lock file and its folders when missing, then blocks until the exclusive flock is
  // granted, retrying when a signal interrupts the wait. An open failure or any other flock error
  // leaves locked() false.
  MountTableLock() {
    const std::string path = KIVOUtils::RootPath::Map(kLockPath);
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    int result = -1;
    while (fd_ >= 0 && (result = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    locked_ = result == 0;
  }
  // Closing the descriptor releases the flock, so the lock lasts exactly as long as this object.
  ~MountTableLock() {
    if (fd_ >= 0) close(fd_);
  }
  // Copying is disabled so the descriptor is closed only once.
  MountTableLock(const MountTableLock&) = delete;
  MountTableLock& operator=(const MountTableLock&) = delete;

  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// The table, or an empty one when there is none yet; false when it is damaged.
bool LoadTable(Json::Value& table, std::string& error) {
  // A missing table, checked without following a link, is read as {"images": []}, so the first
  // attach needs no setup. A file that does not parse, or whose root is not a dictionary holding
  // an "images" array, is refused rather than overwritten.
  const std::string path = KIVOUtils::RootPath::Map(kTablePath);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    table = Json::Value(Json::objectValue);
    table["images"] = Json::Value(Json::arrayValue);
    return true;
  }
  if (!KIVOUtils::PropertyList::ParseFile(path, table) || !table.isObject() ||
      !table["images"].isArray()) {
    error = "the mount table " + path + " is damaged";
    return false;
  }
  return true;
}

bool SaveTable(const Json::Value& table, std::string& error) {
  const std::string path = KIVOUtils::RootPath::Map(kTablePath);
  std::string failure;
  if (KIVOUtils::WriteFileAtomically(path, KIVOUtils::PropertyList::Write(table), failure, 0644))
    return true;
  error = "cannot write the mount table " + path + ": " + std::generic_category().message(errno);
  return false;
}

// Null unless object is a dictionary with that member, so malformed table entries are skipped
// instead of being read.
const Json::Value* Member(const Json::Value& object, const char* name) {
  return object.isObject() && object.isMember(name) ? &object[name] : nullptr;
}

// A missing member, or one that is not a string, reads as "".
std::string StringMember(const Json::Value& object, const char* name) {
  const Json::Value* member = Member(object, name);
  return member != nullptr && member->isString() ? member->asString() : "";
}

// One system entity of the table, with the image it belongs to.
struct Mount {
  // Index into the "images" array as it was loaded; it is valid only until that array changes.
  Json::ArrayIndex image;
  std::string imagePath;
  std::string devEntry;
  std::string mountPoint;
};

// Produces one Mount per system entity. An image without a system-entities array contributes
// nothing, and an image with several entities yields several Mounts that share its index.
std::vector<Mount> Mounts(const Json::Value& table) {
  std::vector<Mount> mounts;
  const Json::Value& images = table["images"];
  for (Json::ArrayIndex i = 0; i < images.size(); ++i) {
    const Json::Value* entities = Member(images[i], "system-entities");
    if (entities == nullptr || !entities->isArray()) continue;
    for (const Json::Value& entity : *entities)
      mounts.push_back({i, StringMember(images[i], "image-path"), StringMember(entity, "dev-entry"),
                        StringMember(entity, "mount-point")});
  }
  return mounts;
}

// A mount point may not be, hold or lie inside another one.
bool MountPointFree(const std::string& mountPoint, const std::vector<Mount>& mounts,
                    std::string& error) {
  // There are three clashes: the same folder, a folder nested inside a recorded mount point, or a
  // folder that encloses one.
  for (const Mount& mount : mounts) {
    if (mountPoint == mount.mountPoint || IsBelow(mountPoint, mount.mountPoint) ||
        IsBelow(mount.mountPoint, mountPoint)) {
      error = "the mount point " + mountPoint + " is in use by " + mount.imagePath;
      return false;
    }
  }
  return true;
}

// "<root>/Volumes/<image name>", or the first of "<...> 1", "<...> 2", ... not taken.
std::string DefaultMountPoint(const std::string& image, const std::vector<Mount>& mounts) {
  // For example, "/img/Setup.dmg" gives "<root>/Volumes/Setup"; if that name is taken, "Setup 1",
  // "Setup 2" and so on are tried. A candidate qualifies when it does not exist, or is an empty
  // folder, and clashes with no recorded mount. When all are taken the base is returned, and
  // AttachImage's own check decides.
  std::string name = fs::path(image).stem().string();
  const std::string base = Normalised(KIVOUtils::RootPath::Map("/Volumes/" + name));
  for (int number = 0; number < kMaxNumberedMountPoints; ++number) {
    const std::string candidate = number == 0 ? base : base + " " + std::to_string(number);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(candidate, ec);
    const bool empty =
        !fs::exists(status) || (fs::is_directory(status) && fs::is_empty(candidate, ec));
    std::string ignored;
    if (empty && MountPointFree(candidate, mounts, ignored)) return candidate;
  }
  return base;
}

// The result is one past the highest recorded number and never below 2: with disk2 and disk5
// recorded, the next is "/dev/disk6". Entries without the prefix or without leading digits are
// ignored, and a freed number comes back only if it was the highest.
std::string NextDevEntry(const std::vector<Mount>& mounts) {
  const size_t prefixLength = sizeof kDevPrefix - 1;
  unsigned long next = 2;
  for (const Mount& mount : mounts) {
    if (mount.devEntry.compare(0, prefixLength, kDevPrefix) != 0) continue;
    unsigned long number = 0;
    const char* digits = mount.devEntry.c_str() + prefixLength;
    const auto result =
        std::from_chars(digits, digits + mount.devEntry.size() - prefixLength, number);
    if (result.ec == std::errc() && number >= next) next = number + 1;
  }
  return kDevPrefix + std::to_string(next);
}

void AddMount(Json::Value& table, const std::string& image, const std::string& devEntry,
              const std::string& mountPoint) {
  Json::Value entity(Json::objectValue);
  entity["dev-entry"] = devEntry;
  entity["mount-point"] = mountPoint;
  Json::Value entry(Json::objectValue);
  entry["image-path"] = image;
  entry["system-entities"].append(entity);
  table["images"].append(entry);
}

struct AttachOptions {
  std::string image;
  std::string mountPoint;
  bool verify = true;
  bool quiet = false;
};

// The trailer is read before the lock is taken, so a file that is not a disk image fails without
// touching the table. Under the lock: load the table, refuse an image already recorded (compared
// by normalised path), choose and check the mount point, extract, number and save.
int AttachImage(const AttachOptions& options) {
  const std::string image = Normalised(options.image);
  std::string error;
  platform::DiskImage::Trailer trailer;
  if (!platform::DiskImage::ReadTrailer(image, trailer, error))
    return Fail(options.quiet, "attach", error);
  MountTableLock lock;
  Json::Value table;
  if (!lock.locked()) return Fail(options.quiet, "attach", "cannot lock the mount table");
  if (!LoadTable(table, error)) return Fail(options.quiet, "attach", error);
  const std::vector<Mount> mounts = Mounts(table);
  for (const Mount& mount : mounts)
    if (mount.imagePath == image)
      return Fail(options.quiet, "attach", "the image is already attached at " + mount.mountPoint);
  const std::string mountPoint = options.mountPoint.empty() ? DefaultMountPoint(image, mounts)
                                                            : Normalised(options.mountPoint);
  if (!MountPointFree(mountPoint, mounts, error)) return Fail(options.quiet, "attach", error);
  std::error_code ec;
  // Only the parents are created here; the mount point itself is left to Extract.
  fs::create_directories(fs::path(mountPoint).parent_path(), ec);
  if (!platform::DiskImage::Extract(image, mountPoint, options.verify, error))
    return Fail(options.quiet, "attach", error);
  // The number comes from the same locked snapshot that is saved, so attaches that take this lock
  // never hand out the same entry twice.
  const std::string devEntry = NextDevEntry(mounts);
  AddMount(table, image, devEntry, mountPoint);
  // If saving fails, the freshly extracted volume is removed, so no folder is left that the table
  // does not record.
  if (!SaveTable(table, error)) {
    std::string ignored;
    (void)platform::DiskImage::RemoveVolume(mountPoint, ignored);
    return Fail(options.quiet, "attach", error);
  }
  // The output has the form "<dev entry><TAB><mount point>", e.g. "/dev/disk2" followed by
  // "<root>/Volumes/Setup".
  if (!options.quiet) std::printf("%s\t%s\n", devEntry.c_str(), mountPoint.c_str());
  return 0;
}

int Attach(const std::vector<std::string>& arguments) {
  AttachOptions options;
  // Options may come before or after the image. Verification is on by default, and between -verify
  // and -noverify the last one given wins. An empty operand or a second operand is a usage error.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-mountpoint") {
      if (++i == arguments.size() || arguments[i].empty())
        return Usage("-mountpoint needs a folder");
      options.mountPoint = arguments[i];
    } else if (argument == "-quiet") {
      options.quiet = true;
    } else if (argument == "-noverify" || argument == "-verify") {
      options.verify = argument == "-verify";
    } else if (argument == "-readonly" || argument == "-nobrowse" || argument == "-noautoopen" ||
               argument == "-noautofsck") {
      // Nothing to do for a folder volume.
    } else if (!argument.empty() && argument[0] == '-') {
      return Usage("unknown option " + argument);
    } else if (argument.empty() || !options.image.empty()) {
      return Usage("attach takes one image");
    } else {
      options.image = argument;
    }
  }
  if (options.image.empty()) return Usage("attach takes one image");
  return AttachImage(options);
}

// -force has nothing more to force: no process holds a folder volume busy.
int Detach(const std::vector<std::string>& arguments) {
  std::string target;
  bool quiet = false;
  for (const std::string& argument : arguments) {
    // -force is accepted but changes nothing; only -quiet has an effect.
    if (argument == "-quiet" || argument == "-force") {
      quiet = quiet || argument == "-quiet";
    } else if (!argument.empty() && argument[0] == '-') {
      return Usage("unknown option " + argument);
    } else if (argument.empty() || !target.empty()) {
      return Usage("detach takes one mount point or dev entry");
    } else {
      target = argument;
    }
  }
  if (target.empty()) return Usage("detach takes one mount point or dev entry");
  MountTableLock lock;
  Json::Value table;
  std::string error;
  if (!lock.locked()) return Fail(quiet, "detach", "cannot lock the mount table");
  if (!LoadTable(table, error)) return Fail(quiet, "detach", error);
  // The target matches a mount point after normalisation, so a relative path or a trailing slash
  // works, or it matches a dev entry compared literally. The first match wins.
  const std::string wanted = Normalised(target);
  for (const Mount& mount : Mounts(table)) {
    if (mount.mountPoint != wanted && mount.devEntry != target) continue;
    std::error_code ec;
    // A volume already gone from disk is not an error; its table entry is still dropped.
    if (fs::exists(fs::symlink_status(mount.mountPoint, ec)) &&
        !platform::DiskImage::RemoveVolume(mount.mountPoint, error))
      return Fail(quiet, "detach", error);
    Json::Value removed;
    // The whole image entry is removed, so every entity of that image leaves the table together.
    // The index is still correct because nothing was removed before it.
    table["images"].removeIndex(mount.image, &removed);
    if (!SaveTable(table, error)) return Fail(quiet, "detach", error);
    if (!quiet) std::printf("\"%s\" ejected.\n", target.c_str());
    return 0;
  }
  return Fail(quiet, "detach", "no image is attached at " + target);
}

// Reads without the lock: the table is only ever replaced whole.
int Info(const std::vector<std::string>& arguments) {
  bool plist = false;
  // Any argument other than -plist is refused; repeating it does no harm.
  for (const std::string& argument : arguments) {
    if (argument != "-plist") return Usage("unknown option " + argument);
    plist = true;
  }
  Json::Value table;
  std::string error;
  // With no table yet, the empty table is printed, or nothing at all in the plain form, and the
  // status is 0.
  if (!LoadTable(table, error)) return Fail(false, "info", error);
  if (plist) {
    std::fputs(KIVOUtils::PropertyList::Write(table).c_str(), stdout);
    return 0;
  }
  // The plain form prints a separator line and the image path, then the dev entry and mount point
  // separated by a tab, once per entity.
  for (const Mount& mount : Mounts(table))
    std::printf("================================================\nimage-path      : %s\n%s\t%s\n",
                mount.imagePath.c_str(), mount.devEntry.c_str(), mount.mountPoint.c_str());
  return 0;
}

// The image's property list is an empty dictionary.
int Create(const std::vector<std::string>& arguments) {
  std::string source, image;
  bool overwrite = false, quiet = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-srcfolder") {
      if (++i == arguments.size() || arguments[i].empty())
        return Usage("-srcfolder needs a folder");
      source = arguments[i];
    } else if (argument == "-ov" || argument == "-quiet") {
      overwrite = overwrite || argument == "-ov";
      quiet = quiet || argument == "-quiet";
    } else if (!argument.empty() && argument[0] == '-') {
      return Usage("unknown option " + argument);
    } else if (argument.empty() || !image.empty()) {
      return Usage("create takes one image");
    } else {
      image = argument;
    }
  }
  if (source.empty() || image.empty()) return Usage("create needs -srcfolder and an image");
  std::error_code ec;
  // Without -ov, any existing entry at the image path, even a dangling link, stops create; with
  // -ov, replacing it is left to DiskImage::Write.
  if (!overwrite && fs::exists(fs::symlink_status(image, ec)))
    return Fail(quiet, "create", image + " already exists");
  std::string error;
  const std::string plist = KIVOUtils::PropertyList::Write(Json::Value(Json::objectValue));
  if (!platform::DiskImage::Write(source, plist, image, error)) return Fail(quiet, "create", error);
  if (!quiet) std::printf("created: %s\n", image.c_str());
  return 0;
}

}  // namespace

int RunHdiutil(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return Usage("no verb");
  const std::string& verb = arguments.front();
  // Only the arguments after the verb are passed on, so each verb parses its own options.
  const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  if (verb == "attach") return Attach(rest);
  if (verb == "detach") return Detach(rest);
  if (verb == "info") return Info(rest);
  if (verb == "create") return Create(rest);
  return Usage("unknown verb " + verb);
}
