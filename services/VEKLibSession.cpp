/*
 * Finds, verifies and drives the identity library for one operation. Locate picks the first of two
 * fixed places that holds a file. load opens that file only after its signature is checked, then
 * resolves eight entry points by name. open uses them to create a reference, register two client
 * ids and pass proxy credentials. close releases the reference and unloads the library, and is
 * needed after open whether open succeeded or not.
 */
#include "services/VEKLibSession.h"

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/XMLParser.h"
#include "platform/codesign/VerifiedFile.h"
#include "services/VEKUserProfile.h"

using KIVOUtils::FileUtils;

namespace {

constexpr char kComponent[] = "VEKUserProfile";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// The library's place in a folder, or "" when the folder is not served.
std::string PathIn(FileUtils::PathType folder, const char* relative) {
  std::string path;
  // A folder that cannot be resolved yields "", which IsPresent treats as no library.
  if (!FileUtils::GetDirectoryPath(folder, path)) return "";
  FileUtils::AppendPath(path, relative);
  return path;
}

bool IsPresent(const std::string& path) {
  bool folder = false;
  // A directory at the path does not count, so a folder named VEKLib.dylib in the first place
  // falls through to the second place.
  return !path.empty() && FileUtils::PathExists(path, folder) && !folder;
}

template <typename Function>
Function Resolve(const KIVOUtils::NativeLibrary& library, const char* name) {
  // load treats a null result for any of its names as the library being unusable.
  return reinterpret_cast<Function>(library.getMethodHandle(name));
}

}  // namespace

bool VEKLibSession::ArgumentDocument(
    const std::vector<std::pair<std::string, std::string>>& children, std::string& xml) {
  return KIVOUtils::XMLParser::ElementWithChildren("pwaArgs", children, xml);
}

bool VEKLibSession::open(const std::string& user, const std::string& password) {
  const std::string path = Locate();
  // A failed load has already unloaded what it loaded; close() still copes because it checks
  // isLoaded.
  if (path.empty() || !load(path)) return false;
  std::string arguments;
  // If the argument document cannot be built, reference stays null and the check below reports it.
  if (ArgumentDocument({{"LEID", "GM"}, {"userAgent", VEKUserProfile::kUserAgentState}}, arguments))
    reference = createRef(nullptr, arguments.c_str());
  if (reference == nullptr) {
    Log(kivo::WARN, "%s", "Failed in creating VEKLib reference in openVEKLibSessionWithXMLParams");
    return false;
  }
  // Both client ids must register. The first failure ends open with the reference and library
  // still held, for close() to release.
  int status = registerClient(reference, VEKUserProfile::kClientId, 0);
  if (status != 0) {
    Log(kivo::WARN, "Failed to register client ID to buddy group of TXP. Error: %d", status);
    return false;
  }
  status = registerClient(reference, VEKUserProfile::kWebClientId, 0);
  if (status != 0) {
    Log(kivo::WARN, "Failed to register web client ID to buddy group of TXP. Error: %d", status);
    return false;
  }
  // A proxy failure is only logged, and open still returns true.
  if (!user.empty() && setProxyCredentials(reference, user.c_str(), password.c_str(), 0) != 0)
    Log(kivo::WARN, "%s",
        "Failed to setProxyCredentials for the VEKLib session in "
        "SetProxyCredentialsInVEKLibSession function of VEKLib!");
  return true;
}

void VEKLibSession::close() {
  if (reference != nullptr) {
    // releaseRef takes the address of the pointer.
    const int status = releaseRef(&reference);
    if (status != 0) Log(kivo::WARN, "Error while closing VEKLib session : %d", status);
    // Cleared even when the release fails, so a second close() does not release it again.
    reference = nullptr;
  }
  // Unloading is skipped when the library was never loaded or has already been unloaded.
  if (library.isLoaded() && !library.unloadLibrary())
    Log(kivo::WARN, "%s", "Error while unloading VEKLib");
}

std::string VEKLibSession::Locate() {
  // The shared package is preferred; the application manager's copy is looked at only when the
  // first place holds no file.
  const std::string shared = PathIn(FileUtils::ZADUDOV_COMMON_FOLDER, "TMB/VEKLib.dylib");
  if (IsPresent(shared)) {
    Log(kivo::TRACE, "%s", "VEKLib found with TMB Package");
    return shared;
  }
  Log(kivo::TRACE, "TMB: VEKLib does not exist at path:%s", shared.c_str());
  Log(kivo::TRACE, "%s", "Now checking VEKLib with Q6");
  const std::string manager = PathIn(FileUtils::APPLICATION_MANAGER_FOLDER, "Q6/x64/VEKLib.dylib");
  if (IsPresent(manager)) {
    Log(kivo::TRACE, "%s", "VEKLib found with Q6 Package");
    return manager;
  }
  Log(kivo::TRACE, "Q6: VEKLib does not exist at path:%s", manager.c_str());
  return "";
}

bool VEKLibSession::load(const std::string& path) {
  // The caller may run as root: only the maker's library is loaded, and the
  // bytes loaded are the ones checked, whatever lies at the path by then (a
  // sealed copy where another user could write to the file).
  platform::VerifiedFile file;
  if (!KIVOUtils::CryptUtils::OpenSignedByOravo(path, file) ||
      !library.loadLibraryFromDescriptor(file.fd(), path)) {
    Log(kivo::WARN, "Failed to load VEKLib at path:%s", path.c_str());
    return false;
  }
  Log(kivo::TRACE, "%s", "VEKLib successfully loaded");
  // The symbol names must match the library's exports exactly; any one that fails to resolve fails
  // the whole load.
  createRef = Resolve<CreateRef>(library, "VEK_createRefExWithXMLParams");
  registerClient = Resolve<RegisterClient>(library, "VEK_registerClientToGroup");
  releaseRef = Resolve<ReleaseRef>(library, "VEK_releaseRef");
  setProxyCredentials =
      Resolve<SetProxyCredentials>(library, "VEK_setProxyCredentialsInVEKLibSession");
  fetchDefaultUser = Resolve<FetchDefaultUser>(library, "VEK_fetchDefaultUserInfoForClientId");
  fetchAccessToken = Resolve<FetchWithCallback>(library, "VEK_fetchAccessToken2");
  fetchIDPResponse = Resolve<FetchWithCallback>(library, "VEK_fetchIDPResponseForKey");
  releaseData = Resolve<ReleaseData>(library, "VEK_releaseData");
  // All eight are required, even those a given operation never calls.
  if (createRef && registerClient && releaseRef && setProxyCredentials && fetchDefaultUser &&
      fetchAccessToken && fetchIDPResponse && releaseData)
    return true;
  Log(kivo::WARN, "Invalid VEKLib at path:%s", path.c_str());
  if (!library.unloadLibrary()) Log(kivo::WARN, "%s", "Error while unloading VEKLib");
  return false;
}
