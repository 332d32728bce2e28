#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ServiceHosts.h"

namespace Json {
class Value;
}

// The launch configuration of a run: a map from key to text, filled from the
// bundle's "config.xml", the launch JSON embedded in the installer's disk
// image, the signed configuration and the command line, and the builders of
// the service end points (hosts from ServiceHosts).
//
// Plain getters answer values[key]; a missing key answers "" and is added with
// an empty value.
//
// Threads: any thread may call any operation (the workflow and the page read
// it while the message gateway's worker and page messages write it); each
// operation answers copies, never references into the maps.
class ProductInfo {
 public:
  // Replaces the whole values map by the root element's children (name ->
  // text). False, and the map unchanged, when the text is not XML.
  [[nodiscard]] bool LoadFromXmlString(const std::string& text);
  // Merges the launch JSON's members (matched without regard to ASCII case),
  // its "contextParams", campaign and variation ids and product size. False,
  // and nothing changed, when the text is not JSON.
  [[nodiscard]] bool LoadFromJson(const std::string& text);
  void SetValue(const std::string& key, const std::string& value);
  void SetEnvironment(const std::string& value);

  // What IsTestSwitchOn needs of the run: the context's locale (the command
  // line's "locale", else the system's) and the command line's "test" value
  // (empty when "test" is absent). The application context calls this once
  // the command line is parsed and the locale chosen; until then the locale is
  // "" and there is no "test" value.
  void SetRunFacts(const std::string& locale, const std::optional<std::string>& testSwitches);

  std::string GetSapCode();
  std::string GetVersion();
  std::string GetEnvironment();
  std::string GetContextParams();
  std::string GetOpusUrl();
  // "productSize" read as a number (hexadecimal after "0x"); 0 when none.
  int64_t GetProductSize();
  std::string GetCampaignId();
  std::string GetVariationId();
  std::string GetManifestUrl();
  std::string GetProductName();
  std::string GetProductNameForAnalytics();
  std::string GetLocale();
  std::string GetContextId();
  std::string GetActionList();
  std::string GetComponent();
  std::string GetVisitorGuid();
  std::string GetUserGuid();
  std::string GetMid();
  std::string GetAid();
  std::string GetZentrixVersion();
  std::string GetAudienceUuid();
  std::string GetSecondarySapCode();
  std::string GetOpusCohort();
  std::string GetBrowser();
  std::string GetContextParamsLower();

  // "environment" is exactly "STG" or "STAGE".
  bool IsStageEnvironment();
  // "sapCode" is the desktop app's ("KQVC") or the setup utility's ("KUVR").
  bool IsHubAppSapCode();
  // With requireEnUS, only for the run's locale "en_US". On when the "test"
  // value contains `item`, or when some campaign id at index i contains it and
  // the variation id at i is exactly "test".
  bool IsTestSwitchOn(const std::string& item, bool requireEnUS);
  bool ShowSurvey();
  bool ShowPII();
  bool ShowCarousel();
  bool IconInProgressBar();

  // "context_guid", made (a new GUID without braces) when missing;
  // `generatedText` is "true" when this run made it or was handed a generated
  // one, else "false".
  std::string GetContextGuid(std::string& generatedText);
  void SetContextGuid(const std::string& value, const std::string& generatedText);

  // The product and feature service's base URL for the environment, the CDN's
  // when `cdn`.
  std::string GetDezBaseUrl(bool cdn);
  std::string GetPackageServiceUrl();
  std::string GetFeatureServiceUrl();
  std::string GetProductServiceUrl(bool cdn);
  std::string GetContextServiceUrl();
  std::string GetSmsServiceUrl();
  std::string GetPersonalizationUrl();
  std::string GetDezStaticCdnUrl();
  std::string GetSiteBaseUrl();
  // The audience-management service's id-sync end point: its stage host in
  // the stage environment, else its production host.
  std::string GetAudienceSyncUrl();
  // The web-analytics collection end point's base (stage or production).
  std::string GetBeaconBaseUrl();
  // "contentUrl" when set, else the site's page for the locale's country
  // ("en_US" style). A locale shorter than five characters gives no country
  // part, as for the United States.
  std::string GetContentUrl(const std::string& page, const std::string& locale);

  // Writes "<product_info>" (SAPCode, actionList when asked, locale) to `path`
  // through a temporary file beside it, so a link or file planted at the path
  // is replaced, never written through; the file gets mode 0644 (readable by
  // the desktop app, writable only by its owner) and the console user as
  // owner. False, logged as "ConfigXml", on failure.
  [[nodiscard]] bool WriteConfigXml(const std::string& path, bool withActionList);

 private:
  // The "<product_info>" document's text; false, logged, when it cannot be made.
  bool ConfigXmlText(const std::string& path, bool withActionList, const std::string& sapCode,
                     std::string& xml);
  // values_[key], added empty when missing.
  std::string Value(const std::string& key);
  // values_'s entry for `key`, if any; never adds.
  std::optional<std::string> Find(const std::string& key) const;
  // The run's environment as the service table names it.
  ServiceHosts::Environment Environment();
  // The helpers below run with mutex_ held.
  const std::string* FindLocked(const std::string& key) const;
  void CopyLaunchMembers(const Json::Value& launch);
  void CopyContextParams(const Json::Value& launch);
  void CopyProductSize(const Json::Value& launch);
  // Stores into both the values and the context-parameters maps.
  void SetContextParam(const std::string& key, const std::string& value);

  mutable std::mutex mutex_;  // guards every member below
  std::map<std::string, std::string> values_;
  std::map<std::string, std::string> contextParams_;  // "contextParams" members and "opus_url"
  std::vector<std::string> campaignIds_;
  std::vector<std::string> variationIds_;
  bool contextGuidGenerated_ = false;
  std::string runLocale_;
  std::optional<std::string> testSwitches_;
};
