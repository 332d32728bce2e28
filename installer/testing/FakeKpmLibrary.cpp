// A stand-in install library for tests of the installed-version query. Its
// answers come from the environment:
//   QUORVANE_FAKE_KPM_PACKAGES  the packages XML kpm_getInstalledPackagesInfo
//                               hands out (none when unset)
//   QUORVANE_FAKE_KPM_FAIL      "create" or "packages": that call answers 1
#include <cstdlib>
#include <cstring>

#include "installer/KPMFunctions.h"

namespace {

int g_reference = 0;

bool Fails(const char* step) {
  const char* fail = std::getenv("QUORVANE_FAKE_KPM_FAIL");
  return fail != nullptr && std::strcmp(fail, step) == 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int kpm_createLibraryRef(void** libraryRef,
                                                                const char* installFolder) {
  if (libraryRef == nullptr || installFolder == nullptr || Fails("create")) return 1;
  *libraryRef = &g_reference;
  return 0;
}

__attribute__((visibility("default"))) int kpm_freeLibraryRef(void** libraryRef) {
  if (libraryRef == nullptr || *libraryRef != &g_reference) return 1;
  *libraryRef = nullptr;
  return 0;
}

__attribute__((visibility("default"))) int kpm_getInstalledPackagesInfo(void* libraryRef,
                                                                        char** packagesInfoXml) {
  if (libraryRef != &g_reference || packagesInfoXml == nullptr || Fails("packages")) return 1;
  const char* packages = std::getenv("QUORVANE_FAKE_KPM_PACKAGES");
  *packagesInfoXml = packages != nullptr ? strdup(packages) : nullptr;
  return 0;
}

__attribute__((visibility("default"))) void kpm_freeString(char** text) {
  if (text == nullptr) return;
  std::free(*text);
  *text = nullptr;
}
}
