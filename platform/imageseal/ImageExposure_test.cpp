/*
 * Checks ImageExposure against real owners, modes and ACLs, so it runs only as root and with the
 * account nobody. The fixture rebuilds a small image under a temporary root before each case. A
 * table pairs one change, made to the image or to its way from "/", with whether Exposed must then
 * report the image. Two further tests cover paths that cannot be looked at and FolderExposed,
 * which judges only a folder's way.
 */
#include "platform/imageseal/ImageExposure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testing/AccessList.h"
#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::LocalUser;

// The image "<root>/medium/image", every part root's and closed to others
// unless a case changes it: root's temporary folder sits in the sticky /tmp.
class ImageExposureTest : public ::testing::Test {
 public:  // the table's steps reach these through the fixture
  // Root is needed for the lchown calls and ACLs below, and nobody is the other user that every
  // case hands things to.
  void SetUp() override {
    if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user_))
      SKIP_OUTSIDE_CI() << "needs root and the account nobody";
    // The temporary root gets 0755, writable by root alone, so the baseline case depends only on
    // what lies above it and on what a case changes.
    chmod(root_.path().c_str(), 0755);
  }

  std::string Medium() const { return root_.Under("medium"); }
  std::string Image() const { return Medium() + "/image"; }

  void MakeImage() {
    // Removing the whole medium first drops any owner, ACL or link a previous case left, so each
    // case starts from the same image.
    fs::remove_all(Medium());
    testing_support::WriteFile(Image() + "/Install.app/Contents/MacOS/Install", "program", 0755);
    testing_support::WriteFile(Image() + "/resources/OravoKPM.dylib", "library", 0644);
    // Every folder, the medium included, is set to 0755 whatever mode it was made with, so no
    // folder is open to group or other writing before a case arranges it.
    for (const std::string& folder :
         {Medium(), Image(), Image() + "/Install.app", Image() + "/Install.app/Contents",
          Image() + "/Install.app/Contents/MacOS", Image() + "/resources"})
      chmod(folder.c_str(), 0755);
  }

  void GiveToUser(const std::string& path) const {
    // lchown changes a link itself rather than what it leads to, which the case of the user's link
    // into /etc relies on.
    ASSERT_EQ(lchown(path.c_str(), user_.uid, user_.gid), 0) << path;
  }
  // An ACL that names the user, with the mask `maskBits`.
  void GrantUserByAcl(const std::string& path, unsigned maskBits) const {
    // Mask 7 lets the named user read, write and search; mask 5 lacks the write bit, so the ACL
    // names the user but grants no writing.
    ASSERT_TRUE(testing_support::GrantUserByAcl(path, user_.uid, maskBits)) << path;
  }
  // Root's still, but in the user's group.
  void GiveToUsersGroup(const std::string& path) const {
    ASSERT_EQ(lchown(path.c_str(), 0, user_.gid), 0) << path;
  }

  testing_support::TempRoot root_;
  LocalUser user_;
};

// Group writing exposes the image whatever the group is, root's included, while an ACL counts only
// through its mask; a link counts by its own owner, not by where it leads.
TEST_F(ImageExposureTest, AnythingAnotherUserCouldChangeExposesTheImage) {
  const struct Case {
    const char* name;
    std::function<void(ImageExposureTest&)> arrange;
    bool exposed;
  } cases[] = {
      {"root's alone", [](ImageExposureTest&) {}, false},
      {"in a sticky folder open to all, root's entry",
       [](ImageExposureTest& t) { chmod(t.Medium().c_str(), 01777); }, false},
      {"in a sticky folder open to all, the user's entry",
       [](ImageExposureTest& t) {
         chmod(t.Medium().c_str(), 01777);
         t.GiveToUser(t.Image());
       },
       true},
      {"in a folder open to all", [](ImageExposureTest& t) { chmod(t.Medium().c_str(), 0777); },
       true},
      {"in a folder a group may write",
       [](ImageExposureTest& t) {
         chmod(t.Medium().c_str(), 0775);
         t.GiveToUsersGroup(t.Medium());
       },
       true},
      {"in a folder root's group may write",
       [](ImageExposureTest& t) { chmod(t.Medium().c_str(), 0775); }, true},
      {"in a folder an ACL lets the user write",
       [](ImageExposureTest& t) { t.GrantUserByAcl(t.Medium(), 7); }, true},
      {"in a folder an ACL names the user, its mask withholding write",
       [](ImageExposureTest& t) { t.GrantUserByAcl(t.Medium(), 5); }, false},
      {"made by root under the umask 002",
       [](ImageExposureTest& t) {
         // Every entry below the image gets group writing, as root's umask 002 would leave it; the
         // iterator does not list the image itself, hence the chmod after the loop.
         for (const auto& entry : fs::recursive_directory_iterator(t.Image()))
           chmod(entry.path().c_str(), entry.is_directory() ? 0775 : 0664);
         chmod(t.Image().c_str(), 0775);
       },
       true},
      {"in the user's folder", [](ImageExposureTest& t) { t.GiveToUser(t.Medium()); }, true},
      {"the user's image", [](ImageExposureTest& t) { t.GiveToUser(t.Image()); }, true},
      {"a file of the user's inside",
       [](ImageExposureTest& t) { t.GiveToUser(t.Image() + "/resources/OravoKPM.dylib"); }, true},
      {"a file a group may write",
       [](ImageExposureTest& t) {
         chmod((t.Image() + "/resources/OravoKPM.dylib").c_str(), 0664);
         t.GiveToUsersGroup(t.Image() + "/resources/OravoKPM.dylib");
       },
       true},
      {"a file root's group may write",
       [](ImageExposureTest& t) { chmod((t.Image() + "/resources/OravoKPM.dylib").c_str(), 0664); },
       true},
      {"a file an ACL lets the user write",
       [](ImageExposureTest& t) { t.GrantUserByAcl(t.Image() + "/resources/OravoKPM.dylib", 7); },
       true},
      {"the image an ACL lets the user write",
       [](ImageExposureTest& t) { t.GrantUserByAcl(t.Image(), 7); }, true},
      {"a folder open to all inside",
       [](ImageExposureTest& t) { chmod((t.Image() + "/resources").c_str(), 01777); }, true},
      {"a link of root's inside",
       [](ImageExposureTest& t) { fs::create_symlink("/etc", t.Image() + "/resources/system"); },
       false},
      {"a link of the user's inside",
       [](ImageExposureTest& t) {
         fs::create_symlink("/etc", t.Image() + "/resources/system");
         // This link leads out to /etc, yet only its owner decides; the same link left as root's
         // is not exposed.
         t.GiveToUser(t.Image() + "/resources/system");
       },
       true},
  };
  // All cases share one fixture, so each one rebuilds the image before its change; SCOPED_TRACE
  // names the failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeImage();
    c.arrange(*this);
    EXPECT_EQ(ImageExposure::Exposed(Image()), c.exposed);
  }
}

TEST_F(ImageExposureTest, WhatCannotBeLookedAtCountsAsExposed) {
  MakeImage();
  // Each of these paths must count as exposed: a relative path, an entry that does not exist, and
  // a path through ".." or through a link, though the last two lead to root's closed image.
  EXPECT_TRUE(ImageExposure::Exposed("medium/image"));
  EXPECT_TRUE(ImageExposure::Exposed(Medium() + "/missing"));
  EXPECT_TRUE(ImageExposure::Exposed(Image() + "/../image"));
  fs::create_directory_symlink(Image(), Medium() + "/linked");
  EXPECT_TRUE(ImageExposure::Exposed(Medium() + "/linked"));
}

TEST_F(ImageExposureTest, AFolderAloneIsJudgedByItsWayNotByWhatItHolds) {
  MakeImage();
  GiveToUser(Image() + "/resources/OravoKPM.dylib");
  // A file of the user's below the folder does not count for FolderExposed, but the user's medium
  // on its way does.
  EXPECT_FALSE(ImageExposure::FolderExposed(Image()));
  GiveToUser(Medium());
  EXPECT_TRUE(ImageExposure::FolderExposed(Image()));
}

}  // namespace
}  // namespace platform
