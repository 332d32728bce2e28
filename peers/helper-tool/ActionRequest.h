#pragma once

#include <string>
#include <vector>

// The errCode of a "Fail" reply of the helper tool.
enum class HelperError : int {
  kNone = 0,
  kMalformedRequest = 1,   // not XML, not an "action", a part missing or misshapen, or too long
  kUnsupportedAction = 2,  // an actionType other than "createProcess"
  kBadProcessPath = 3,     // not absolute, no executable file there, or not the installer
  kNotSignedByMaker = 4,   // its signature does not verify as the maker's
  kDependencyRefused = 5,  // not the installer's own, or that one missing or not the maker's file
  // The process could not be started, or no private copy of its image made for
  // it: the caller's copy still in use, the copies' limit reached or no room.
  kStartFailed = 7,
  kArgumentsRefused = 8,  // arguments other than those of an elevated relaunch or re-bless
  kUntrustedCaller = 9,   // the caller is neither root nor running the maker's program
  kImageNotSealed =
      10,  // its image, which another user could change, is not the one the maker sealed
};

// One request to the helper tool, as its XML gives it:
//   <action><actionType>createProcess</actionType><actionArgs>
//     <cmdArgs><cmdArg>...</cmdArg>...</cmdArgs> <processPath>...</processPath>
//     <waitForFinish>true|false</waitForFinish>
//     <dependencies> <file> or <folder>, each <source>...</source>
//       <destination>...</destination> </dependencies>
//   </actionArgs></action>
// "cmdArgs", "waitForFinish" (compared without regard to case) and
// "dependencies" may be absent.
struct ActionRequest {
  struct Dependency {
    std::string source;
    std::string destination;
    bool folder = false;
  };

  std::string processPath;
  std::vector<std::string> arguments;
  bool waitForFinish = false;
  std::vector<Dependency> dependencies;  // the files first, then the folders

  // Reads `xml` into `request`: kNone, kMalformedRequest or kUnsupportedAction.
  // Paths are taken as given; CreateProcessAction checks them. `request` is
  // unspecified after a failure.
  static HelperError Parse(const std::string& xml, ActionRequest& request);
};
