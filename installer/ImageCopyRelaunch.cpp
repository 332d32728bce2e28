#include "installer/ImageCopyRelaunch.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/RootPath.h"
#include "platform/codesign/VerifiedFile.h"
#include "platform/imageseal/ImageExposure.h"
#include "platform/imageseal/PrivateImageCopy.h"
#include "platform/imageseal/StagingArea.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Refusal = ImageCopyRelaunch::Refusal;
using Result = platform::PrivateImageCopy::Result;

constexpr uint32_t kSealUnreadable = 42;
constexpr uint32_t kSealNotTheMakers = 72;
constexpr uint32_t kNoCopy = 1;
constexpr char kSourcePath[] = "--sourcePath=";
constexpr size_t kSourcePathLength = sizeof kSourcePath - 1;

platform::StagingArea Area() {
  return platform::StagingArea(KIVOUtils::RootPath::Map(platform::StagingArea::kLocation));
}

// The running program, when it is the executable of a bundle's "Contents/MacOS".
bool OwnBundle(fs::path& executable, fs::path& bundle) {
  std::error_code error;
  executable = fs::read_symlink("/proc/self/exe", error);
  const fs::path macos = executable.parent_path();
  bundle = macos.parent_path().parent_path();
  return !error && macos.filename() == "MacOS" && macos.parent_path().filename() == "Contents" &&
         !bundle.filename().empty() && bundle.has_parent_path();
}

// The argument the run takes its "sourcePath" from: the first that gives it
// a value, as the command line's parser keeps the first; null when none does.
char** SourcePathArgument(char** argv) {
  if (argv == nullptr || *argv == nullptr) return nullptr;
  for (char** argument = argv + 1; *argument != nullptr; ++argument)
    if (std::strncmp(*argument, kSourcePath, kSourcePathLength) == 0 &&
        (*argument)[kSourcePathLength] != '\0')
      return argument;
  return nullptr;
}

// Where `path` leads, every link followed; `path` itself when it leads
// nowhere, which the exposure check then never finds root's alone.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Copies the image `from`, which holds the bundle `bundleName`, into `to`
// and checks the copy against the image's seal; false, with the refusal,
// when the copy cannot be made or is not what the maker sealed. The list's
// signature is checked on the copy like every signed file here; the answers
// are those of the install library's own check.
bool CopyChecked(const std::string& from, const std::string& bundleName, const std::string& to,
                 Refusal& refusal) {
  uint32_t sealCode = kSealUnreadable;
  const platform::PrivateImageCopy::Outcome made =
      platform::PrivateImageCopy::Make(from, bundleName, to, [&sealCode](const std::string& list) {
        platform::VerifiedFile file;
        std::string chain;
        if (KIVOUtils::CryptUtils::GetVerifiedFileDSCANameChain(list, file, chain)) return false;
        if (KIVOUtils::CryptUtils::VerifyOravoChainCertificate(chain)) return true;
        sealCode = kSealNotTheMakers;
        return false;
      });
  switch (made.result) {
    case Result::kMade:
      return true;
    case Result::kFailed:
      refusal = {kNoCopy, "cannot copy " + from + ": " + made.detail};
      break;
    case Result::kSealRefused:
      refusal = {sealCode, "the seal of " + from + " is not the maker's"};
      break;
    case Result::kNoSeal:
      refusal = {kSealUnreadable, from + " has no seal"};
      break;
    case Result::kDiffers:
      refusal = {kSealUnreadable, made.detail + " in " + from + " differs from the seal"};
      break;
  }
  return false;
}

}  // namespace

bool ImageCopyRelaunch::RelaunchIfExposed(char** argv, Refusal& refusal) {
  fs::path executable, bundle;
  if (geteuid() != 0 || !OwnBundle(executable, bundle)) return true;
  const std::string image = bundle.parent_path().string();
  const platform::StagingArea area = Area();
  // A copy, which may hold links its seal lists, is already root's own, and
  // the run that made it named the source.
  std::string held;
  if (area.Holds(image, held)) return true;
  const bool imageExposed = platform::ImageExposure::Exposed(image);
  // The source is judged where it leads, never as spelled: a link to the
  // image is the image, and a link someone else may change is never passed on.
  char** const sourceArgument = SourcePathArgument(argv);
  std::string source;
  bool sourceExposed = false;
  if (sourceArgument != nullptr) {
    source = Resolved(*sourceArgument + kSourcePathLength);
    sourceExposed =
        source != image && !area.Holds(source, held) && platform::ImageExposure::Exposed(source);
  }
  const bool respelled = sourceArgument != nullptr && *sourceArgument != kSourcePath + source;
  if (!imageExposed && !sourceExposed && !respelled) return true;

  std::string program = executable.string(), entry, error;
  if (imageExposed || sourceExposed) {
    if (!area.MakeEntry(entry, error)) {
      refusal = {kNoCopy, "no place for a private copy of " + (imageExposed ? image : source) +
                              ": " + error};
      return false;
    }
    if (imageExposed) {
      const std::string copy = entry + "/image";
      if (!CopyChecked(image, bundle.filename().string(), copy, refusal)) {
        area.Release(entry);
        return false;
      }
      program = (fs::path(copy) / executable.lexically_relative(image)).string();
      if (source == image) source = copy;
    }
    // Another image than the run's own, holding a bundle of the same name.
    if (sourceExposed) {
      const std::string copy = entry + "/source";
      if (!CopyChecked(source, bundle.filename().string(), copy, refusal)) {
        area.Release(entry);
        return false;
      }
      source = copy;
    }
  }
  std::vector<std::string> arguments;
  for (char** argument = argv; *argument != nullptr; ++argument)
    arguments.push_back(argument == sourceArgument ? kSourcePath + source : *argument);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  execve(program.c_str(), pointers.data(), environ);
  refusal = {kNoCopy, "cannot run " + program + ": " + std::strerror(errno)};
  if (!entry.empty()) area.Release(entry);
  return false;
}

void ImageCopyRelaunch::ReleaseOwnCopy(char** argv) {
  if (geteuid() != 0) return;
  const platform::StagingArea area = Area();
  std::vector<std::string> served;
  fs::path executable, bundle;
  if (OwnBundle(executable, bundle)) served.push_back(executable.string());
  if (char** const sourceArgument = SourcePathArgument(argv))
    served.push_back(*sourceArgument + kSourcePathLength);
  for (const std::string& path : served) {
    std::string entry;
    if (area.Holds(path, entry) && platform::StagingArea::MadeByThisProcess(entry)) {
      area.Release(entry);
      return;
    }
  }
}
