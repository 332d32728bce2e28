#pragma once

#include <string>

// The signed-in user's profile as the core library and its applets ask for
// it ("GetUserProfileXml"): a profileData document built from the sign-in
// client's profile JSON and its device id. It carries the user's tokens, so
// it is built for each request and never kept.
class UserProfileXml {
 public:
  // The document's text; "" when the JSON does not parse, is not an object,
  // or has no access token.
  static std::string Build(const std::string& profileJson, const std::string& deviceId);
  // The user id up to its last "@"; "" when it has none.
  static std::string UserGuid(const std::string& userId);
};
