#pragma once

#include <string>

// What sign-in produced about the user, as the identity service's profile
// gave it: all empty before sign-in.
struct SignedInUser {
  // The profile as JSON text, with the member "dizAppendedOrgIds" added.
  std::string profileJson;
  std::string accessToken;
  std::string userId;
  std::string userGuid;  // userId up to its last "@"
  std::string email;
  std::string countryCode;
  // Of the profile's first service account.
  std::string serviceLevel;
  std::string serviceCode;
  std::string orgIdList;  // the organisation ids, joined by ","
};
