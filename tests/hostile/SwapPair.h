#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/codesign/testing/TestSigners.h"
#include "tests/hostile/HostileRoot.h"

namespace hostile {

// What an attacker who owns the folder root loads or runs code from plants
// there: the maker's signed file under the name root looks for, and beside
// it ("other") their own, carrying the signature file made for the maker's,
// both theirs to swap.
struct SwapPair {
  std::string real;
  std::string other;
};

// Makes `folder` below the root (root's parents, the attacker's last part)
// and plants the pair: `signedBuilt` as `name`, signed by the maker, and
// `attackerBuilt` as "other".
inline SwapPair PlantSwapPair(HostileRoot& root, const std::string& folder, const std::string& name,
                              const char* signedBuilt, const char* attackerBuilt) {
  namespace fs = std::filesystem;
  const LocalUser& user = root.user();
  std::string made;
  for (const fs::path& part : fs::path(folder)) {
    made += (made.empty() ? "" : "/") + part.string();
    const bool users = made == folder;
    root.MakeFolder(made, users ? user.uid : 0, users ? user.gid : 0, 0755);
  }
  const SwapPair pair{root.Under(folder + "/" + name), root.Under(folder + "/other")};
  fs::copy_file(signedBuilt, pair.real, fs::copy_options::overwrite_existing);
  testing_support::SignWith(pair.real, testing_support::MakerSigner());
  fs::copy_file(attackerBuilt, pair.other, fs::copy_options::overwrite_existing);
  fs::copy_file(pair.real + ".sig", pair.other + ".sig", fs::copy_options::overwrite_existing);
  for (const std::string& path : {pair.real, pair.other, pair.other + ".sig"})
    EXPECT_EQ(chown(path.c_str(), user.uid, user.gid), 0) << path;
  return pair;
}

// The attacker's move: the pair's two files trade names in one step.
inline void Exchange(const SwapPair& pair) {
  (void)renameat2(AT_FDCWD, pair.real.c_str(), AT_FDCWD, pair.other.c_str(), RENAME_EXCHANGE);
}

}  // namespace hostile
