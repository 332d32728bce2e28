/*
 * Turns the sign-in profile JSON into a profileData XML document. It writes fixed child elements
 * in a set order from named members and the device id. It then adds a serviceAccounts list and an
 * OrgIDs list when the JSON holds non-empty arrays for them. Any failure, from parsing to adding a
 * node or writing the text, yields "" rather than a partial document.
 */
#include "messaging/UserProfileXml.h"

#include <json/value.h>

#include <utility>
#include <vector>

#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/XMLParser.h"

using KIVOUtils::JsonUtils;

namespace {

std::string Text(const Json::Value& object, const char* name) {
  // A missing member gives whatever ScalarText makes of null; the tests expect an empty element
  // for it.
  return JsonUtils::ScalarText(JsonUtils::FindMember(object, name));
}

// The member as an array; null when it is missing or not an array.
const Json::Value* Array(const Json::Value& object, const char* name) {
  const Json::Value* value = JsonUtils::FindMember(object, name);
  // An empty array also gives null, so no empty list element is written.
  return value != nullptr && value->isArray() && !value->empty() ? value : nullptr;
}

}  // namespace

std::string UserProfileXml::UserGuid(const std::string& userId) {
  // The last '@' is the one cut at: "A1@B@Example" gives "A1@B".
  const size_t at = userId.rfind('@');
  return at == std::string::npos ? "" : userId.substr(0, at);
}

std::string UserProfileXml::Build(const std::string& profileJson, const std::string& deviceId) {
  Json::Value profile;
  if (!JsonUtils::Parse(profileJson, profile) || !profile.isObject()) return "";
  const std::string accessToken = Text(profile, "access_token");
  // Checked before anything is built: a profile without a token yields no document.
  if (accessToken.empty()) return "";
  const std::string userId = Text(profile, "userId");
  // Element order in the output follows this list, not the JSON's member order.
  const std::vector<std::pair<const char*, std::string>> fields = {
      {"Name", Text(profile, "name")},
      {"Email", Text(profile, "email")},
      {"UserID", userId},
      {"UserGuid", UserGuid(userId)},
      {"FirstName", Text(profile, "first_name")},
      {"LastName", Text(profile, "last_name")},
      {"DisplayName", Text(profile, "displayName")},
      {"CountryCode", Text(profile, "countryCode")},
      {"MrktPermEmail", Text(profile, "mrktPermEmail")},
      {"MrktPerm", Text(profile, "mrktPerm")},
      {"AccessToken", accessToken},
      {"RefreshToken", Text(profile, "refresh_token")},
      {"DeviceID", deviceId},
      {"AccountType", Text(profile, "account_type")},
  };
  KIVOUtils::XMLParser document;
  void* root = nullptr;
  if (!document.initWithXMLString("<profileData></profileData>") || !document.getRootNode(root) ||
      root == nullptr)
    return "";
  for (const auto& [name, value] : fields)
    if (!document.addChildToNode(name, value, root)) return "";
  // Accounts come before organisations whatever their order in the JSON, and each account gets all
  // three children, empty when a member is missing.
  if (const Json::Value* accounts = Array(profile, "serviceAccounts")) {
    void* list = nullptr;
    if (!document.addChildToNode("serviceAccounts", "", root, list)) return "";
    for (const Json::Value& account : *accounts) {
      void* entry = nullptr;
      if (!document.addChildToNode("serviceAccount", "", list, entry) ||
          !document.addChildToNode("serviceCode", Text(account, "serviceCode"), entry) ||
          !document.addChildToNode("serviceStatus", Text(account, "serviceStatus"), entry) ||
          !document.addChildToNode("serviceLevel", Text(account, "serviceLevel"), entry))
        return "";
    }
  }
  if (const Json::Value* orgs = Array(profile, "dizAppendedOrgIds")) {
    void* list = nullptr;
    if (!document.addChildToNode("OrgIDs", "", root, list)) return "";
    for (const Json::Value& org : *orgs)
      if (!document.addChildToNode("OrgID", JsonUtils::ScalarText(&org), list)) return "";
  }
  std::string xml;
  return document.getXMLString(xml) ? xml : "";
}
