/*
 * Detects a copy of the product already installed from the app store. FindExecutable resolves the
 * bundle identifier to an application and then to its bundle executable, accepting only a path
 * that exists and is no folder. Check builds on it: it records the analytics events through the
 * neighbours and asks the manager to show the already-installed message when a copy is found.
 */
#include "installer/workflow/AppStoreCopyCheck.h"

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/AppUtils.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "installer/workflow/WorkflowManager.h"
#include "installer/workflow/WorkflowNeighbours.h"

using KIVOUtils::AppUtils;
using KIVOUtils::FileUtils;

namespace {

constexpr char kComponent[] = "WorkflowManager";
constexpr char kEvent[] = "rez-appstore-installed-product";

void SendIngestEvent(WorkflowNeighbours& neighbours, const char* value) {
  neighbours.ingestEvent(kEvent, "Boot Strap", "detect", "app-store-build", value, {});
}

}  // namespace

bool AppStoreCopyCheck::FindExecutable(const std::string& bundleId, std::string& executable) {
  std::string application, path;
  if (!AppUtils::getApplicationForBundle(bundleId, application) ||
      !FileUtils::GetBundleExecutablePath(application, path))
    return false;
  bool isDirectory = false;
  if (!FileUtils::PathExists(path, isDirectory) || isDirectory) return false;
  executable = path;
  return true;
}

bool AppStoreCopyCheck::Check(const std::string& bundleId, WorkflowManager& manager,
                              WorkflowNeighbours& neighbours, std::string& executable) {
  // Returns before any lookup, so an empty identifier records no event at all.
  if (bundleId.empty()) return false;
  std::string path;
  if (!FindExecutable(bundleId, path)) {
    SendIngestEvent(neighbours, "no");
    return false;
  }
  executable = path;
  LogComponent(kivo::INFO, kComponent, "", "Found product launch path : %s", path.c_str());
  // The zir event is recorded before the ingest event; the tests expect that order.
  neighbours.zirEvent(kEvent);
  SendIngestEvent(neighbours, "yes");
  manager.showError("ProductAlreadyInstalledBody", 1, "", "", "ProductAlreadyInstalledHeader", "",
                    true);
  return true;
}
