// sign-file --key <leaf.key> --chain <chain.pem> <path>...
// Writes the detached code signature of each file or bundle folder
// (platform/codesign/CodeSignature.h). Exit 0 when all were signed, 1 when
// one failed, 2 on bad usage.
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/utils/FileContent.h"
#include "platform/codesign/CodeSignature.h"

namespace {

// Keys and chains are a few kilobytes.
constexpr size_t kMaxPemSize = 1 << 20;

bool ReadPem(const std::string& path, std::string& text) {
  std::string error;
  return KIVOUtils::ReadFileContent(path, kMaxPemSize, text, error) && !text.empty();
}

int Usage() {
  std::fprintf(stderr, "usage: sign-file --key <leaf.key> --chain <chain.pem> <path>...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string keyPath, chainPath;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--key" || argument == "--chain") && i + 1 < argc) {
      (argument == "--key" ? keyPath : chainPath) = argv[++i];
    } else if (!argument.empty() && argument[0] != '-') {
      paths.push_back(argument);
    } else {
      return Usage();
    }
  }
  if (keyPath.empty() || chainPath.empty() || paths.empty()) return Usage();

  std::string key, chain;
  if (!ReadPem(keyPath, key) || !ReadPem(chainPath, chain)) {
    std::fprintf(stderr, "sign-file: cannot read %s or %s\n", keyPath.c_str(), chainPath.c_str());
    return 1;
  }
  int status = 0;
  for (const std::string& path : paths) {
    std::string error;
    if (!platform::CodeSignature::Sign(path, key, chain, error)) {
      std::fprintf(stderr, "sign-file: %s: %s\n", path.c_str(), error.c_str());
      status = 1;
    }
  }
  return status;
}
