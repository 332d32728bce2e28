/*
 * Holds a run's launch configuration as text values behind one mutex, loads them from XML or the
 * launch JSON, and builds service URLs from them. LoadFromJson takes the lock once and runs its
 * Copy helpers in order: top-level members, then contextParams, then the campaign and variation id
 * split, then product size. Getters go through Value, which inserts an empty entry for a missing
 * key, while Find and FindLocked only look. WriteConfigXml builds a small XML document and writes
 * it through a temporary file that is renamed over the target.
 */
#include "app/ProductInfo.h"

#include <fcntl.h>
#include <json/value.h>
#include <json/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/FileContent.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"

namespace {

using KIVOUtils::JsonUtils;

constexpr char kConfigXmlComponent[] = "ConfigXml";
// The desktop app reads the file in the shared /tmp; only its owner (the
// console user) may change it.
constexpr mode_t kConfigXmlMode = 0644;

// The launch JSON's top-level members copied as they are, in this order.
constexpr const char* kLaunchMembers[] = {
    "sapCode",      "version",    "dizFeature", "environment",  "packageServiceUrl", "contentUrl",
    "win32Version", "showSurvey", "showPII",    "showCarousel", "iconInProgressBar",
};

constexpr char kProductServicePath[] =
    "/core/v4/products/all?channel=qvm&channel=sti&channel=services&channel=mobileApps";

// The member of `object` named `name` in any ASCII case; null when `object`
// is null, not an object, or has no such member.
const Json::Value* Member(const Json::Value* object, const char* name) {
  // Chaining is null-safe: Member(Member(x, "a"), "b") is null as soon as any level is missing,
  // which CopyProductSize relies on.
  return object != nullptr ? JsonUtils::FindMember(*object, name) : nullptr;
}

// A scalar's text (booleans "true"/"false", numbers in decimal); "" for a
// missing value, null, an object or an array.
std::string TextOf(const Json::Value* value) {
  // Objects and arrays are turned away before asString, which converts only scalars; a JSON null
  // reaches it and gives "".
  if (value == nullptr || value->isObject() || value->isArray()) return "";
  return value->asString();
}

// A hex digit of either case maps to 0..15, anything else to -1; for example 'B' gives 11 and 'g'
// gives -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hexadecimal digits become their byte; everything else, "+" and a
// "%" without two digits included, is copied unchanged.
std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The test i + 2 < size requires both digits to lie inside the text. With "a%4" (size 3, i =
    // 1), 3 < 3 is false, so the text is copied as is. "%41" decodes to 'A'.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      // This skips the two digits just consumed; the loop's ++i then moves past the last one.
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

// The styled layout (three blanks of indentation, " : " after a name, a line
// end after each member), which the context-parameters text keeps.
std::string StyledText(const Json::Value& value) {
  Json::StyledWriter writer;
  return writer.write(value);
}

std::string WithoutLineEnds(std::string text) {
  // Erase-remove drops every CR and LF, so the styled text becomes one line while its indentation
  // blanks stay.
  text.erase(
      std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }),
      text.end());
  return text;
}

// `format` takes the path as its one argument.
void LogConfigXml(int level, const char* format, const std::string& path) {
  LogComponent(level, kConfigXmlComponent, "", format, path.c_str());
}

void LogConfigXml(int level, const char* message) {
  LogComponent(level, kConfigXmlComponent, "", "%s", message);
}

// Writes `bytes` to a new file made beside `path` (exclusively, so a link
// planted at that name fails the creation), gives it kConfigXmlMode and the
// console user through the descriptor, then renames it over `path` (a link or
// file planted there is replaced, never written through). `permissionsSet` is
// false when the mode could not be set; the write goes on regardless.
bool WriteReplacing(const std::string& path, const std::string& bytes, bool& permissionsSet) {
  // Empty paths are refused before any file is made. So are paths with an embedded NUL, which
  // c_str() would cut short.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // mkostemp replaces the six X's in place, so temporary ends up holding the created file's name,
  // later used for the rename or the unlink.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // The mode and owner are set through the descriptor, so they apply to the file just made,
  // whatever the name points at later.
  permissionsSet = fchmod(fd, kConfigXmlMode) == 0;
  std::string user;
  uid_t uid = 0;
  gid_t gid = 0;
  // Best effort, like the mode: a file that cannot be given away is still written.
  if (KIVOUtils::ConsoleUser::Get(user, uid, gid)) (void)!fchown(fd, uid, gid);
  // fsync runs before close so the bytes reach disk before the rename makes them visible under
  // path.
  bool written = KIVOUtils::WriteAllBytes(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  // close always runs, and its failure also counts as a failed write.
  written = close(fd) == 0 && written;
  // On success the temporary name is gone. On any failure it is unlinked, so no stray file remains
  // beside path.
  if (written && rename(temporary.c_str(), path.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

}  // namespace

bool ProductInfo::LoadFromXmlString(const std::string& text) {
  KIVOUtils::XMLParser parser;
  void* root = nullptr;
  // Parsing and the root lookup happen before the lock, so a failure leaves values_ untouched.
  if (!parser.initWithXMLString(text) || !parser.getRootNode(root) || root == nullptr) return false;
  std::map<std::string, std::string> values = parser.getMapFromNode(root);
  std::lock_guard<std::mutex> lock(mutex_);
  // Swapping under the lock replaces the whole map at once; a reader sees either the old map or
  // the new one.
  values_.swap(values);
  return true;
}

bool ProductInfo::LoadFromJson(const std::string& text) {
  Json::Value launch;
  // A parse failure returns before the lock and before any change.
  if (!JsonUtils::Parse(text, launch)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  CopyLaunchMembers(launch);
  CopyContextParams(launch);
  // campaign_id and variation_id are read from values_ after CopyContextParams, which may have
  // just set them from contextParams. Each is lower-cased before being split on "|".
  const std::string* campaignId = FindLocked("campaign_id");
  const std::string* variationId = FindLocked("variation_id");
  StringUtils::SplitStrings(campaignIds_, StringUtils::ToLower(campaignId ? *campaignId : ""), "|");
  StringUtils::SplitStrings(variationIds_, StringUtils::ToLower(variationId ? *variationId : ""),
                            "|");
  CopyProductSize(launch);
  return true;
}

void ProductInfo::CopyLaunchMembers(const Json::Value& launch) {
  // Only non-empty texts are stored, so a member that is missing or empty in the JSON keeps any
  // value from an earlier load.
  for (const char* name : kLaunchMembers) {
    const std::string text = TextOf(Member(&launch, name));
    if (!text.empty()) values_[name] = text;
  }
}

void ProductInfo::CopyContextParams(const Json::Value& launch) {
  const Json::Value* params = Member(&launch, "contextParams");
  // A missing member renders, and is stored, as "null".
  const std::string styled = StyledText(params != nullptr ? *params : Json::Value());
  // Percent-decoding runs before the line ends are removed, so an encoded "%0A" also disappears
  // from the stored text.
  values_["contextParams"] = WithoutLineEnds(PercentDecoded(styled));
  // Only an object's members are copied one by one; a string or array contextParams is kept only
  // as the styled text above.
  if (params == nullptr || !params->isObject()) return;
  for (auto it = params->begin(); it != params->end(); ++it) {
    const std::string text = TextOf(&*it);
    if (!text.empty()) SetContextParam(it.name(), text);
  }
  // opus_url is stored again, percent-decoded, over the raw copy the loop stored; for example
  // "a%2Fb" becomes "a/b".
  const std::string opusUrl = PercentDecoded(TextOf(Member(params, "opus_url")));
  if (!opusUrl.empty()) SetContextParam("opus_url", opusUrl);
}

void ProductInfo::CopyProductSize(const Json::Value& launch) {
  const Json::Value* architectures = Member(&launch, "architectures");
  // The 64-bit architecture entry is preferred; a missing or null one falls back to "osx10".
  const Json::Value* architecture = Member(architectures, "osx10-64");
  if (architecture == nullptr || architecture->isNull())
    architecture = Member(architectures, "osx10");
  const std::string size = TextOf(Member(architecture, "productSize"));
  // The size is stored only when it reads as a non-zero number, so "0" or text read as 0 leaves
  // any earlier productSize.
  if (StringUtils::NativeStringToLong(size) != 0) values_["productSize"] = size;
}

void ProductInfo::SetContextParam(const std::string& key, const std::string& value) {
  values_[key] = value;
  contextParams_[key] = value;
}

void ProductInfo::SetValue(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_[key] = value;
}

void ProductInfo::SetEnvironment(const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_["environment"] = value;
}

void ProductInfo::SetRunFacts(const std::string& locale,
                              const std::optional<std::string>& testSwitches) {
  std::lock_guard<std::mutex> lock(mutex_);
  runLocale_ = locale;
  testSwitches_ = testSwitches;
}

std::string ProductInfo::Value(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] inserts an empty entry for a missing key, so reading a key here makes it present
  // for later Find calls.
  return values_[key];
}

std::optional<std::string> ProductInfo::Find(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string* value = FindLocked(key);
  return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

const std::string* ProductInfo::FindLocked(const std::string& key) const {
  // This is a plain find with no insert. It is used where mutex_ is already held, since Find would
  // lock the non-recursive mutex again.
  const auto found = values_.find(key);
  return found != values_.end() ? &found->second : nullptr;
}

std::string ProductInfo::GetSapCode() { return Value("sapCode"); }
std::string ProductInfo::GetVersion() { return Value("version"); }
std::string ProductInfo::GetEnvironment() { return Value("environment"); }
std::string ProductInfo::GetContextParams() { return Value("contextParams"); }
std::string ProductInfo::GetOpusUrl() { return Value("opus_url"); }
int64_t ProductInfo::GetProductSize() {
  return StringUtils::NativeStringToLong(Value("productSize"));
}
std::string ProductInfo::GetCampaignId() { return Value("campaign_id"); }
std::string ProductInfo::GetVariationId() { return Value("variation_id"); }
std::string ProductInfo::GetManifestUrl() { return Value("manifestUrl"); }
std::string ProductInfo::GetProductName() { return Value("productName"); }
std::string ProductInfo::GetProductNameForAnalytics() { return Value("productNameForAnalytics"); }
std::string ProductInfo::GetLocale() { return Value("locale"); }
std::string ProductInfo::GetContextId() { return Value("contextID"); }
std::string ProductInfo::GetActionList() { return Value("actionList"); }
std::string ProductInfo::GetComponent() { return Value("component"); }
std::string ProductInfo::GetVisitorGuid() { return Value("visitor_guid"); }
std::string ProductInfo::GetUserGuid() { return Value("userGuid"); }
std::string ProductInfo::GetMid() { return Value("mid"); }
std::string ProductInfo::GetAid() { return Value("aid"); }
std::string ProductInfo::GetZentrixVersion() { return Value("ZentrixVersion"); }
std::string ProductInfo::GetAudienceUuid() { return Value("vdm_uuid"); }
std::string ProductInfo::GetSecondarySapCode() { return Value("secondarySapCode"); }
std::string ProductInfo::GetOpusCohort() { return Value("opus_cohort"); }
std::string ProductInfo::GetBrowser() { return Value("browser"); }
std::string ProductInfo::GetContextParamsLower() { return Value("context_params"); }

bool ProductInfo::IsStageEnvironment() {
  const std::string environment = Value("environment");
  return environment == "STG" || environment == "STAGE";
}

bool ProductInfo::IsHubAppSapCode() {
  const std::string code = Value("sapCode");
  return code == "KQVC" || code == "KUVR";
}

bool ProductInfo::IsTestSwitchOn(const std::string& item, bool requireEnUS) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The locale check comes first, so with requireEnUS any call before SetRunFacts (locale "")
  // answers false.
  if (requireEnUS && runLocale_ != "en_US") return false;
  // Any substring match counts: a "test" value of "showSurvey,foo" turns on item "showSurvey".
  if (testSwitches_ && testSwitches_->find(item) != std::string::npos) return true;
  // Only indices present in both lists are paired; campaign ids beyond the variation list never
  // count.
  const size_t common = std::min(campaignIds_.size(), variationIds_.size());
  for (size_t i = 0; i < common; ++i) {
    if (campaignIds_[i].find(item) != std::string::npos && variationIds_[i] == "test") return true;
  }
  return false;
}

bool ProductInfo::ShowSurvey() {
  // Either a test switch or the launch value "true" turns the survey on; no locale is required
  // here.
  return IsTestSwitchOn("showSurvey", false) || Value("showSurvey") == "true";
}
bool ProductInfo::ShowPII() { return Value("showPII") == "true"; }
bool ProductInfo::ShowCarousel() { return Value("showCarousel") == "true"; }

bool ProductInfo::IconInProgressBar() {
  const std::string icon = Value("iconInProgressBar");
  // Any text but "" and "false" counts as on, for example "1" or "yes".
  return !icon.empty() && icon != "false";
}

std::string ProductInfo::GetContextGuid(std::string& generatedText) {
  std::lock_guard<std::mutex> lock(mutex_);
  // generatedText starts from the flag as it stands and becomes "true" when this call makes the
  // GUID. The flag then stays set for later calls.
  generatedText = contextGuidGenerated_ ? "true" : "false";
  if (FindLocked("context_guid") == nullptr) {
    contextGuidGenerated_ = true;
    generatedText = "true";
    std::string guid;
    StringUtils::GUIDString(guid);  // no braces
    values_["context_guid"] = guid;
  }
  return values_["context_guid"];
}

void ProductInfo::SetContextGuid(const std::string& value, const std::string& generatedText) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_["context_guid"] = value;
  // Only "true" sets the flag and any other text leaves it, so a flag once set is never cleared
  // here.
  if (generatedText == "true") contextGuidGenerated_ = true;
}

ServiceHosts::Environment ProductInfo::Environment() {
  // Stage wins, then "QE"; every other value, "" included, means production.
  if (IsStageEnvironment()) return ServiceHosts::Environment::kStage;
  if (Value("environment") == "QE") return ServiceHosts::Environment::kQE;
  return ServiceHosts::Environment::kProduction;
}

std::string ProductInfo::GetDezBaseUrl(bool cdn) {
  return ServiceHosts::UrlBase(cdn ? ServiceHosts::Service::kDezCdn : ServiceHosts::Service::kDez,
                               Environment());
}

std::string ProductInfo::GetPackageServiceUrl() {
  // An explicit packageServiceUrl, even an empty one, is used as is. The same holds for the other
  // URL overrides looked up with Find.
  if (const std::optional<std::string> url = Find("packageServiceUrl")) return *url;
  return GetDezBaseUrl(true) + "/core/v1/applications";
}

std::string ProductInfo::GetFeatureServiceUrl() {
  if (const std::optional<std::string> url = Find("featureServiceUrl")) return *url;
  return GetDezBaseUrl(false) + "/oravo-dez-external/core/v3/features";
}

std::string ProductInfo::GetProductServiceUrl(bool cdn) {
  if (const std::optional<std::string> url = Find("productServiceUrl")) return *url;
  // With cdn the service path follows the CDN base directly; without it "/oravo-dez-external"
  // comes first.
  return GetDezBaseUrl(cdn) + (cdn ? "" : "/oravo-dez-external") + kProductServicePath;
}

std::string ProductInfo::GetContextServiceUrl() {
  return GetDezBaseUrl(false) + "/oravo-dez-external/core/v2/context";
}

std::string ProductInfo::GetSmsServiceUrl() {
  // Only stage or production applies here, so a QE environment gets the production host.
  const auto environment = IsStageEnvironment() ? ServiceHosts::Environment::kStage
                                                : ServiceHosts::Environment::kProduction;
  return ServiceHosts::UrlBase(ServiceHosts::Service::kNotification, environment) + "/ans/v1/sms";
}

std::string ProductInfo::GetPersonalizationUrl() {
  const auto environment = IsStageEnvironment() ? ServiceHosts::Environment::kStage
                                                : ServiceHosts::Environment::kProduction;
  return ServiceHosts::UrlBase(ServiceHosts::Service::kPersonalization, environment) +
         "/v1/fetchcontent";
}

std::string ProductInfo::GetDezStaticCdnUrl() {
  return ServiceHosts::UrlBase(ServiceHosts::Service::kStaticContentCdn, Environment());
}

std::string ProductInfo::GetSiteBaseUrl() {
  const auto environment = IsStageEnvironment() ? ServiceHosts::Environment::kStage
                                                : ServiceHosts::Environment::kProduction;
  return ServiceHosts::UrlBase(ServiceHosts::Service::kMakerSite, environment);
}

std::string ProductInfo::GetAudienceSyncUrl() {
  const auto environment = IsStageEnvironment() ? ServiceHosts::Environment::kStage
                                                : ServiceHosts::Environment::kProduction;
  return ServiceHosts::UrlBase(ServiceHosts::Service::kAudience, environment);
}

std::string ProductInfo::GetContentUrl(const std::string& page, const std::string& locale) {
  if (const std::optional<std::string> url = Find("contentUrl")) return *url;
  // The region is the lower-cased fourth and fifth characters, so "de_DE" gives "de" and "en_GB"
  // gives "gb". Shorter locales fall back to "us".
  std::string region = locale.size() >= 5 ? StringUtils::ToLower(locale.substr(3, 2)) : "us";
  // Two locales are overridden: fr_CA becomes "ca_fr" and pt_BR becomes "pt", its language part.
  if (locale == "fr_CA") region = "ca_fr";
  if (locale == "pt_BR") region = StringUtils::ToLower(locale.substr(0, 2));
  std::string url = GetSiteBaseUrl();
  // The US site has no region segment, so "en_US" with page "Welcome" gives base +
  // "/diz/welcome.html?diz=true".
  if (region != "us") url += "/" + region;
  return url + "/diz/" + StringUtils::ToLower(page) + ".html?diz=true";
}

bool ProductInfo::ConfigXmlText(const std::string& path, bool withActionList,
                                const std::string& sapCode, std::string& xml) {
  KIVOUtils::XMLParser document;
  if (!document.initWithXMLString("<product_info></product_info>")) {
    LogConfigXml(kivo::WARN, "Could not make root node with initWithString");
    return false;
  }
  void* root = nullptr;
  if (!document.getRootNode(root) || root == nullptr) {
    LogConfigXml(kivo::WARN, "Not able to retrieve rootnode of uriInfoXml");
    return false;
  }
  // A value XML cannot hold (not UTF-8, control characters) fails the write.
  const bool built =
      document.addChildToNode("SAPCode", sapCode, root) &&
      (!withActionList || document.addChildToNode("actionList", GetActionList(), root)) &&
      document.addChildToNode("locale", GetLocale(), root) && document.getXMLString(xml);
  if (!built) LogConfigXml(kivo::WARN, "Could not write xml at path=\"%s\"", path);
  return built;
}

bool ProductInfo::WriteConfigXml(const std::string& path, bool withActionList) {
  // For the hub apps the file carries the secondary SAP code. A missing one refuses the write
  // before any file work.
  const bool hubApp = IsHubAppSapCode();
  const std::string sapCode = hubApp ? GetSecondarySapCode() : GetSapCode();
  if (hubApp && sapCode.empty()) return false;
  std::string xml;
  if (!ConfigXmlText(path, withActionList, sapCode, xml)) return false;
  struct stat info {};
  // lstat looks at the link itself rather than its target, so a symlink at path is removed first.
  // A missing path fails lstat and goes straight on to the write.
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && unlink(path.c_str()) != 0) {
    LogConfigXml(kivo::ERROR, "Could not delete symlink xml at path=\"%s\"", path);
    return false;
  }
  bool permissionsSet = true;
  if (!WriteReplacing(path, xml, permissionsSet)) {
    LogConfigXml(kivo::WARN, "Could not write xml at path=\"%s\"", path);
    return false;
  }
  // A mode that could not be set is only logged; the file is already in place.
  if (!permissionsSet)
    LogConfigXml(kivo::WARN, "Could not write set default permissions to file %s", path);
  return true;
}
