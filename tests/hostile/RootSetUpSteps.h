#pragma once

#include <string>

#include "app/workflow/PIINoticeRecord.h"
#include "foundation/utils/HardwareSummary.h"
#include "foundation/utils/WorkflowID.h"
#include "installer/ApplicationContext.h"
#include "prefs/opm.h"

namespace hostile {

// The value the steps below store in the preferences store.
constexpr char kStoredUser[] = "someone@example.com";

// What a run as root makes in the console user's home: the application log
// and the support folders (the context's set-up), both workflow IDs, the
// personal-data record, a value in the preferences store (with its own log)
// and the hardware summary's copy. Failures are not judged here: an attack
// may make any step fail; what it must not do is reach further.
inline void RunRootSetUpSteps() {
  ApplicationContext::getInstance();
  ApplicationContext::destroyInstance();
  (void)WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow);
  (void)WorkflowID::GetOrCreate(nullptr, WorkflowID::kInstallerWorkflow);
  (void)PIINoticeRecord::Save({"someone@example.com", "GUID@example", "en_US", "Continue"});
  if (OPMLibStruct* store = opm_createLibRef(nullptr)) {
    (void)opm_setValueForKey(store, "KIVO", "ProxyCredentials", "ProxyUsername", kStoredUser);
    (void)opm_freeLibRef(&store);
  }
  std::string summary;
  (void)KIVOUtils::HardwareUtils::FetchHardwareSummary(summary, nullptr, nullptr);
}

}  // namespace hostile
