// seal-image --key <leaf.key> --chain <chain.pem> <bundle>...
// Seals the image that holds each installer bundle folder (".../X.app"): writes
// the list of the image's files into the bundle as "Contents/ImageSeal" and its
// detached signature beside it (platform/imageseal/ImageSeal.h). The image is
// the folder that holds the bundle, so run it once everything the image is to
// hold is in place. Exit 0 when all were sealed, 1 when one failed, 2 on bad
// usage.
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/utils/FileContent.h"
#include "platform/imageseal/ImageSeal.h"

namespace {

// Keys and chains are a few kilobytes.
constexpr size_t kMaxPemSize = 1 << 20;

bool ReadPem(const std::string& path, std::string& text) {
  std::string error;
  return KIVOUtils::ReadFileContent(path, kMaxPemSize, text, error) && !text.empty();
}

int Usage() {
  std::fprintf(stderr, "usage: seal-image --key <leaf.key> --chain <chain.pem> <bundle>...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string keyPath, chainPath;
  std::vector<std::string> bundles;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--key" || argument == "--chain") && i + 1 < argc) {
      (argument == "--key" ? keyPath : chainPath) = argv[++i];
    } else if (!argument.empty() && argument[0] != '-') {
      bundles.push_back(argument);
    } else {
      return Usage();
    }
  }
  if (keyPath.empty() || chainPath.empty() || bundles.empty()) return Usage();

  std::string key, chain;
  if (!ReadPem(keyPath, key) || !ReadPem(chainPath, chain)) {
    std::fprintf(stderr, "seal-image: cannot read %s or %s\n", keyPath.c_str(), chainPath.c_str());
    return 1;
  }
  int status = 0;
  for (const std::string& bundle : bundles) {
    std::string error;
    if (!platform::ImageSeal::Seal(bundle, key, chain, error)) {
      std::fprintf(stderr, "seal-image: %s: %s\n", bundle.c_str(), error.c_str());
      status = 1;
    }
  }
  return status;
}
