/*
 * Checks Proxy-Authorization against a precomputed Basic value and counts the matching requests.
 * Any request whose count appears in the refusal set is refused. With no user name, every request
 * is admitted.
 */
#include "peers/services/ProxyAuthenticator.h"

#include "foundation/utils/StringUtils.h"

namespace services_peer {

ProxyAuthenticator::ProxyAuthenticator(const std::string& user, const std::string& password,
                                       std::set<int> refusals)
    : checks_(!user.empty()), refusals_(std::move(refusals)) {
  const std::string pair = user + ":" + password;
  std::string encoded;
  if (checks_ &&
      StringUtils::EncodeDataInBase64(pair.data(), static_cast<int>(pair.size()), encoded))
    expected_ = "Basic " + encoded;
}

bool ProxyAuthenticator::Admits(const std::string& proxyAuthorization) {
  if (!checks_) return true;
  if (expected_.empty() || proxyAuthorization != expected_) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  // The count rises before the lookup and only for matching credentials. With refusals {2}, the
  // second correct request is refused and the third is admitted.
  return refusals_.count(++admitted_) == 0;
}

}  // namespace services_peer
