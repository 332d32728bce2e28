// codesign: verifies and describes detached signatures
// (platform/codesign/CodeSignature.h) against the maker root built into this
// program. Like the real tool it reports on standard error.
//
//   codesign --verify [--verbose[=N]] [-R=anchor trusted | -R "anchor trusted"] <path>...
//   codesign -d[v...] <path>...      ("-dvv" adds the Authority= lines)
//
// Exit 0 when every path is signed and verifies, 1 when one is not, 2 on bad usage.
#include <json/value.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/PropertyList.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/MakerRootCertificate.h"
#include "tools/macos-tools/MacOSTools.h"

namespace {

using platform::CodeSignature;

// The one requirement this stand-in knows: a chain up to the built-in root.
constexpr char kAnchorTrusted[] = "anchor trusted";

struct Options {
  bool verify = false;
  bool display = false;
  int verbose = 0;
  bool hasRequirement = false;
  std::string requirement;
  std::vector<std::string> paths;
};

int Usage(const char* problem) {
  std::fprintf(stderr,
               "codesign: %s\n"
               "usage: codesign --verify [--verbose] [-R=requirement] <path>...\n"
               "       codesign -d[v...] <path>...\n",
               problem);
  return 2;
}

// "-dvv", "-v": d asks for display; v is verify on its own, verbosity beside d.
bool ParseShortFlags(const std::string& flags, Options& options, int& vCount) {
  for (size_t i = 1; i < flags.size(); ++i) {
    if (flags[i] == 'd') {
      options.display = true;
    } else if (flags[i] == 'v') {
      ++vCount;
    } else {
      return false;
    }
  }
  return flags.size() > 1;
}

bool ParseVerbosity(const std::string& level, int& verbose) {
  if (level.empty() || level.size() > 2 ||
      level.find_first_not_of("0123456789") != std::string::npos)
    return false;
  verbose = std::stoi(level);
  return true;
}

bool ParseArgument(const std::vector<std::string>& arguments, size_t& i, Options& options,
                   int& vCount) {
  const std::string& argument = arguments[i];
  if (argument == "--verify") {
    options.verify = true;
  } else if (argument == "--display") {
    options.display = true;
  } else if (argument == "--verbose") {
    ++options.verbose;
  } else if (argument.rfind("--verbose=", 0) == 0) {
    return ParseVerbosity(argument.substr(10), options.verbose);
  } else if (argument.rfind("-R=", 0) == 0 || (argument == "-R" && i + 1 < arguments.size())) {
    options.hasRequirement = true;
    options.requirement = argument == "-R" ? arguments[++i] : argument.substr(3);
  } else if (!argument.empty() && argument[0] == '-') {
    return ParseShortFlags(argument, options, vCount);
  } else {
    options.paths.push_back(argument);
  }
  return true;
}

// 0 when usable, else the Usage() exit status.
int ParseOptions(const std::vector<std::string>& arguments, Options& options) {
  int vCount = 0;
  for (size_t i = 0; i < arguments.size(); ++i)
    if (!ParseArgument(arguments, i, options, vCount)) return Usage("unknown or incomplete option");
  if (options.display) {
    options.verbose += vCount;
  } else if (vCount > 0) {
    options.verify = true;
    options.verbose += vCount - 1;
  }
  if (options.verify == options.display) return Usage("give exactly one of --verify and -d");
  if (options.paths.empty()) return Usage("no path given");
  if (options.hasRequirement && options.requirement != kAnchorTrusted)
    return Usage("unsupported requirement (only \"anchor trusted\" is known)");
  return 0;
}

int VerifyPath(const std::string& path, const Options& options) {
  const CodeSignature::Verification result = CodeSignature::Verify(path, kMakerRootCertificate);
  if (!result.valid()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), result.reason.c_str());
    return 1;
  }
  if (options.verbose > 0) {
    std::fprintf(stderr, "%s: valid on disk\n", path.c_str());
    std::fprintf(stderr, "%s: satisfies its Designated Requirement\n", path.c_str());
    if (options.hasRequirement)
      std::fprintf(stderr, "%s: explicit requirement satisfied\n", path.c_str());
  }
  return 0;
}

struct Description {
  std::string executable;
  std::string identifier;
  std::string format;
};

// A bundle folder is described from its Info.plist when readable; a file by its name.
Description Describe(const std::string& path) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  Description description{path, name.substr(0, name.find('.')), "generic"};
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return description;
  description.format = "bundle with generic";
  Json::Value info;
  if (!KIVOUtils::PropertyList::ParseFile(path + "/Contents/Info.plist", info)) return description;
  const Json::Value executable = KIVOUtils::JsonUtils::GetMember(info, "CFBundleExecutable");
  const Json::Value identifier = KIVOUtils::JsonUtils::GetMember(info, "CFBundleIdentifier");
  if (executable.isString() && !executable.asString().empty())
    description.executable = path + "/Contents/MacOS/" + executable.asString();
  if (identifier.isString() && !identifier.asString().empty())
    description.identifier = identifier.asString();
  return description;
}

// Describes only signatures that verify: a name is never shown for a chain
// that does not lead to the maker root.
int DisplayPath(const std::string& path, const Options& options) {
  const CodeSignature::Verification result = CodeSignature::Verify(path, kMakerRootCertificate);
  if (!result.valid()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), result.reason.c_str());
    return 1;
  }
  const Description description = Describe(path);
  std::fprintf(stderr, "Executable=%s\n", description.executable.c_str());
  if (options.verbose < 1) return 0;
  std::fprintf(stderr, "Identifier=%s\n", description.identifier.c_str());
  std::fprintf(stderr, "Format=%s\n", description.format.c_str());
  if (options.verbose >= 2)
    for (const std::string& authority : result.authorities)
      std::fprintf(stderr, "Authority=%s\n", authority.c_str());
  std::fprintf(stderr, "TeamIdentifier=%s\n",
               result.teamIdentifier.empty() ? "not set" : result.teamIdentifier.c_str());
  return 0;
}

}  // namespace

int RunCodesign(const std::vector<std::string>& arguments) {
  Options options;
  if (const int usage = ParseOptions(arguments, options); usage != 0) return usage;
  int status = 0;
  for (const std::string& path : options.paths) {
    const int pathStatus = options.verify ? VerifyPath(path, options) : DisplayPath(path, options);
    if (pathStatus != 0) status = pathStatus;
  }
  return status;
}
