#include "foundation/utils/WellKnownFolders.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/FolderWalk.h"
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

constexpr mode_t kFolderMode = 0755;   // a system folder, a home, a user folder
constexpr mode_t kLibraryMode = 0700;  // ~/Library and ~/Library/Logs

// The console user's home on disk; the value is read as that user.
std::string ConsoleHomeOnDisk() {
  SwitchToLoginUser asConsoleUser;
  return RootPath::Map(ConsoleHome());
}

// Makes the console user's home (a Mac account's home always exists; here it
// is made on first need) and then `levels` below it in turn, each missing one
// with its mode. What is made belongs to the console user (FolderWalk: run as
// root, nothing is made through a link the user planted).
bool MakeInHome(const std::string& home,
                std::initializer_list<std::pair<const char*, mode_t>> levels) {
  const auto owner = FolderWalk::ConsoleUserOwner();
  if (!FolderWalk::Make(RootPath::Map("/Users"), kFolderMode, std::nullopt).valid() ||
      !FolderWalk::Make(home, kFolderMode, owner).valid())
    return false;
  std::string path = home;
  for (const auto& [name, mode] : levels) {
    path += std::string("/") + name;
    if (!FolderWalk::Make(path, mode, owner).valid()) return false;
  }
  return true;
}

// The base folder's path on disk in `path`, made when missing, as the platform's
// folder look-up does (the home folder itself is only named). False when it
// could not be made; `path` is set either way.
bool LookUpBase(Base base, std::string& path) {
  if (base < Base::kHome) {
    path = RootPath::Map(MacBasePath(base));
    return FolderWalk::Make(path, kFolderMode, std::nullopt).valid();
  }
  std::string home;
  {
    SwitchToLoginUser asConsoleUser;
    home = RootPath::Map(ConsoleHome());
    path = RootPath::Map(MacBasePath(base));
  }
  switch (base) {
    case Base::kUserDocuments:
      return MakeInHome(home, {{"Documents", kFolderMode}});
    case Base::kUserAppSupport:
      return MakeInHome(home, {{"Library", kLibraryMode}, {"Application Support", kFolderMode}});
    case Base::kUserLibrary:
      return MakeInHome(home, {{"Library", kLibraryMode}});
    case Base::kUserDesktop:
      return MakeInHome(home, {{"Zadudov", kFolderMode}});
    default:
      return true;  // the home itself is only named
  }
}

// The console user's Library/Logs, Library and Logs made with mode 0700.
bool UserLogsFolder(std::string& path) {
  const std::string home = ConsoleHomeOnDisk();
  if (!MakeInHome(home, {{"Library", kLibraryMode}, {"Logs", kLibraryMode}})) return false;
  path = home + "/Library/Logs";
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

bool ServedFromTable(WellKnownFolders::PathType type, std::string& path) {
  const int value = static_cast<int>(type);
  if (value < 0 || value >= kPathTypeCount) return false;
  const Entry& entry = kEntries[static_cast<size_t>(value)];
  if (entry.base == Base::kNone) return false;
  std::string base;
  // Only /Library/Preferences reports a base folder that could not be made.
  if (!LookUpBase(entry.base, base) && type == WellKnownFolders::LOCAL_PREFERENCES_FOLDER)
    return false;
  path = base + entry.suffix;
  return true;
}

}  // namespace

bool WellKnownFolders::GetDirectoryPath(PathType type, std::string& path, void* /*logger*/) {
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
