/*
 * Keeps the record of the personal-data notice's acceptance as a per-user XML file. Path builds
 * the file's location under the user's application support folder. IsAccepted loads the file and
 * queries the piiNoticeShown property. Save removes a folder standing at the path, creates missing
 * parent folders owned by the console user, builds the whole document in memory, and only then
 * writes it. IsAccepted and Save both use RemoveFolderInPlace to clear a folder that occupies the
 * file's path.
 */
#include "app/workflow/PIINoticeRecord.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <utility>
#include <vector>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/FileContent.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";
// The attribute predicate finds the property by its key, wherever it sits among the others.
constexpr char kShownQuery[] = "/prefs/property[@key='piiNoticeShown']";
constexpr mode_t kFolderMode = 0755;

using KIVOUtils::FileUtils;
using KIVOUtils::FolderWalk;

std::string LocalTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // The format yields 19 characters plus the terminator, well within the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Removes a folder standing where the file belongs, through its parent's
// descriptor: nothing the user swaps in meanwhile is followed.
void RemoveFolderInPlace(const std::string& path) {
  std::string folderPath, name;
  struct stat info {};
  // When the path cannot be split, nothing is removed.
  if (!FolderWalk::Split(path, folderPath, name)) return;
  const KIVOUtils::ScopedFd folder = FolderWalk::Open(folderPath);
  // With AT_SYMLINK_NOFOLLOW, a symbolic link at the name is not reported as a folder, so it is
  // never removed here.
  if (folder.valid() && fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(info.st_mode))
    (void)FolderWalk::RemoveTree(folder.get(), name);
}

bool DocumentText(const PIINoticeRecord::Acceptance& acceptance, std::string& xml) {
  // This order becomes the element order in the file; the tests read the properties by position.
  const std::vector<std::pair<const char*, std::string>> properties = {
      {"piiNoticeShown", "YES"},
      {"piiNoticeVersion", "2.0"},
      {"timestamp", LocalTimestamp()},
      {"oravoID", acceptance.oravoID},
      {"userGuid", acceptance.userGuid},
      {"locale", acceptance.locale},
      {"consentButtonLabel", acceptance.consentButtonLabel},
  };
  KIVOUtils::XMLParser document;
  void* root = nullptr;
  if (!document.initWithXMLString("<prefs/>") || !document.getRootNode(root)) return false;
  for (const auto& [key, value] : properties) {
    void* property = nullptr;
    // A value that cannot be added stops here, before anything is written. The test with a control
    // byte in oravoID relies on this.
    if (!document.addChildToNode("property", value, root, property) ||
        !document.addAttributeToNode(property, "key", key))
      return false;
  }
  return document.getXMLString(xml);
}

}  // namespace

std::string PIINoticeRecord::Path() {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::USER_APP_SUPPORT_FOLDER, path)) return "";
  return path + "/Oravo/PII/com.oravo.pii.prefs";
}

bool PIINoticeRecord::IsAccepted() {
  const std::string path = Path();
  bool isDirectory = false;
  // A missing file, or an unknown user folder, counts as not accepted.
  if (path.empty() || !FileUtils::PathExists(path, isDirectory)) return false;
  if (isDirectory) {
    RemoveFolderInPlace(path);
    return false;
  }
  KIVOUtils::XMLParser document;
  std::string shown;
  if (!document.initWithXMLPath(path) || !document.stringValueForXQuery(kShownQuery, shown))
    return false;
  return StringUtils::ToUpper(shown) == "YES";
}

bool PIINoticeRecord::Save(const Acceptance& acceptance) {
  const std::string path = Path();
  // An existing file is replaced whole by the write below, so a failed write
  // keeps the earlier acceptance.
  if (!path.empty()) RemoveFolderInPlace(path);
  std::string folder = path;
  // Trims `folder` in place to the file's parent folder.
  FileUtils::GetParentDirectory(folder);
  std::string xml;
  // Missing folders are made for the console user, whose unelevated runs read
  // and rewrite the record; the file then belongs to the folder's owner.
  if (path.empty() ||
      !FolderWalk::Make(folder, kFolderMode, FolderWalk::ConsoleUserOwner()).valid() ||
      !DocumentText(acceptance, xml) || !FileUtils::CreateFileWithContentAtPath(path, xml)) {
    // Level 50 is the error level; the same message covers every failing step.
    LogComponent(50, kComponent, "", "Save PII failed - File: %s", path.c_str());
    return false;
  }
  return true;
}
