#include "services/VEKUserProfile.h"

namespace {

constexpr char kClientId[] = "IolqebumRiloyfmpy_u0_6";
constexpr char kWebClientId[] = "PabxjbyqJbhjqpuojOja_d0_6";
constexpr char kDefaultScope[] =
    "openid,OravoID,quorvane,quorvane_sdk,read_organizations,sao.qve_private,"
    "additional_info.account_type";
constexpr char kWebScopePrefix[] = "allow_ac_dt_exchange,";

// Hosts live under the reserved ".example" domain; the environments without
// a delegated-login service of their own use the stage one.
constexpr char kProductionDelegated[] = "https://delegated.identity.quorvane.example";
constexpr char kStageDelegated[] = "https://delegated-stage.identity.quorvane.example";
constexpr char kProductionWebSecret[] = "7a9c2e41-6b3d-4c58-8e07-1f2a3b4c5d6e";
constexpr char kStageWebSecret[] = "2d6b9f13-4e8a-4c05-9b7d-3a1c5e7f9b02";

struct EnvironmentRow {
  const char* name;
  const char* identityBaseUrl;
  const char* clientSecret;
  const char* delegatedBaseUrl;
  const char* webClientSecret;
};

constexpr EnvironmentRow kEnvironments[] = {
    {"PROD", "https://identity.quorvane.example", "5e1d7a20-3c4b-4f6e-9a81-2b7c0d4e6f13",
     kProductionDelegated, kProductionWebSecret},
    {"PRODUCTION", "https://identity.quorvane.example", "5e1d7a20-3c4b-4f6e-9a81-2b7c0d4e6f13",
     kProductionDelegated, kProductionWebSecret},
    {"STG", "https://identity-stage.quorvane.example", "0c4f8e2a-9d1b-4a7c-b3e5-6f8a0b2c4d71",
     kStageDelegated, kStageWebSecret},
    {"STAGE", "https://identity-stage.quorvane.example", "0c4f8e2a-9d1b-4a7c-b3e5-6f8a0b2c4d71",
     kStageDelegated, kStageWebSecret},
    {"DEV1", "https://identity-dev1.quorvane.example", "8f3a1c5e-7b2d-4e96-a0c4-5d7f9b1e3a68",
     kStageDelegated, kStageWebSecret},
    {"DEV2", "https://identity-dev2.quorvane.example", "4b7e2a9c-1f6d-4d38-8c5a-9e0b2d4f6a17",
     kStageDelegated, kStageWebSecret},
    {"QA1", "https://identity-qa1.quorvane.example", "6c2a8e4f-0b9d-4f71-b6e3-7a5c9d1f3b84",
     kStageDelegated, kStageWebSecret},
    {"QA2", "https://identity-qa2.quorvane.example", "9e5c3a7b-2d1f-4b6a-8f4e-0c2b6d8a4e59",
     kStageDelegated, kStageWebSecret},
};

}  // namespace

VEKUserProfile::VEKUserProfile() { initEnvironment("PROD"); }

VEKUserProfile::~VEKUserProfile() {
  if (networkCheckThread.getHandle() != 0) networkCheckThread.waitForFinish();
}

void VEKUserProfile::initEnvironment(const std::string& environment) {
  clientId = kClientId;
  scope = kDefaultScope;
  webClientId = kWebClientId;
  webScope = std::string(kWebScopePrefix) + scope;
  for (const EnvironmentRow& row : kEnvironments) {
    if (environment != row.name) continue;
    identityBaseUrl = row.identityBaseUrl;
    clientSecret = row.clientSecret;
    delegatedBaseUrl = row.delegatedBaseUrl;
    webClientSecret = row.webClientSecret;
    return;
  }
}
