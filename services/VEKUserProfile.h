#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/utils/NativeThread.h"

// The client of the identity service: its environment (service addresses,
// client ids, secrets, scopes) and, as sign-in proceeds, what sign-in
// produced. One exists, a member of the application context. No lock: the
// workflow's order of steps keeps its writers apart.
class VEKUserProfile {
 public:
  // -1 not finished or not started, 0 network usable, 1 no network,
  // 2 proxy authentication needed.
  using NetworkCheckResult = int32_t;

  // Production environment ("PROD").
  VEKUserProfile();
  // Waits for the network-check thread when one was started.
  ~VEKUserProfile();
  VEKUserProfile(const VEKUserProfile&) = delete;
  VEKUserProfile& operator=(const VEKUserProfile&) = delete;

  // Sets the client ids and scopes, then the addresses and secrets of the
  // named environment ("PROD"/"PRODUCTION", "STG"/"STAGE", "DEV1", "DEV2",
  // "QA1", "QA2", compared exactly). Any other name keeps the addresses and
  // secrets of the previous call.
  void initEnvironment(const std::string& environment);

  std::string identityBaseUrl;
  std::string delegatedBaseUrl;
  std::string clientId;
  std::string serviceLevel;
  std::string serviceCode;
  std::string clientSecret;
  std::string scope;
  std::string webClientId;
  std::string webClientSecret;
  std::string webScope;
  std::string deviceId;
  std::string deviceName;
  std::string countryCode;
  std::string proxyUser;
  std::string proxyPassword;
  std::string deviceToken;
  std::string profileJson;
  std::string accessToken;
  std::string userId;
  std::string userGuid;
  std::string orgIdList;
  std::string email;
  bool orgsFetched = false;
  std::vector<std::string> orgIds;
  bool libCallbackDone = false;
  int32_t libCallbackStatus = 0;
  std::string libCallbackText;
  NetworkCheckResult networkCheckResult = -1;
  KIVOUtils::NativeThread networkCheckThread{false};
};
