#include "installer/ImageCopyRelaunch.h"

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
using Result = platform::PrivateImageCopy::Result;

constexpr uint32_t kSealUnreadable = 42;
constexpr uint32_t kSealNotTheMakers = 72;
constexpr uint32_t kNoCopy = 1;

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

// The arguments of the run from `copy`: the same, but a "sourcePath" that
// names the image names its copy, which holds the same packages.
std::vector<std::string> ArgumentsFor(char** argv, const std::string& image,
                                      const std::string& copy) {
  constexpr char kSourcePath[] = "--sourcePath=";
  std::vector<std::string> arguments;
  for (char** argument = argv; *argument != nullptr; ++argument) {
    std::string text = *argument;
    if (argument != argv && text.rfind(kSourcePath, 0) == 0) {
      fs::path named = fs::path(text.substr(sizeof kSourcePath - 1)).lexically_normal();
      if (named.filename().empty()) named = named.parent_path();
      if (named == fs::path(image)) text = kSourcePath + copy;
    }
    arguments.push_back(std::move(text));
  }
  return arguments;
}

}  // namespace

bool ImageCopyRelaunch::RelaunchIfExposed(char** argv, Refusal& refusal) {
  fs::path executable, bundle;
  if (geteuid() != 0 || !OwnBundle(executable, bundle)) return true;
  const std::string image = bundle.parent_path().string();
  // A copy, which may hold links its seal lists, is already root's own.
  std::string entry, error;
  if (Area().Holds(image, entry) || !platform::ImageExposure::Exposed(image)) return true;
  if (!Area().MakeEntry(entry, error)) {
    refusal = {kNoCopy, "no place for a private copy of " + image + ": " + error};
    return false;
  }
  const std::string copy = entry + "/image";
  // The list's signature, checked on the copy like every signed file here;
  // the answers are those of the install library's own check.
  uint32_t sealCode = kSealUnreadable;
  const platform::PrivateImageCopy::Outcome made = platform::PrivateImageCopy::Make(
      image, bundle.filename().string(), copy, [&sealCode](const std::string& list) {
        platform::VerifiedFile file;
        std::string chain;
        if (KIVOUtils::CryptUtils::GetVerifiedFileDSCANameChain(list, file, chain)) return false;
        if (KIVOUtils::CryptUtils::VerifyOravoChainCertificate(chain)) return true;
        sealCode = kSealNotTheMakers;
        return false;
      });
  if (made.result == Result::kMade) {
    const std::string relaunched = (fs::path(copy) / executable.lexically_relative(image)).string();
    std::vector<std::string> arguments = ArgumentsFor(argv, image, copy);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    execve(relaunched.c_str(), pointers.data(), environ);
    refusal = {kNoCopy, "cannot run " + relaunched + ": " + std::strerror(errno)};
  } else if (made.result == Result::kFailed) {
    refusal = {kNoCopy, "cannot copy " + image + ": " + made.detail};
  } else if (made.result == Result::kSealRefused) {
    refusal = {sealCode, "the seal of " + image + " is not the maker's"};
  } else if (made.result == Result::kNoSeal) {
    refusal = {kSealUnreadable, image + " has no seal"};
  } else {
    refusal = {kSealUnreadable, made.detail + " in " + image + " differs from the seal"};
  }
  Area().Release(entry);
  return false;
}

void ImageCopyRelaunch::ReleaseOwnCopy() {
  fs::path executable, bundle;
  std::string entry;
  const platform::StagingArea area = Area();
  if (geteuid() == 0 && OwnBundle(executable, bundle) && area.Holds(executable.string(), entry) &&
      platform::StagingArea::MadeByThisProcess(entry))
    area.Release(entry);
}
