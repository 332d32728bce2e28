// A local user hands root archives whose entries say that everyone may
// write them (folders and programs 0777, files 0666): a ZIP that root
// unpacks as it unpacks a package, and a disk image that root attaches. What
// root makes of them must stay root's: the user can change none of it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "packages/UnzipHandler.h"
#include "packages/testing/ZipBuilder.h"
#include "platform/diskimage/DiskImage.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/TreeSnapshot.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;
using oravo::PackageDownloadManager::UnzipHandler;

// What the user lists, as the archive's entries.
struct Item {
  const char* name;  // a folder's ends in "/"
  mode_t mode;
};
const Item kItems[] = {
    {"Shared/", 0777},      {"Shared/notes.txt", 0666}, {"Shared/run", 0777},
    {"Shared/Deep/", 0777}, {"Shared/Deep/data", 0666}, {"top.txt", 0666},
};

// The user's ZIP of kItems.
int MakeZip(const std::string& path) {
  testing_support::ZipBuilder zip;
  for (const Item& item : kItems) {
    const std::string name = item.name;
    if (name.back() == '/')
      zip.Folder(name, item.mode);
    else
      zip.File(name, "the user's bytes\n", item.mode);
  }
  return zip.Write(path) ? 0 : 1;
}

// The user's disk image of kItems.
int MakeImage(const std::string& folder, const std::string& image) {
  const std::string bytes = "the user's bytes\n";
  for (const Item& item : kItems) {
    const std::string path = folder + "/" + item.name;
    if (path.back() == '/') {
      if (mkdir(path.c_str(), 0700) != 0) return 1;
    } else {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      const bool written =
          fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      if (fd < 0 || close(fd) != 0 || !written) return 1;
    }
    if (chmod(path.c_str(), item.mode) != 0) return 1;
  }
  std::string error;
  return platform::DiskImage::Write(folder, "<plist/>", image, error) ? 0 : 1;
}

// As the user: writes into every file and folder below `folder` that lets
// them; answers how many did.
int WriteEverywhere(const std::string& folder) {
  int written = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string path = it->path().string();
    std::error_code ignored;
    if (it->is_symlink(ignored)) continue;
    const int fd = it->is_directory(ignored)
                       ? open((path + "/planted").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)
                       : open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd >= 0) {
      ++written;
      close(fd);
    }
  }
  return written;
}

// The items below `folder` (itself included) that group or others may write.
std::vector<std::string> WritableByOthers(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& [path, state] : Snapshot(folder))
    if (!S_ISLNK(state.mode) && (state.mode & (S_IWGRP | S_IWOTH)) != 0) found.push_back(path);
  return found;
}

}  // namespace

void PlayModesForEveryone(HostileRoot& root) {
  root.InstallMacOSTools();
  const LocalUser& user = root.user();
  const std::string zip = root.Home() + "/package.zip";
  const std::string image = root.Home() + "/Shared.dmg";
  ASSERT_EQ(testing_support::RunAs(user, [&] { return MakeZip(zip); }), 0);
  ASSERT_EQ(testing_support::RunAs(user,
                                   [&] {
                                     const std::string folder = root.Home() + "/image";
                                     return mkdir(folder.c_str(), 0755) == 0
                                                ? MakeImage(folder, image)
                                                : 1;
                                   }),
            0);
  root.MakeFolder("Applications", 0, 0, 0755);
  const struct Case {
    const char* name;
    std::string folder;  // what root made
    std::function<bool()> unpack;
  } cases[] = {
      {"a ZIP unpacked as a package is", root.Under("Applications/Package"),
       [&] {
         UnzipHandler handler(nullptr);
         return handler.unzip(zip.c_str(), root.Under("Applications/Package").c_str(), false,
                              UnzipHandler::kEntryModes);
       }},
      {"a disk image attached", root.Under("Volumes/Shared"),
       [&] {
         int status = -1;
         return KIVOUtils::ChildProcess::Run(root.Under("usr/bin/hdiutil"),
                                             {"attach", image, "-quiet"}, status) &&
                status == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.unpack());
    ASSERT_TRUE(fs::exists(c.folder + "/Shared/Deep/data"));
    EXPECT_EQ(Joined(WritableByOthers(c.folder)), "");
    EXPECT_EQ(testing_support::RunAs(user, [&] { return WriteEverywhere(c.folder); }), 0)
        << "the user wrote into what root made";
  }
}

}  // namespace hostile
