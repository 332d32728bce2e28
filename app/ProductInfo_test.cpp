/*
 * Exercises ProductInfo, a record of launch settings kept as text values under string keys. The
 * tests cover filling it from JSON or XML, reading it through typed getters and flag checks,
 * deciding test switches, handing out a context GUID, deriving service end points per environment,
 * building content page URLs and writing a small configuration XML file. Most tests are tables of
 * cases that call a getter through a member-function pointer under SCOPED_TRACE. Each test builds
 * a TempRoot before any record, so facts files written with WriteFacts and the fixture's tmp
 * folder live under it. Values set with SetValue or SetRunFacts before a load are what a load may
 * keep or replace.
 */
#include "app/ProductInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/ComponentLog.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/ConsoleUser.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::WriteFile;

// Site bases the content and site URLs are expected to start with: production also serves QE, and
// stage has its own.
constexpr char kProductionSite[] = "https://www.quorvane.example";
constexpr char kStageSite[] = "https://www-stage.quorvane.example";

using TextGetter = std::string (ProductInfo::*)();
using FlagGetter = bool (ProductInfo::*)();

// Top-level JSON members are matched to keys without regard to case, but an exact spelling wins
// over another casing ("SAPCODE" X loses to "sapCode" Y). Scalars are stored as text (5.5 becomes
// "5.5", false becomes "false"). Objects, arrays, null and empty text leave the old value, and a
// member such as manifestUrl that the loader does not list is never copied.
TEST(ProductInfoJson, TopLevelMembersBecomeValues) {
  struct Case {
    const char* name;
    std::string json;
    TextGetter getter;
    std::string expected;
  };
  // Each case starts from "version" = "old".
  const Case cases[] = {
      {"exact name", R"({"sapCode": "ABCD"})", &ProductInfo::GetSapCode, "ABCD"},
      {"lower-case name", R"({"sapcode": "ABCD"})", &ProductInfo::GetSapCode, "ABCD"},
      {"upper-case name", R"({"SAPCODE": "ABCD"})", &ProductInfo::GetSapCode, "ABCD"},
      {"exact name wins", R"({"SAPCODE": "X", "sapCode": "Y"})", &ProductInfo::GetSapCode, "Y"},
      {"environment", R"({"Environment": "STG"})", &ProductInfo::GetEnvironment, "STG"},
      {"string version", R"({"version": "5.0.1"})", &ProductInfo::GetVersion, "5.0.1"},
      {"integer", R"({"version": 5})", &ProductInfo::GetVersion, "5"},
      {"negative integer", R"({"version": -3})", &ProductInfo::GetVersion, "-3"},
      {"real", R"({"version": 5.5})", &ProductInfo::GetVersion, "5.5"},
      {"boolean", R"({"version": false})", &ProductInfo::GetVersion, "false"},
      {"object not copied", R"({"version": {"a": 1}})", &ProductInfo::GetVersion, "old"},
      {"array not copied", R"({"version": [1]})", &ProductInfo::GetVersion, "old"},
      {"empty text not copied", R"({"version": ""})", &ProductInfo::GetVersion, "old"},
      {"null not copied", R"({"version": null})", &ProductInfo::GetVersion, "old"},
      {"absent member keeps value", R"({"sapCode": "X"})", &ProductInfo::GetVersion, "old"},
      {"package service URL", R"({"packageserviceurl": "https://p.example/x"})",
       &ProductInfo::GetPackageServiceUrl, "https://p.example/x"},
      {"unlisted member not copied", R"({"manifestUrl": "https://m.example"})",
       &ProductInfo::GetManifestUrl, ""},
  };
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInfo info;
    // Seeding "old" lets a case tell "member ignored" apart from "member copied as empty text".
    info.SetValue("version", "old");
    ASSERT_TRUE(info.LoadFromJson(c.json));
    // Calling through the member pointer lets one loop check a different getter for each case.
    EXPECT_EQ((info.*c.getter)(), c.expected);
  }
}

// ShowSurvey, ShowPII and ShowCarousel accept a JSON true or the exact text "true": "TRUE" and the
// number 1 give false. IconInProgressBar is true for any stored non-empty text, so 0 (stored as
// "0") and "False" both turn it on, while a missing member or false turns it off.
TEST(ProductInfoJson, FlagMembers) {
  struct Case {
    const char* name;
    std::string json;
    FlagGetter getter;
    bool expected;
  };
  const Case cases[] = {
      {"survey as JSON boolean", R"({"showSurvey": true})", &ProductInfo::ShowSurvey, true},
      {"survey as text", R"({"showsurvey": "true"})", &ProductInfo::ShowSurvey, true},
      {"survey in another case", R"({"showSurvey": "TRUE"})", &ProductInfo::ShowSurvey, false},
      {"survey absent", R"({})", &ProductInfo::ShowSurvey, false},
      {"PII", R"({"showPII": true})", &ProductInfo::ShowPII, true},
      {"PII false", R"({"showPII": false})", &ProductInfo::ShowPII, false},
      {"carousel", R"({"SHOWCAROUSEL": true})", &ProductInfo::ShowCarousel, true},
      {"carousel number", R"({"showCarousel": 1})", &ProductInfo::ShowCarousel, false},
      {"icon missing", R"({})", &ProductInfo::IconInProgressBar, false},
      {"icon false", R"({"iconInProgressBar": false})", &ProductInfo::IconInProgressBar, false},
      {"icon true", R"({"iconInProgressBar": true})", &ProductInfo::IconInProgressBar, true},
      {"icon zero", R"({"iconInProgressBar": 0})", &ProductInfo::IconInProgressBar, true},
      {"icon False", R"({"iconInProgressBar": "False"})", &ProductInfo::IconInProgressBar, true},
  };
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInfo info;
    ASSERT_TRUE(info.LoadFromJson(c.json));
    EXPECT_EQ((info.*c.getter)(), c.expected);
  }
}

// GetContextParams returns the contextParams member as styled JSON text with members sorted,
// three-space indents and " : " separators, but with every line break gone, including breaks that
// percent-decoding produces (%0A, %0d). Decoding turns %20 into a space and %2F or %2f into '/',
// keeps '+' as it is, and leaves broken escapes such as "%%", "%zz" and a trailing "%4" untouched.
// A missing or null member gives "null", and a string member comes back quoted after decoding
// ("x%41" gives "xA" in quotes).
TEST(ProductInfoJson, ContextParamsText) {
  struct Case {
    const char* name;
    std::string json;
    std::string expected;
  };
  const Case cases[] = {
      {"missing member", R"({})", "null"},
      {"null member", R"({"contextParams": null})", "null"},
      {"member name in another case", R"({"CONTEXTPARAMS": {"a": "b"}})", R"({   "a" : "b"})"},
      {"styled layout, members sorted",
       R"({"contextParams": {"z": 1, "a": {"b": true}, "c": [1, 2], "e": {}, "f": []}})",
       R"({   "a" : {      "b" : true   },   "c" : [ 1, 2 ],   "e" : {},   "f" : [],   "z" : 1})"},
      {"percent-decoded", R"({"contextParams": {"u": "a%20b%2Fc%2fd+e"}})",
       R"({   "u" : "a b/c/d+e"})"},
      {"malformed escapes kept", R"({"contextParams": {"u": "100%%zz%4"}})",
       R"({   "u" : "100%%zz%4"})"},
      {"decoded line ends removed", R"({"contextParams": {"u": "x%0Ay%0d%0Az"}})",
       R"({   "u" : "xyz"})"},
      {"text member", R"({"contextParams": "x%41"})", R"("xA")"},
  };
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInfo info;
    ASSERT_TRUE(info.LoadFromJson(c.json));
    EXPECT_EQ(info.GetContextParams(), c.expected);
  }
}

// Members inside contextParams are copied as keys too and win over top-level members (sapCode
// becomes INNER, not TOP). Numbers and booleans become text, objects and arrays are skipped, empty
// text keeps the earlier "kept", "A|B" is kept whole, and OPUS_URL matches opus_url without regard
// to case and is percent-decoded into a plain URL.
TEST(ProductInfoJson, ContextParamsMembersBecomeValues) {
  TempRoot root;
  ProductInfo info;
  info.SetValue("userGuid", "kept");
  ASSERT_TRUE(info.LoadFromJson(R"({"sapCode": "TOP", "contextParams": {
      "visitor_guid": "v1", "mid": 5, "aid": true, "browser": {"x": 1}, "component": [1],
      "userGuid": "", "sapCode": "INNER", "campaign_id": "A|B",
      "OPUS_URL": "https%3A%2F%2Fx.example%2Fp%3Fa%3D1"}})"));
  EXPECT_EQ(info.GetVisitorGuid(), "v1");
  EXPECT_EQ(info.GetMid(), "5");
  EXPECT_EQ(info.GetAid(), "true");
  EXPECT_EQ(info.GetBrowser(), "");
  EXPECT_EQ(info.GetComponent(), "");
  EXPECT_EQ(info.GetUserGuid(), "kept");
  EXPECT_EQ(info.GetSapCode(), "INNER");
  EXPECT_EQ(info.GetCampaignId(), "A|B");
  EXPECT_EQ(info.GetOpusUrl(), "https://x.example/p?a=1");
}

// opus_url is taken only from contextParams: lower-case hex escapes decode (%3a to ':', %7E to
// '~'), empty text keeps the old value, and a top-level opus_url is ignored.
TEST(ProductInfoJson, OpusUrl) {
  struct Case {
    const char* name;
    std::string json;
    std::string expected;
  };
  const Case cases[] = {
      {"decoded", R"({"contextParams": {"opus_url": "https%3a//o.example/%7Eq"}})",
       "https://o.example/~q"},
      {"plain", R"({"contextParams": {"opus_url": "https://o.example/"}})", "https://o.example/"},
      {"empty keeps old", R"({"contextParams": {"opus_url": ""}})", "old"},
      {"top level ignored", R"({"opus_url": "https://o.example/"})", "old"},
  };
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInfo info;
    info.SetValue("opus_url", "old");
    ASSERT_TRUE(info.LoadFromJson(c.json));
    EXPECT_EQ(info.GetOpusUrl(), c.expected);
  }
}

// productSize comes from architectures: the osx10-64 entry is preferred and osx10 is used only
// when osx10-64 is missing or null. A 64-bit entry of any other non-object kind stops the
// fallback, so "7" stays. Sizes may be text or numbers, names match in any case, "0x10" parses as
// 16, and zero, unparsable text or a missing size keep the old value. 4000000000 is above the
// 32-bit range, which the int64_t result holds.
TEST(ProductInfoJson, ProductSizeFromArchitectures) {
  struct Case {
    const char* name;
    std::string architectures;  // the "architectures" member's JSON
    int64_t expected;           // "productSize" starts as "7"
  };
  const Case cases[] = {
      {"64-bit", R"({"osx10-64": {"productSize": "123"}})", 123},
      {"32-bit only", R"({"osx10": {"productSize": "456"}})", 456},
      {"64-bit preferred", R"({"osx10": {"productSize": "1"}, "osx10-64": {"productSize": "2"}})",
       2},
      {"64-bit null", R"({"osx10-64": null, "osx10": {"productSize": "3"}})", 3},
      {"number", R"({"osx10-64": {"productSize": 4000000000}})", 4000000000},
      {"names in another case", R"({"OSX10-64": {"ProductSize": "9"}})", 9},
      {"hexadecimal", R"({"osx10-64": {"productSize": "0x10"}})", 16},
      {"zero keeps old", R"({"osx10-64": {"productSize": "0"}})", 7},
      {"not a number keeps old", R"({"osx10-64": {"productSize": "big"}})", 7},
      {"no size keeps old", R"({"osx10-64": {}})", 7},
      {"64-bit not null is not skipped", R"({"osx10-64": "x", "osx10": {"productSize": "3"}})", 7},
      {"not an object", R"("osx10-64")", 7},
  };
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInfo info;
    info.SetValue("productSize", "7");
    // Each case supplies only the value of "architectures", and the outer object is wrapped around
    // it here.
    ASSERT_TRUE(info.LoadFromJson(R"({"architectures": )" + c.architectures + "}"));
    EXPECT_EQ(info.GetProductSize(), c.expected);
  }
}

// Anything the JSON parser rejects, including empty text, trailing words and unquoted names, makes
// LoadFromJson return false and leaves every key, contextParams included, as it was.
TEST(ProductInfoJson, NotJsonChangesNothing) {
  const char* const texts[] = {
      "", "{", "not json", R"({"sapCode": "X"} trailing)", R"({"sapCode": })", R"({sapCode: "X"})"};
  TempRoot root;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ProductInfo info;
    info.SetValue("sapCode", "OLD");
    info.SetValue("contextParams", "before");
    EXPECT_FALSE(info.LoadFromJson(text));
    EXPECT_EQ(info.GetSapCode(), "OLD");
    EXPECT_EQ(info.GetContextParams(), "before");
  }
}

// Valid JSON that is not an object still counts as a successful load: no member is copied, yet
// contextParams is rewritten to "null", as it is after every successful parse.
TEST(ProductInfoJson, JsonThatIsNotAnObjectLoadsNothingButContextParams) {
  TempRoot root;
  ProductInfo info;
  info.SetValue("sapCode", "OLD");
  EXPECT_TRUE(info.LoadFromJson("[1, 2]"));
  EXPECT_EQ(info.GetSapCode(), "OLD");
  EXPECT_EQ(info.GetContextParams(), "null");
}

// A successful XML load replaces the whole map, whatever the root element is called: keys missing
// from the document read back as empty, so version goes from "old" to "" and sapCode from KEEP to
// "". Text of nested elements is joined ("A", "B", "C" give "ABC"). Malformed, empty or non-XML
// input returns false and keeps the map as it was.
TEST(ProductInfoXml, LoadReplacesTheWholeMap) {
  struct Case {
    const char* name;
    std::string xml;
    bool loads;
    std::string sapCode;
    std::string version;  // "old" before the load
  };
  const Case cases[] = {
      {"replaces", "<config><sapCode>ABCD</sapCode><productName>P</productName></config>", true,
       "ABCD", ""},
      {"any root name", "<?xml version=\"1.0\"?><x><version>2</version></x>", true, "", "2"},
      {"empty root", "<config/>", true, "", ""},
      {"nested text", "<c><sapCode>A<b>B</b>C</sapCode></c>", true, "ABC", ""},
      {"malformed", "<config><sapCode>ABCD</sapCode>", false, "KEEP", "old"},
      {"empty text", "", false, "KEEP", "old"},
      {"not XML", "sapCode=ABCD", false, "KEEP", "old"},
  };
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInfo info;
    info.SetValue("sapCode", "KEEP");
    info.SetValue("version", "old");
    EXPECT_EQ(info.LoadFromXmlString(c.xml), c.loads);
    EXPECT_EQ(info.GetSapCode(), c.sapCode);
    EXPECT_EQ(info.GetVersion(), c.version);
  }
}

// Each XML element name is the key its getter reads. Names are used exactly as spelled, so
// vdm_uuid feeds GetAudienceUuid and context_params is a separate key from contextParams.
TEST(ProductInfoXml, EveryKeyIsReadByItsGetter) {
  struct Case {
    const char* key;
    TextGetter getter;
  };
  const Case cases[] = {
      {"sapCode", &ProductInfo::GetSapCode},
      {"version", &ProductInfo::GetVersion},
      {"environment", &ProductInfo::GetEnvironment},
      {"contextParams", &ProductInfo::GetContextParams},
      {"opus_url", &ProductInfo::GetOpusUrl},
      {"campaign_id", &ProductInfo::GetCampaignId},
      {"variation_id", &ProductInfo::GetVariationId},
      {"manifestUrl", &ProductInfo::GetManifestUrl},
      {"productName", &ProductInfo::GetProductName},
      {"productNameForAnalytics", &ProductInfo::GetProductNameForAnalytics},
      {"locale", &ProductInfo::GetLocale},
      {"contextID", &ProductInfo::GetContextId},
      {"actionList", &ProductInfo::GetActionList},
      {"component", &ProductInfo::GetComponent},
      {"visitor_guid", &ProductInfo::GetVisitorGuid},
      {"userGuid", &ProductInfo::GetUserGuid},
      {"mid", &ProductInfo::GetMid},
      {"aid", &ProductInfo::GetAid},
      {"ZentrixVersion", &ProductInfo::GetZentrixVersion},
      {"vdm_uuid", &ProductInfo::GetAudienceUuid},
      {"secondarySapCode", &ProductInfo::GetSecondarySapCode},
      {"opus_cohort", &ProductInfo::GetOpusCohort},
      {"browser", &ProductInfo::GetBrowser},
      {"context_params", &ProductInfo::GetContextParamsLower},
  };
  TempRoot root;
  std::string xml = "<config>";
  // Each element's text is "v-" plus its own name, so a getter reading the wrong key shows up as a
  // mismatch.
  for (const Case& c : cases) xml += std::string("<") + c.key + ">v-" + c.key + "</" + c.key + ">";
  ProductInfo info;
  ASSERT_TRUE(info.LoadFromXmlString(xml + "<productSize>42</productSize></config>"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ((info.*c.getter)(), std::string("v-") + c.key);
  }
  EXPECT_EQ(info.GetProductSize(), 42);

  // A record that was never loaded answers every getter with empty text and a size of 0 instead of
  // failing.
  ProductInfo empty;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ((empty.*c.getter)(), "");
  }
  EXPECT_EQ(empty.GetProductSize(), 0);
}

// Flag checks on values set directly: stage means exactly "STG" or "STAGE", the hub-app check is
// true only for the exact codes KQVC or KUVR, PII and carousel need exactly "true", and the
// progress-bar icon is on for any non-empty text.
TEST(ProductInfoFlags, EnvironmentAndProductCodeTests) {
  struct Case {
    const char* name;
    std::string key;
    std::string value;
    FlagGetter getter;
    bool expected;
  };
  const Case cases[] = {
      {"STG is stage", "environment", "STG", &ProductInfo::IsStageEnvironment, true},
      {"STAGE is stage", "environment", "STAGE", &ProductInfo::IsStageEnvironment, true},
      {"stg is not", "environment", "stg", &ProductInfo::IsStageEnvironment, false},
      {"QE is not", "environment", "QE", &ProductInfo::IsStageEnvironment, false},
      {"missing is not", "other", "", &ProductInfo::IsStageEnvironment, false},
      {"desktop app", "sapCode", "KQVC", &ProductInfo::IsHubAppSapCode, true},
      {"setup utility", "sapCode", "KUVR", &ProductInfo::IsHubAppSapCode, true},
      {"lower case", "sapCode", "kqvc", &ProductInfo::IsHubAppSapCode, false},
      {"sibling product", "sapCode", "QLMT", &ProductInfo::IsHubAppSapCode, false},
      {"PII exactly true", "showPII", "true", &ProductInfo::ShowPII, true},
      {"PII yes", "showPII", "yes", &ProductInfo::ShowPII, false},
      {"carousel exactly true", "showCarousel", "true", &ProductInfo::ShowCarousel, true},
      {"carousel True", "showCarousel", "True", &ProductInfo::ShowCarousel, false},
      {"icon empty", "iconInProgressBar", "", &ProductInfo::IconInProgressBar, false},
      {"icon any text", "iconInProgressBar", "no", &ProductInfo::IconInProgressBar, true},
  };
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInfo info;
    // The "missing" case sets an unrelated key, so environment stays absent.
    info.SetValue(c.key, c.value);
    EXPECT_EQ((info.*c.getter)(), c.expected);
  }
}

// SetEnvironment overwrites a value that came from JSON, and IsStageEnvironment follows the new
// value.
TEST(ProductInfoFlags, SetEnvironmentReplacesTheLaunchValue) {
  TempRoot root;
  ProductInfo info;
  ASSERT_TRUE(info.LoadFromJson(R"({"environment": "PROD"})"));
  info.SetEnvironment("STAGE");
  EXPECT_EQ(info.GetEnvironment(), "STAGE");
  EXPECT_TRUE(info.IsStageEnvironment());
}

// IsTestSwitchOn is true when the run's test value carries the item ("abc,gswb8" does, "gswb" does
// not, and case matters). It is also true when a campaign_id entry carrying the item lines up,
// position for position after splitting both lists on '|', with a variation_id of exactly "test".
// Both lists are lower-cased, so a camel-case item never matches a campaign. When requireEnUS is
// set, the run locale must be exactly "en_US" for either route.
TEST(ProductInfoTestSwitches, IsTestSwitchOn) {
  struct Case {
    const char* name;
    std::string runLocale;
    std::optional<std::string> test;
    std::string contextParams;  // the "contextParams" object's JSON
    std::string item;
    bool requireEnUS;
    bool expected;
  };
  const Case cases[] = {
      {"nothing set", "en_US", std::nullopt, "{}", "gswb8", false, false},
      {"test value holds the item", "fr_FR", "abc,gswb8", "{}", "gswb8", false, true},
      {"en_US required and given", "en_US", "gswb8", "{}", "gswb8", true, true},
      {"en_US required, other locale", "en_GB", "gswb8", "{}", "gswb8", true, false},
      {"en_US required, locale in another case", "en_us", "gswb8", "{}", "gswb8", true, false},
      {"test value without the item", "en_US", "gswb", "{}", "gswb8", false, false},
      {"empty test value", "en_US", "", "{}", "gswb8", false, false},
      {"item case matters", "en_US", "GSWB8", "{}", "gswb8", false, false},
      {"campaign with test variation", "en_US", std::nullopt,
       R"({"campaign_id": "foo_gswb8|bar", "variation_id": "test|control"})", "gswb8", false, true},
      {"campaign with control variation", "en_US", std::nullopt,
       R"({"campaign_id": "foo|bar_gswb8", "variation_id": "test|control"})", "gswb8", false,
       false},
      {"ids lower-cased", "en_US", std::nullopt,
       R"({"campaign_id": "FOO_GSWB8", "variation_id": "TEST"})", "gswb8", false, true},
      {"camel-case item never matches a campaign", "en_US", std::nullopt,
       R"({"campaign_id": "showsurvey", "variation_id": "test"})", "showSurvey", false, false},
      {"campaign past the variations", "en_US", std::nullopt,
       R"({"campaign_id": "a|gswb8", "variation_id": "test"})", "gswb8", false, false},
      {"variation must be exactly test", "en_US", std::nullopt,
       R"({"campaign_id": "gswb8", "variation_id": "tests"})", "gswb8", false, false},
      {"campaign also needs en_US when asked", "de_DE", std::nullopt,
       R"({"campaign_id": "gswb8", "variation_id": "test"})", "gswb8", true, false},
  };
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInfo info;
    // Run facts are set before the load so the campaign lists read at load time sit beside the
    // locale and test value.
    info.SetRunFacts(c.runLocale, c.test);
    ASSERT_TRUE(info.LoadFromJson(R"({"contextParams": )" + c.contextParams + "}"));
    EXPECT_EQ(info.IsTestSwitchOn(c.item, c.requireEnUS), c.expected);
  }
}

// Campaign and variation lists are read from the map when LoadFromJson runs, not when values
// arrive. After the XML load alone the switch is off, and after loading "{}" the XML's values are
// used, with "Test" lower-cased to "test".
TEST(ProductInfoTestSwitches, CampaignIdsComeFromAnyKeySourceAtTheJsonLoad) {
  TempRoot root;
  ProductInfo info;
  ASSERT_TRUE(info.LoadFromXmlString(
      "<c><campaign_id>x_gswb8</campaign_id><variation_id>Test</variation_id></c>"));
  EXPECT_FALSE(info.IsTestSwitchOn("gswb8", false));
  ASSERT_TRUE(info.LoadFromJson("{}"));
  EXPECT_TRUE(info.IsTestSwitchOn("gswb8", false));
}

// The test switch named showSurvey turns ShowSurvey on even though the stored value is "false" and
// the run locale is not en_US.
TEST(ProductInfoTestSwitches, SurveyShownByTestSwitchWithoutLocale) {
  TempRoot root;
  ProductInfo info;
  info.SetValue("showSurvey", "false");
  EXPECT_FALSE(info.ShowSurvey());
  info.SetRunFacts("ja_JP", std::string("showSurvey"));
  EXPECT_TRUE(info.ShowSurvey());
}

// The first GetContextGuid call creates a 36-character GUID of upper-case hex digits and hyphens
// and reports generated "true". Later calls return the same GUID.
TEST(ProductInfoContextGuid, GeneratedOnceAndKept) {
  TempRoot root;
  ProductInfo info;
  std::string generated;
  const std::string guid = info.GetContextGuid(generated);
  EXPECT_EQ(generated, "true");
  ASSERT_EQ(guid.size(), 36u);
  EXPECT_EQ(guid.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
  EXPECT_EQ(info.GetContextGuid(generated), guid);
  EXPECT_EQ(generated, "true");

  // A value handed over as not generated keeps the flag this run set.
  info.SetContextGuid("other", "false");
  EXPECT_EQ(info.GetContextGuid(generated), "other");
  EXPECT_EQ(generated, "true");
}

// The gateway's worker, the workflow and page messages use one record at
// once: the first to ask makes the context GUID and every thread gets that
// one, and reads (which add missing keys) run beside writes.
TEST(ProductInfoThreads, ConcurrentReadersAndWritersShareOneRecord) {
  TempRoot root;
  ProductInfo info;
  ASSERT_TRUE(info.LoadFromXmlString("<c><sapCode>KQVC</sapCode></c>"));
  info.SetRunFacts("en_US", std::string("gswb8"));
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::string> guids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string generated;
      // Every thread asks for the GUID before its rounds, so the first requests race with each
      // other.
      guids[static_cast<size_t>(t)] = info.GetContextGuid(generated);
      for (int i = 0; i < kRounds; ++i) {
        const std::string key = "key" + std::to_string(t) + "_" + std::to_string(i);
        info.SetValue(key, "v");
        info.SetEnvironment(i % 2 == 0 ? "STAGE" : "QE");
        (void)info.GetMid();  // missing: added
        (void)info.IsTestSwitchOn("gswb8", true);
        (void)info.GetPackageServiceUrl();
        (void)info.GetContentUrl("Page", "de_DE");
        if (t == 0) {
          EXPECT_TRUE(info.LoadFromJson(R"({"contextParams": {"opus_url": "u"}})"));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& guid : guids) EXPECT_EQ(guid, guids.front());
  std::string generated;
  EXPECT_EQ(info.GetContextGuid(generated), guids.front());
  EXPECT_EQ(generated, "true");
  EXPECT_EQ(info.GetSapCode(), "KQVC");
  EXPECT_EQ(info.GetOpusUrl(), "u");
}

// A handed-over GUID is returned as given, and its generated flag reads "true" only for the exact
// text "true": "TRUE" and empty text give "false".
TEST(ProductInfoContextGuid, HandedOverValues) {
  struct Case {
    const char* name;
    std::string generatedText;
    std::string expected;
  };
  const Case cases[] = {
      {"generated", "true", "true"},
      {"not generated", "false", "false"},
      {"another case is not true", "TRUE", "false"},
      {"empty", "", "false"},
  };
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInfo info;
    info.SetContextGuid("abc-def", c.generatedText);
    std::string generated;
    EXPECT_EQ(info.GetContextGuid(generated), "abc-def");
    EXPECT_EQ(generated, c.expected);
  }
}

// A context_guid that came from configuration is returned as it is, with generated "false".
TEST(ProductInfoContextGuid, FromConfigurationIsNotGenerated) {
  TempRoot root;
  ProductInfo info;
  ASSERT_TRUE(info.LoadFromXmlString("<c><context_guid>G1</context_guid></c>"));
  std::string generated;
  EXPECT_EQ(info.GetContextGuid(generated), "G1");
  EXPECT_EQ(generated, "false");
}

// Hosts expected for one environment, from which ExpectEndPoints derives each service URL.
struct EndPoints {
  std::string dez, dezCdn, notification, personalization, staticCdn, site, audience;
};

// Feature, context and the non-CDN product list add the same prefix path to the plain host, while
// the package service and the CDN product list use the CDN host without it. SMS and
// personalization paths go on their own hosts, and the static CDN, site and audience URLs are the
// bare hosts.
void ExpectEndPoints(ProductInfo& info, const EndPoints& hosts) {
  const std::string products =
      "/core/v4/products/all?channel=qvm&channel=sti&channel=services&channel=mobileApps";
  EXPECT_EQ(info.GetDezBaseUrl(false), hosts.dez);
  EXPECT_EQ(info.GetDezBaseUrl(true), hosts.dezCdn);
  EXPECT_EQ(info.GetPackageServiceUrl(), hosts.dezCdn + "/core/v1/applications");
  EXPECT_EQ(info.GetFeatureServiceUrl(), hosts.dez + "/oravo-dez-external/core/v3/features");
  EXPECT_EQ(info.GetProductServiceUrl(false), hosts.dez + "/oravo-dez-external" + products);
  EXPECT_EQ(info.GetProductServiceUrl(true), hosts.dezCdn + products);
  EXPECT_EQ(info.GetContextServiceUrl(), hosts.dez + "/oravo-dez-external/core/v2/context");
  EXPECT_EQ(info.GetSmsServiceUrl(), hosts.notification + "/ans/v1/sms");
  EXPECT_EQ(info.GetPersonalizationUrl(), hosts.personalization + "/v1/fetchcontent");
  EXPECT_EQ(info.GetDezStaticCdnUrl(), hosts.staticCdn);
  EXPECT_EQ(info.GetSiteBaseUrl(), hosts.site);
  EXPECT_EQ(info.GetAudienceSyncUrl(), hosts.audience);
}

const EndPoints kStageHosts = {
    "https://dez-stage.prerelease.quorvane.example", "https://cdn-stage.dez.quorvane.example",
    "https://notify-stage.quorvane.example",         "https://personal-stage.quorvane.example",
    "https://static-stage.quorvane.example",         kStageSite,
    "https://audience-stage.quorvane.example"};
// QE has its own hosts for the main service, its CDN and the static CDN, and uses the production
// hosts for notification, personalization, site and audience.
const EndPoints kQEHosts = {"https://dez-qe.prerelease.quorvane.example",
                            "https://cdn-qe.dez.quorvane.example",
                            "https://notify.quorvane.example",
                            "https://personal.quorvane.example",
                            "https://static-qe.quorvane.example",
                            kProductionSite,
                            "https://audience.quorvane.example"};
const EndPoints kProductionHosts = {
    "https://dez.quorvane.example",     "https://cdn.dez.quorvane.example",
    "https://notify.quorvane.example",  "https://personal.quorvane.example",
    "https://static.quorvane.example",  kProductionSite,
    "https://audience.quorvane.example"};

// Environment names match only in exact case: "qe" and "Stage" fall back to production, as do a
// missing or empty environment.
TEST(ProductInfoEndPoints, PerEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> environment;
    EndPoints hosts;
  };
  const Case cases[] = {
      {"STG", "STG", kStageHosts},
      {"STAGE", "STAGE", kStageHosts},
      {"QE", "QE", kQEHosts},
      {"qe is production", "qe", kProductionHosts},
      {"PROD", "PROD", kProductionHosts},
      {"missing", std::nullopt, kProductionHosts},
      {"empty", "", kProductionHosts},
      {"Stage is production", "Stage", kProductionHosts},
  };
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInfo info;
    // A nullopt case leaves environment unset instead of setting it empty.
    if (c.environment) info.SetEnvironment(*c.environment);
    ExpectEndPoints(info, c.hosts);
  }
}

// Configured package, feature and product URLs replace the derived ones in every environment, and
// one product URL serves both the CDN and the non-CDN request. A configured contextServiceUrl is
// not used: the derived context URL is still returned.
TEST(ProductInfoEndPoints, ConfiguredServiceUrlsWin) {
  const char* const environments[] = {"STG", "QE", "PROD"};
  TempRoot root;
  for (const char* environment : environments) {
    SCOPED_TRACE(environment);
    ProductInfo info;
    info.SetEnvironment(environment);
    info.SetValue("packageServiceUrl", "https://pkg.example/a");
    info.SetValue("featureServiceUrl", "https://feature.example/b");
    info.SetValue("productServiceUrl", "https://product.example/c");
    info.SetValue("contextServiceUrl", "https://context.example/d");
    EXPECT_EQ(info.GetPackageServiceUrl(), "https://pkg.example/a");
    EXPECT_EQ(info.GetFeatureServiceUrl(), "https://feature.example/b");
    EXPECT_EQ(info.GetProductServiceUrl(false), "https://product.example/c");
    EXPECT_EQ(info.GetProductServiceUrl(true), "https://product.example/c");
    EXPECT_NE(info.GetContextServiceUrl(), "https://context.example/d");
  }
}

// An element that is present but empty counts as configured, so these getters return "" instead of
// a derived URL.
TEST(ProductInfoEndPoints, EmptyConfiguredUrlIsStillConfigured) {
  TempRoot root;
  ProductInfo info;
  ASSERT_TRUE(info.LoadFromXmlString(
      "<c><packageServiceUrl/><featureServiceUrl></featureServiceUrl><productServiceUrl/></c>"));
  EXPECT_EQ(info.GetPackageServiceUrl(), "");
  EXPECT_EQ(info.GetFeatureServiceUrl(), "");
  EXPECT_EQ(info.GetProductServiceUrl(true), "");
}

// A facts file under the temp root supplies a host for each service and environment. QE has no
// notification, personalization, site or audience entries and takes the production ones. The
// site.production value ends in '/', while the expected site has no trailing slash, so one
// trailing slash is dropped.
TEST(ProductInfoEndPoints, FactsFileOverridesEveryHost) {
  TempRoot root;
  testing_support::WriteFacts(root, R"({"services": {
      "dez.stage": "https://127.0.0.1:1001", "dez.qe": "https://127.0.0.1:1002",
      "dez.production": "https://127.0.0.1:1003", "dezCdn.stage": "https://127.0.0.1:1004",
      "dezCdn.qe": "https://127.0.0.1:1005", "dezCdn.production": "https://127.0.0.1:1006",
      "notification.stage": "https://127.0.0.1:1007",
      "notification.production": "https://127.0.0.1:1008",
      "personalization.stage": "https://127.0.0.1:1009",
      "personalization.production": "https://127.0.0.1:1010",
      "staticCdn.stage": "https://127.0.0.1:1011", "staticCdn.qe": "https://127.0.0.1:1012",
      "staticCdn.production": "https://127.0.0.1:1013", "site.stage": "https://127.0.0.1:1014",
      "site.production": "https://127.0.0.1:1015/", "audience.stage": "https://127.0.0.1:1016",
      "audience.production": "https://127.0.0.1:1017"}})");
  struct Case {
    const char* environment;
    EndPoints hosts;
  };
  const Case cases[] = {
      {"STG",
       {"https://127.0.0.1:1001", "https://127.0.0.1:1004", "https://127.0.0.1:1007",
        "https://127.0.0.1:1009", "https://127.0.0.1:1011", "https://127.0.0.1:1014",
        "https://127.0.0.1:1016"}},
      {"QE",
       {"https://127.0.0.1:1002", "https://127.0.0.1:1005", "https://127.0.0.1:1008",
        "https://127.0.0.1:1010", "https://127.0.0.1:1012", "https://127.0.0.1:1015",
        "https://127.0.0.1:1017"}},
      {"PROD",
       {"https://127.0.0.1:1003", "https://127.0.0.1:1006", "https://127.0.0.1:1008",
        "https://127.0.0.1:1010", "https://127.0.0.1:1013", "https://127.0.0.1:1015",
        "https://127.0.0.1:1017"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    ProductInfo info;
    info.SetEnvironment(c.environment);
    ExpectEndPoints(info, c.hosts);
  }
}

// Content URLs are the site, a region segment from the locale, "/diz/", the page name lower-cased
// and ".html?diz=true". For example en_US adds no segment, de_DE adds "/de", fr_CA adds "/ca_fr",
// en_CA "/ca", pt_BR "/pt", en_GB "/gb" and ja_jp "/jp". A locale that is short or empty adds no
// segment.
TEST(ProductInfoContentUrl, RegionFromTheLocale) {
  struct Case {
    const char* name;
    std::string environment;
    std::string page;
    std::string locale;
    std::string expected;
  };
  const std::string prod = kProductionSite;
  const Case cases[] = {
      {"United States", "PROD", "Welcome", "en_US", prod + "/diz/welcome.html?diz=true"},
      {"Germany", "PROD", "Welcome", "de_DE", prod + "/de/diz/welcome.html?diz=true"},
      {"Canadian French", "PROD", "Welcome", "fr_CA", prod + "/ca_fr/diz/welcome.html?diz=true"},
      {"Canadian English", "PROD", "Welcome", "en_CA", prod + "/ca/diz/welcome.html?diz=true"},
      {"Brazil", "PROD", "Welcome", "pt_BR", prod + "/pt/diz/welcome.html?diz=true"},
      {"France", "PROD", "Welcome", "fr_FR", prod + "/fr/diz/welcome.html?diz=true"},
      {"United Kingdom", "PROD", "Welcome", "en_GB", prod + "/gb/diz/welcome.html?diz=true"},
      {"country in lower case", "PROD", "Welcome", "ja_jp", prod + "/jp/diz/welcome.html?diz=true"},
      {"page lower-cased", "PROD", "MainScreen", "en_US", prod + "/diz/mainscreen.html?diz=true"},
      {"stage site", "STAGE", "Welcome", "de_DE",
       std::string(kStageSite) + "/de/diz/welcome.html?diz=true"},
      {"short locale", "PROD", "Welcome", "en", prod + "/diz/welcome.html?diz=true"},
      {"empty locale", "PROD", "Welcome", "", prod + "/diz/welcome.html?diz=true"},
  };
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInfo info;
    info.SetEnvironment(c.environment);
    EXPECT_EQ(info.GetContentUrl(c.page, c.locale), c.expected);
  }
}

// A configured contentUrl is returned as it is for any page and locale, even when it is set to
// empty text.
TEST(ProductInfoContentUrl, ConfiguredUrlWins) {
  TempRoot root;
  ProductInfo info;
  ASSERT_TRUE(info.LoadFromJson(R"({"contentUrl": "https://content.example/x"})"));
  EXPECT_EQ(info.GetContentUrl("Welcome", "de_DE"), "https://content.example/x");
  info.SetValue("contentUrl", "");
  EXPECT_EQ(info.GetContentUrl("Welcome", "de_DE"), "");
}

// With no environment set, the facts file's production site is the base of the content URL.
TEST(ProductInfoContentUrl, FactsFileSite) {
  TempRoot root;
  testing_support::WriteFacts(root,
                              R"({"services": {"site.production": "https://127.0.0.1:8443"}})");
  ProductInfo info;
  EXPECT_EQ(info.GetContentUrl("Welcome", "de_DE"),
            "https://127.0.0.1:8443/de/diz/welcome.html?diz=true");
}

// The fixture writes into a tmp folder under the temp root. FolderEntries lists what is left in
// it, so a test can check that no temporary file stays behind.
class ProductInfoConfigXml : public ::testing::Test {
 protected:
  std::string Path() const { return root_.Under("tmp/productInfo.xml"); }
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_.Under("tmp")))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // Every line of these writers goes to the run's sub-domain.
  void TearDown() override {
    // Each log line captured during a test must carry the sub-domain RARU, whatever the test did.
    for (const auto& line : log_.lines()) EXPECT_EQ(line.subDomain, "RARU");
  }

  TempRoot root_;
  ComponentLogCapture log_;
};

// The written document has an XML declaration, a product_info root, SAPCode, an optional
// actionList with '&' escaped as "&amp;", and locale. For the hub-app codes KQVC and KUVR the
// secondary code is written as SAPCode. Four writes to one path leave a single file and log
// nothing.
TEST_F(ProductInfoConfigXml, WritesTheDocument) {
  struct Case {
    const char* name;
    std::string sapCode;
    bool withActionList;
    std::string expected;
  };
  const Case cases[] = {
      {"product with action list", "QLMT", true,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<product_info>\n  <SAPCode>QLMT</SAPCode>\n"
       "  <actionList>install&amp;launch</actionList>\n  <locale>de_DE</locale>\n"
       "</product_info>\n"},
      {"product without action list", "QLMT", false,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<product_info>\n  <SAPCode>QLMT</SAPCode>\n"
       "  <locale>de_DE</locale>\n</product_info>\n"},
      {"desktop app takes the secondary code", "KQVC", false,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<product_info>\n  <SAPCode>SECOND</SAPCode>\n"
       "  <locale>de_DE</locale>\n</product_info>\n"},
      {"setup utility takes the secondary code", "KUVR", false,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<product_info>\n  <SAPCode>SECOND</SAPCode>\n"
       "  <locale>de_DE</locale>\n</product_info>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInfo info;
    info.SetValue("sapCode", c.sapCode);
    info.SetValue("secondarySapCode", "SECOND");
    info.SetValue("actionList", "install&launch");
    info.SetValue("locale", "de_DE");
    ASSERT_TRUE(info.WriteConfigXml(Path(), c.withActionList));
    EXPECT_EQ(ReadFile(Path()), c.expected);
  }
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"productInfo.xml"});
  EXPECT_TRUE(log_.lines().empty());
}

// The file lies in the shared /tmp: every user may read it, only its owner
// write it.
TEST_F(ProductInfoConfigXml, FileIsReadableByAllAndWritableByTheConsoleUserOnly) {
  ProductInfo info;
  info.SetValue("sapCode", "QLMT");
  ASSERT_TRUE(info.WriteConfigXml(Path(), false));
  struct stat status {};
  ASSERT_EQ(lstat(Path().c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  // Permission bits must be exactly 0644, with no set-id or sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  // Ownership is checked only when a console user can be found.
  if (KIVOUtils::ConsoleUser::Get(name, uid, gid)) {
    EXPECT_EQ(status.st_uid, uid);
    EXPECT_EQ(status.st_gid, gid);
  }
}

// A hub-app code with no secondary code makes the write fail before any file appears, and nothing
// is logged.
TEST_F(ProductInfoConfigXml, DesktopAppWithoutSecondaryCodeWritesNothing) {
  ProductInfo info;
  info.SetValue("sapCode", "KQVC");
  EXPECT_FALSE(info.WriteConfigXml(Path(), true));
  EXPECT_TRUE(FolderEntries().empty());
  EXPECT_TRUE(log_.lines().empty());
}

// A symbolic link at the path is replaced by a regular file holding the document. lstat inspects
// the path itself instead of the link's target. The linked file keeps its content, and a dangling
// link's target is not created.
TEST_F(ProductInfoConfigXml, PlantedLinkIsReplacedNotFollowed) {
  struct Case {
    const char* name;
    bool dangling;
  };
  const Case cases[] = {{"link to a file", false}, {"dangling link", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = root_.Under(c.dangling ? "missing-target" : "victim");
    if (!c.dangling) WriteFile(target, "precious");
    std::filesystem::remove(Path());
    std::filesystem::create_symlink(target, Path());
    ProductInfo info;
    info.SetValue("sapCode", "QLMT");
    ASSERT_TRUE(info.WriteConfigXml(Path(), false));
    struct stat status {};
    ASSERT_EQ(lstat(Path().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_NE(ReadFile(Path()).find("<SAPCode>QLMT</SAPCode>"), std::string::npos);
    if (c.dangling)
      EXPECT_FALSE(std::filesystem::exists(target));
    else
      EXPECT_EQ(ReadFile(target), "precious");
  }
}

// With a hard link at the path, the other name keeps "precious", so the write swaps in a new file
// instead of writing into the shared one.
TEST_F(ProductInfoConfigXml, PlantedHardLinkIsReplacedNotWrittenThrough) {
  const std::string victim = root_.Under("victim");
  WriteFile(victim, "precious");
  ASSERT_EQ(link(victim.c_str(), Path().c_str()), 0);
  ProductInfo info;
  info.SetValue("sapCode", "QLMT");
  ASSERT_TRUE(info.WriteConfigXml(Path(), false));
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_NE(ReadFile(Path()).find("<SAPCode>QLMT</SAPCode>"), std::string::npos);
}

// A missing folder, a path that is a folder, and a locale holding a control character that XML
// cannot carry each make the write return false and log one line. That line has the level 40, the
// component ConfigXml, the run's sub-domain and the quoted path. No temporary file is left in tmp
// after any of them.
TEST_F(ProductInfoConfigXml, FailuresAreLogged) {
  struct Case {
    const char* name;
    std::string path;
    std::string locale;
  };
  const Case cases[] = {
      {"missing folder", root_.Under("no/such/folder/productInfo.xml"), "en_US"},
      {"path is a folder", root_.Under("tmp"), "en_US"},
      {"value XML cannot hold", Path(), std::string("en\x01US")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    ProductInfo info;
    info.SetValue("sapCode", "QLMT");
    info.SetValue("locale", c.locale);
    EXPECT_FALSE(info.WriteConfigXml(c.path, false));
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0].level, 40);
    EXPECT_EQ(log_.lines()[0].component, "ConfigXml");
    EXPECT_EQ(log_.lines()[0].subDomain, "RARU");
    EXPECT_EQ(log_.lines()[0].message, "Could not write xml at path=\"" + c.path + "\"");
  }
  EXPECT_TRUE(FolderEntries().empty());
}

// With the log hook set to null, a failed write still just returns false.
TEST_F(ProductInfoConfigXml, NoLogHookIsFine) {
  g_logMessageFn.store(nullptr);
  ProductInfo info;
  info.SetValue("sapCode", "QLMT");
  EXPECT_FALSE(info.WriteConfigXml(root_.Under("no/folder/productInfo.xml"), false));
}

}  // namespace
