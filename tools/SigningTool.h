#pragma once

// The command line the signing tools share:
//   <tool> --key <leaf.key> --chain <chain.pem> <path>...
// Each path is handed to `sign` with the key and chain read once. Exit 0 when
// all were signed, 1 when one failed, 2 on bad usage.
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/utils/FileContent.h"

namespace tools {

// sign(path, key, chain, error): true when `path` was signed.
template <class Sign>
int RunSigningTool(int argc, char** argv, const char* tool, const char* operand, Sign sign) {
  // Keys and chains are a few kilobytes.
  constexpr size_t kMaxPemSize = 1 << 20;
  const auto readPem = [](const std::string& path, std::string& text) {
    std::string error;
    return KIVOUtils::ReadFileContent(path, kMaxPemSize, text, error) && !text.empty();
  };
  const auto usage = [&] {
    std::fprintf(stderr, "usage: %s --key <leaf.key> --chain <chain.pem> <%s>...\n", tool, operand);
    return 2;
  };
  std::string keyPath, chainPath;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--key" || argument == "--chain") && i + 1 < argc) {
      (argument == "--key" ? keyPath : chainPath) = argv[++i];
    } else if (!argument.empty() && argument[0] != '-') {
      paths.push_back(argument);
    } else {
      return usage();
    }
  }
  if (keyPath.empty() || chainPath.empty() || paths.empty()) return usage();

  std::string key, chain;
  if (!readPem(keyPath, key) || !readPem(chainPath, chain)) {
    std::fprintf(stderr, "%s: cannot read %s or %s\n", tool, keyPath.c_str(), chainPath.c_str());
    return 1;
  }
  int status = 0;
  for (const std::string& path : paths) {
    std::string error;
    if (!sign(path, key, chain, error)) {
      std::fprintf(stderr, "%s: %s: %s\n", tool, path.c_str(), error.c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace tools
