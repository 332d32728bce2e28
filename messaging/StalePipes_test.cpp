/*
 * Checks StalePipes::Remove over one folder that holds a channel for each row of a table. Each row
 * makes a channel's _IN and _OUT entries in some form, Remove runs once over all of them, and each
 * entry made must then be gone exactly when the row says the channel goes. Reader descriptors stay
 * open until the checks end, so Remove sees those channels in use. The row with another user's
 * FIFO needs root and the local account nobody, and is left unchecked without them.
 */
#include "messaging/StalePipes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempRoot;

constexpr char kGuid[] = "5E1F0000-0000-4000-8000-00000000A11C";

// Old kinds are aged an hour, past the default 15 minutes Remove waits; Fifo and File keep the
// time they were made.
enum class Kind { Fifo, OldFifo, OldFifoWithReader, OldForeignFifo, LinkToOldFifo, File, None };

// Makes `path` as `kind` says; "old": last written an hour ago. A reader's
// descriptor is kept in `readers`.
void Make(const fs::path& path, Kind kind, const fs::path& target, std::vector<int>& readers,
          const testing_support::LocalUser* stranger) {
  const timespec anHourAgo{time(nullptr) - 3600, 0};
  const timespec times[2] = {anHourAgo, anHourAgo};
  switch (kind) {
    case Kind::None:
      return;
    case Kind::File:
      std::ofstream(path) << "file";
      break;
    case Kind::LinkToOldFifo:
      // The target is made and aged here, but the link itself is not: the early return skips the
      // ageing below.
      mkfifo(target.c_str(), 0600);
      utimensat(AT_FDCWD, target.c_str(), times, 0);
      fs::create_symlink(target, path);
      return;
    default:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  }
  // A fresh FIFO reads as a channel still being set up; a file is turned away as not a FIFO
  // whatever its age.
  if (kind == Kind::Fifo || kind == Kind::File) return;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  // Non-blocking, so the open does not wait for a writer; the held read end lets Remove's
  // write-side probe succeed, so the channel counts as in use.
  if (kind == Kind::OldFifoWithReader) readers.push_back(open(path.c_str(), O_RDONLY | O_NONBLOCK));
  // Without root the FIFO stays this user's and the row's outcome would differ, so that row is
  // skipped below.
  if (kind == Kind::OldForeignFifo && stranger != nullptr) {
    ASSERT_EQ(lchown(path.c_str(), stranger->uid, stranger->gid), 0);
  }
}

// symlink_status sees a link as itself, not through its target.
bool Present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// Only a channel nobody is at, long unused, made of this user's FIFOs goes,
// and then whole; a channel being set up or in use, a half pair in use, and
// anything planted under a channel's name stay.
TEST(StalePipesTest, RemovesOnlyLongUnusedChannelsOfThisUsersFifos) {
  TempRoot root;
  const fs::path folder = fs::path(root.path()) / "tmp";
  testing_support::LocalUser nobody;
  const bool canChown = geteuid() == 0 && testing_support::FindLocalUser("nobody", nobody);
  struct Case {
    const char* name;
    std::string channel;
    Kind in, out;
    bool removed;
  };
  const std::string braced = std::string("{") + kGuid + "}";
  // In "half a channel", the missing _OUT counts as not in use, so the lone old _IN still goes.
  const Case cases[] = {
      {"killed run's channel", kGuid, Kind::OldFifo, Kind::OldFifo, true},
      {"braced name", braced, Kind::OldFifo, Kind::OldFifo, true},
      {"half a channel", "5E1F0000-0000-4000-8000-00000000A12C", Kind::OldFifo, Kind::None, true},
      {"channel being set up", "5E1F0000-0000-4000-8000-00000000A13C", Kind::Fifo, Kind::Fifo,
       false},
      {"one side at it", "5E1F0000-0000-4000-8000-00000000A14C", Kind::OldFifoWithReader,
       Kind::OldFifo, false},
      {"another user's FIFO", "5E1F0000-0000-4000-8000-00000000A15C", Kind::OldFifo,
       Kind::OldForeignFifo, false},
      {"a link to a FIFO", "5E1F0000-0000-4000-8000-00000000A16C", Kind::OldFifo,
       Kind::LinkToOldFifo, false},
      {"a file", "5E1F0000-0000-4000-8000-00000000A17C", Kind::File, Kind::OldFifo, false},
      {"not a GUID", "quorvane-hostile-5E1F", Kind::OldFifo, Kind::OldFifo, false},
  };
  std::vector<int> readers;
  for (const Case& c : cases) {
    Make(folder / (c.channel + "_IN"), c.in, folder / (c.channel + "_target_IN"), readers,
         canChown ? &nobody : nullptr);
    Make(folder / (c.channel + "_OUT"), c.out, folder / (c.channel + "_target_OUT"), readers,
         canChown ? &nobody : nullptr);
  }
  StalePipes::Remove(folder.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's FIFO" && !canChown) continue;
    for (const auto& [end, kind] : {std::pair{"_IN", c.in}, std::pair{"_OUT", c.out}}) {
      if (kind == Kind::None) continue;
      EXPECT_EQ(!Present(folder / (c.channel + end)), c.removed) << end;
    }
    // Neither the link nor the FIFO it points to may be removed.
    if (c.out == Kind::LinkToOldFifo) {
      EXPECT_TRUE(Present(folder / (c.channel + "_target_OUT")));
    }
  }
  // Closed only now, so each reader was held while Remove ran.
  for (const int fd : readers) close(fd);
  if (!canChown)
    SKIP_OUTSIDE_CI() << "the row \"another user's FIFO\" needs root and the account nobody";
}

}  // namespace
