#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/SwitchToLoginUser.h"

namespace KIVOUtils {
namespace {

namespace fs = std::filesystem;

// The system folders the well-known values start from. Those after kHome
// are the console user's and are looked up as that user.
enum class Base {
  kNone,
  kApplications,
  kLocalAppSupport,
  kUsers,
  kLocalLibrary,
  kHome,
  kUserDocuments,
  kUserAppSupport,
  kUserLibrary,
  kUserDesktop,
};

struct Entry {
  Base base;
  const char* suffix;  // appended as plain text, never normalised
};

constexpr int kPathTypeCount = 43;

// Indexed by PathType; kNone marks the values not served here (1, 4 to 8, 11,
// 14) and those answered apart (17, 18, 19, 39).
constexpr std::array<Entry, kPathTypeCount> kEntries = {{
    {Base::kApplications, ""},                                           // 0
    {Base::kNone, ""},                                                   // 1
    {Base::kLocalAppSupport, ""},                                        // 2
    {Base::kLocalAppSupport, ""},                                        // 3
    {Base::kNone, ""},                                                   // 4
    {Base::kNone, ""},                                                   // 5
    {Base::kNone, ""},                                                   // 6
    {Base::kNone, ""},                                                   // 7
    {Base::kNone, ""},                                                   // 8
    {Base::kHome, ""},                                                   // 9
    {Base::kUserDocuments, ""},                                          // 10
    {Base::kNone, ""},                                                   // 11
    {Base::kUserAppSupport, ""},                                         // 12
    {Base::kUsers, "/Shared"},                                           // 13
    {Base::kNone, ""},                                                   // 14
    {Base::kApplications, "/Utilities"},                                 // 15
    {Base::kLocalAppSupport, "/../LaunchAgents/"},                       // 16
    {Base::kNone, ""},                                                   // 17
    {Base::kNone, ""},                                                   // 18
    {Base::kNone, ""},                                                   // 19
    {Base::kLocalAppSupport, "/Oravo"},                                  // 20
    {Base::kLocalAppSupport, "/Oravo"},                                  // 21
    {Base::kUserAppSupport, "/Oravo"},                                   // 22
    {Base::kUsers, "/Shared/Oravo"},                                     // 23
    {Base::kLocalAppSupport, "/Oravo/KIVO"},                             // 24
    {Base::kUserAppSupport, "/Oravo/KIVO"},                              // 25
    {Base::kUsers, "/Shared/Oravo/KIVO"},                                // 26
    {Base::kApplications, "/Utilities/Oravo Application Manager/"},      // 27
    {Base::kLocalAppSupport, "/Oravo/KIVO/RZApp"},                       // 28
    {Base::kUserAppSupport, "/Oravo/KIVO/RZApp"},                        // 29
    {Base::kLocalAppSupport, "/Oravo/OravoApplicationManager/TXPRefs"},  // 30
    {Base::kLocalAppSupport, "/Oravo/ODCRefs"},                          // 31
    {Base::kLocalAppSupport, "/Oravo/ODCRefs"},                          // 32
    {Base::kLocalAppSupport, "/Oravo/Oravo Zadudov Common"},             // 33
    {Base::kLocalAppSupport, "/Oravo/Oravo Zadudov Common"},             // 34
    {Base::kApplications, "/Utilities/Oravo Quorvane/"},                 // 35
    {Base::kApplications, "/Utilities/Oravo Quorvane/"},                 // 36
    {Base::kLocalLibrary, "/Preferences"},                               // 37
    {Base::kUserLibrary, "/Preferences"},                                // 38
    {Base::kNone, ""},                                                   // 39
    {Base::kLocalLibrary, ""},                                           // 40
    {Base::kUserLibrary, ""},                                            // 41
    {Base::kUserDesktop, ""},                                            // 42
}};

std::string ConsoleHome() { return "/Users/" + ConsoleUser::Name(); }

std::string MacBasePath(Base base) {
  switch (base) {
    case Base::kApplications:
      return "/Applications";
    case Base::kLocalAppSupport:
      return "/Library/Application Support";
    case Base::kUsers:
      return "/Users";
    case Base::kLocalLibrary:
      return "/Library";
    case Base::kHome:
      return ConsoleHome();
    case Base::kUserDocuments:
      return ConsoleHome() + "/Documents";
    case Base::kUserAppSupport:
      return ConsoleHome() + "/Library/Application Support";
    case Base::kUserLibrary:
      return ConsoleHome() + "/Library";
    case Base::kUserDesktop:
      return ConsoleHome() + "/Zadudov";
    case Base::kNone:
      break;
  }
  return "";
}

// True when `path` is a folder, made (with its parents) when missing.
bool EnsureFolder(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  return !error && fs::is_directory(path, error);
}

// The base folder's path on disk in `path`, made when missing, as the platform's
// folder look-up does (the home folder itself is only named). False when it
// could not be made; `path` is set either way.
bool LookUpBase(Base base, std::string& path) {
  if (base < Base::kHome) {
    path = RootPath::Map(MacBasePath(base));
    return EnsureFolder(path);
  }
  SwitchToLoginUser asConsoleUser;
  path = RootPath::Map(MacBasePath(base));
  return base == Base::kHome || EnsureFolder(path);
}

// Makes `path` with mode 0700 when missing; an existing one is fine.
bool MakePrivateFolder(const std::string& path) {
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// The console user's Library/Logs, made by the process's own effective user.
bool UserLogsFolder(std::string& path) {
  std::string home;
  {
    SwitchToLoginUser asConsoleUser;
    home = RootPath::Map(ConsoleHome());
  }
  // A Mac account's home always exists; here it is made on first need.
  if (!EnsureFolder(home)) return false;
  const std::string library = home + "/Library";
  const std::string logs = library + "/Logs";
  if (!MakePrivateFolder(library) || !MakePrivateFolder(logs)) return false;
  path = logs;
  return true;
}

// The installer's bundle when the executable sits in its Contents/MacOS
// folder, whatever the bundle folder is called (the clean-up copy lives in
// "/tmp/<GUID>"); a bare executable stands for itself.
bool InstallerBundle(std::string& path) {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return false;
  const fs::path macOS = executable.parent_path();
  const fs::path contents = macOS.parent_path();
  const fs::path bundle = contents.parent_path();
  const bool inBundle = macOS.filename() == "MacOS" && contents.filename() == "Contents" &&
                        !bundle.filename().empty();
  path = (inBundle ? bundle : executable).string();
  return true;
}

bool ServedFromTable(FileUtils::PathType type, std::string& path) {
  const int value = static_cast<int>(type);
  if (value < 0 || value >= kPathTypeCount) return false;
  const Entry& entry = kEntries[static_cast<size_t>(value)];
  if (entry.base == Base::kNone) return false;
  std::string base;
  // Only /Library/Preferences reports a base folder that could not be made.
  if (!LookUpBase(entry.base, base) && type == FileUtils::LOCAL_PREFERENCES_FOLDER) return false;
  path = base + entry.suffix;
  return true;
}

}  // namespace

bool FileUtils::GetDirectoryPath(PathType type, std::string& path, void* /*logger*/) {
  switch (type) {
    case TEMP_FOLDER:
      path = RootPath::Map("/tmp");
      return true;
    case INSTALLER_BUNDLE:
      return InstallerBundle(path);
    case INSTALLER_BUNDLE_PARENT: {
      std::string bundle;
      if (!InstallerBundle(bundle)) return false;
      path = fs::path(bundle).parent_path().string();
      return true;
    }
    case USER_LOGS_FOLDER:
      return UserLogsFolder(path);
    default:
      return ServedFromTable(type, path);
  }
}

}  // namespace KIVOUtils
