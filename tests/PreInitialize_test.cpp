// Pre-initialisation through the context probe: a program that runs the
// application context's pre-initialisation from a bundle of its own and
// prints what it found.
#include <gtest/gtest.h>
#include <json/value.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "foundation/utils/JsonUtils.h"
#include "tests/InstallerRoot.h"

namespace {

using startup_testing::InstallerRoot;
using startup_testing::ReadFile;
using startup_testing::RunResult;
using startup_testing::WriteFile;
namespace fs = std::filesystem;

// The desktop app's own configuration: every case that expects the desktop app's install source,
// silent, setup-utility or VOR behaviour uses it, and it carries no version.
constexpr char kHubConfig[] =
    "<config><sapCode>KQVC</sapCode><environment>PROD</environment>"
    "<productName>Oravo Quorvane</productName></config>";
// A configuration for another product, used where the tests expect the desktop app's rules not to
// apply: source mode 0, "Fresh" install mode, and a VOR workflow flag of "false".
constexpr char kProductConfig[] =
    "<config><sapCode>ZOLM</sapCode><environment>PROD</environment><version>1.0</version>"
    "<productName>Zolm</productName></config>";

// What the probe printed.
struct Probe {
  // The probe's exit status and full output, as the installer root reports them.
  RunResult run;
  // The probe's last output line parsed as JSON; it stays null when parsing fails, so every
  // accessor below then reads as false or empty.
  Json::Value report;
  std::string printed;  // what came before the report line

  // A missing key reads as false, which is why the failing cases in the tables can simply expect
  // false.
  bool preInitialized() const { return report["preInitialize"].asBool(); }
  // Values are always compared as strings; an absent name gives "" rather than failing, which the
  // failing config cases depend on.
  std::string value(const char* name) const { return report["values"][name].asString(); }
  // Returns the raw JSON value so cases can compare bools, ints or strings; for example,
  // vorWorkflow is the string "true", not a bool.
  Json::Value flag(const char* name) const { return report["flags"][name]; }
};

// Splits the output into what the probe printed and its final JSON report line; runs for every
// case, including the failing ones.
Probe RunProbe(const InstallerRoot& root, const std::string& probe,
               const std::vector<std::string>& arguments) {
  Probe result;
  result.run = root.Run(probe, arguments);
  std::string& output = result.run.output;
  // Searches from the second-to-last character so the trailing newline is skipped. For "Starting
  // installer...\n{...}\n", start is 21, line is 22, and printed is "Starting installer...\n". For
  // a single line with no earlier newline, rfind gives npos.
  const size_t start = output.rfind('\n', output.size() > 1 ? output.size() - 2 : 0);
  // With no earlier newline, the whole output is the report and printed is empty; this is what the
  // non-silent cases expect.
  const size_t line = start == std::string::npos ? 0 : start + 1;
  result.printed = output.substr(0, line);
  // Uses EXPECT rather than ASSERT so the result still returns, with a null report, and each
  // case's own checks report which field differed.
  EXPECT_TRUE(KIVOUtils::JsonUtils::Parse(output.substr(line), result.report)) << output;
  return result;
}

// Places the probe in `folder` with `config` as its "config.xml" (none for
// null); answers its executable.
std::string PlaceProbe(const InstallerRoot& root, const std::string& folder, const char* config) {
  // PlaceBundle answers the executable inside Contents/MacOS, so two parent_path steps reach
  // Contents, where Resources/config.xml belongs.
  const std::string probe = root.PlaceBundle(QUORVANE_CONTEXT_PROBE, folder);
  if (config != nullptr)
    WriteFile((fs::path(probe).parent_path().parent_path() / "Resources/config.xml").string(),
              config);
  return probe;
}

// Precedence is config.xml, then JSON embedded in the disk image, then the command line; each
// level overrides only the keys it supplies.
TEST(PreInitialize, LaunchConfigurationComesFromConfigThenImageThenCommandLine) {
  struct Case {
    const char* name;
    const char* config;
    const char* launchJson;  // nullptr: the probe does not run from a disk image
    std::vector<std::string> arguments;
    bool preInitialized;
    const char* sapCode;
    const char* environment;
    const char* contextParams;
    // A null line is not checked for absence; the case only asserts nothing about the log.
    const char* line;  // the log line that explains the launch data; null: none at INFO
  };
  // contextParams reads "" when there is no usable image data, and "null" when image JSON parsed
  // but had no contextParams. A config that fails to parse, or is missing, leaves the context not
  // pre-initialised even though the probe still exits 0.
  const Case cases[] = {
      {"config only",
       kProductConfig,
       nullptr,
       {},
       true,
       "ZOLM",
       "PROD",
       "",
       "Embedded json data not found in the binary"},
      {"image data wins",
       kProductConfig,
       R"({"sapCode":"QLMT","environment":"STG","contextParams":{"a":"b"}})",
       {},
       true,
       "QLMT",
       "STG",
       "{   \"a\" : \"b\"}",
       nullptr},
      {"command line environment wins",
       kProductConfig,
       R"({"environment":"STG"})",
       {"--environment=QA1"},
       true,
       "ZOLM",
       "QA1",
       "null",
       nullptr},
      {"empty image data",
       kProductConfig,
       "",
       {},
       true,
       "ZOLM",
       "PROD",
       "",
       "Empty embedded data found in the binary"},
      {"bad image JSON",
       kProductConfig,
       R"({"sapCode":)",
       {},
       true,
       "ZOLM",
       "PROD",
       "",
       "Failed to initialize with embedded json data"},
      {"bad config XML",
       "<config><sapCode>ZOLM</sapCode>",
       nullptr,
       {},
       false,
       "",
       "",
       "",
       "Failed to initialize config xml"},
      {"no config", nullptr, nullptr, {}, false, "", "", "", "Failed to initialize config xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root per case, so one case's image, facts or log lines cannot satisfy the next case.
    InstallerRoot root;
    std::string probe = PlaceProbe(root, "source", c.config);
    if (c.launchJson != nullptr) {
      // From 541 and 542, the image lands at Installer.dmg under the root and mounts at
      // Volumes/Installer. The probe is then run from the mounted copy so the image path is what
      // it inspects.
      const std::string volume = root.AttachImage("source", "Installer", c.launchJson);
      ASSERT_FALSE(volume.empty());
      probe = volume + "/ContextProbe.app/Contents/MacOS/ContextProbe";
    }
    const Probe result = RunProbe(root, probe, c.arguments);
    EXPECT_EQ(result.run.exitStatus, 0);
    EXPECT_EQ(result.preInitialized(), c.preInitialized);
    // Values are only meaningful after a successful pre-initialisation, so the failing cases skip
    // them.
    if (c.preInitialized) {
      EXPECT_EQ(result.value("sapCode"), c.sapCode);
      EXPECT_EQ(result.value("environment"), c.environment);
      EXPECT_EQ(result.value("contextParams"), c.contextParams);
    }
    if (c.line != nullptr) {
      EXPECT_NE(root.FindLine(c.line), nullptr);
    }
    // The image paths are reported whenever the probe ran from the volume, even when the embedded
    // data was empty or bad.
    if (c.launchJson != nullptr) {
      EXPECT_EQ(result.flag("dmgImagePath").asString(), root.Under("Installer.dmg"));
      EXPECT_EQ(result.flag("dmgMountPoint").asString(), root.Under("Volumes/Installer"));
    }
  }
}

// In every damage case the sapCode falls back to config.xml's ZOLM, never the image's QLMT.
TEST(PreInitialize, DamagedOrMissingImageLeavesTheConfigAlone) {
  enum class Damage { kTruncated, kLyingTrailer, kDeleted };
  struct Case {
    const char* name;
    Damage damage;
    const char* line;
  };
  const Case cases[] = {
      {"truncated image", Damage::kTruncated, "Embedded json data not found in the binary"},
      {"trailer pointing past the end", Damage::kLyingTrailer,
       "Embedded json data not found in the binary"},
      {"image gone", Damage::kDeleted, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerRoot root;
    PlaceProbe(root, "source", kProductConfig);
    // Attaches intact first, so the volume stays mounted while the image file behind it is damaged
    // or removed.
    const std::string volume = root.AttachImage("source", "Installer", R"({"sapCode":"QLMT"})");
    const std::string image = root.Under("Installer.dmg");
    std::string bytes = ReadFile(image);
    // Keeps only the first 300 bytes, so the embedded data is cut off.
    if (c.damage == Damage::kTruncated) bytes.resize(300);
    // Overwrites eight bytes at offset 216 within the image's final 512 bytes. The expected
    // outcome is the same line as truncation: no embedded data found.
    if (c.damage == Damage::kLyingTrailer)
      bytes.replace(bytes.size() - 512 + 216, 8, "\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xF0", 8);
    // A deleted image cannot be read at all, so the expected line names its path (see 579) instead
    // of the embedded-data message.
    if (c.damage == Damage::kDeleted)
      fs::remove(image);
    else
      WriteFile(image, bytes);
    const Probe result =
        RunProbe(root, volume + "/ContextProbe.app/Contents/MacOS/ContextProbe", {});
    EXPECT_EQ(result.run.exitStatus, 0);
    EXPECT_TRUE(result.preInitialized());
    EXPECT_EQ(result.value("sapCode"), "ZOLM");
    const std::string line =
        c.line != nullptr ? c.line : "Unable to read DMG file from path: " + image;
    EXPECT_NE(root.FindLine(line), nullptr);
  }
}

// The signed configuration sits at a fixed location under Applications and only supplies values
// when its signature checks out.
TEST(PreInitialize, SignedConfigurationCountsOnlyWithAValidSignature) {
  struct Case {
    const char* name;
    bool tamper;
    const char* expected;
    const char* line;
  };
  const Case cases[] = {
      {"valid", false, "https://signed.example/manifest.xml", nullptr},
      {"wrong signature", true, "",
       "Signature validation failed for C3Config file! OCE Return status : 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerRoot root;
    const std::string probe = PlaceProbe(root, "Downloads", kProductConfig);
    const std::string config = root.Under("Applications/Utilities/Oravo Quorvane/C3Config.xml");
    WriteFile(config,
              "<C3Config><config><namespace name='diz.bootstrapper'>"
              "<property name='manifestUrl'>https://signed.example/manifest.xml</property>"
              "<property name='environment'>STG</property>"
              "</namespace></config></C3Config>");
    // Named with a trailing underscore because signed is a keyword; the tool signs the file in
    // place.
    const RunResult signed_ =
        root.Run(QUORVANE_MAKE_SIGNED_CONFIG, {"--key", QUORVANE_CONFIG_SIGNING_KEY, config});
    ASSERT_EQ(signed_.exitStatus, 0) << signed_.output;
    if (c.tamper) {
      std::string text = ReadFile(config);
      // Swaps the first "signed" in the file for "forged", an edit of the same length. Validation
      // then fails with status 6, and manifestUrl ends up empty.
      text.replace(text.find("signed"), 6, "forged");
      WriteFile(config, text);
    }
    // The command-line environment is passed in both cases to show it beats the signed file's STG.
    const Probe result = RunProbe(root, probe, {"--environment=QA2"});
    EXPECT_TRUE(result.preInitialized());
    EXPECT_EQ(result.value("manifestUrl"), c.expected);
    // The command line's environment wins over the signed one.
    EXPECT_EQ(result.value("environment"), "QA2");
    if (c.line != nullptr) {
      EXPECT_NE(root.FindLine(c.line), nullptr);
    }
  }
}

TEST(PreInitialize, InstallSourceAndSilentModeOfTheDesktopAppsInstaller) {
  struct Case {
    const char* name;
    const char* config;
    bool dylibIsFolder;
    bool products;
    bool installed;
    std::vector<std::string> arguments;
    int sourceMode;
    bool silent;
    bool uvr;
    const char* installMode;
  };
  // Source mode 5 needs delayLaunch exactly "true"; "TRUE" stays 1. The mode match is
  // case-sensitive, so "Silent" is neither silent nor UVR. A library that is a folder, or another
  // product, gives mode 0 and "Fresh". Installed becomes "ESD-Update" with a local copy and
  // "Update" without one.
  const Case cases[] = {
      {"ESD", kHubConfig, false, false, false, {}, 1, false, false, "ESD"},
      {"OEM-ESD", kHubConfig, false, false, false, {"--delayLaunch=true"}, 5, false, false, "ESD"},
      {"delayLaunch in capitals",
       kHubConfig,
       false,
       false,
       false,
       {"--delayLaunch=TRUE"},
       1,
       false,
       false,
       "ESD"},
      {"library is a folder",
       kHubConfig,
       true,
       false,
       false,
       {"--mode=silent"},
       0,
       false,
       false,
       "Fresh"},
      {"silent", kHubConfig, false, true, false, {"--mode=silent"}, 1, true, false, "ESD"},
      {"setup utility mode", kHubConfig, false, false, false, {"--mode=UVR"}, 1, true, true, "UVR"},
      {"mode in other case",
       kHubConfig,
       false,
       false,
       false,
       {"--mode=Silent"},
       1,
       false,
       false,
       "ESD"},
      {"installed update", kHubConfig, false, false, true, {}, 1, false, false, "ESD-Update"},
      {"installed, no local copy", kHubConfig, true, false, true, {}, 0, false, false, "Update"},
      {"other product",
       kProductConfig,
       false,
       false,
       false,
       {"--mode=silent"},
       0,
       false,
       false,
       "Fresh"},
      {"setup utility code",
       "<config><sapCode>KUVR</sapCode></config>",
       false,
       false,
       false,
       {},
       1,
       false,
       true,
       "UVR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerRoot root;
    // Administrator is granted here so that silent cases go on; 723 shows the refusal.
    root.WriteFacts(R"({"administrator": true})");
    const std::string probe = PlaceProbe(root, "Media", c.config);
    // Every case has a packages folder; only the library and products folders vary.
    fs::create_directories(root.Under("Media/packages"));
    if (c.dylibIsFolder)
      fs::create_directories(root.Under("Media/resources/OravoKPM.dylib"));
    else
      WriteFile(root.Under("Media/resources/OravoKPM.dylib"), "library");
    if (c.products) fs::create_directories(root.Under("Media/products"));
    if (c.installed) fs::create_directories(root.Under("Applications/Utilities/Oravo Quorvane"));
    const Probe result = RunProbe(root, probe, c.arguments);
    EXPECT_TRUE(result.preInitialized());
    EXPECT_EQ(result.flag("installSourceMode").asInt(), c.sourceMode);
    EXPECT_EQ(result.flag("silent").asBool(), c.silent);
    EXPECT_EQ(result.flag("uvr").asBool(), c.uvr);
    EXPECT_EQ(result.flag("installMode").asString(), c.installMode);
    EXPECT_EQ(result.flag("ingestInitialized").asBool(), true);
    // Ingest counts as ESD exactly when some install source was found.
    EXPECT_EQ(result.flag("ingestESD").asBool(), c.sourceMode != 0);
    EXPECT_EQ(result.flag("productsFolder").asString(),
              c.products ? root.Under("Media/products") : "");
    // Only silent runs print before the report line.
    EXPECT_EQ(result.printed, c.silent ? "Starting installer...\n" : "");
  }
}

// The silent run stops before analytics: nothing is printed into zir or ingest, and ingest is not
// initialised.
TEST(PreInitialize, SilentRunWithoutAdministratorFailsBeforeAnalyticsStart) {
  InstallerRoot root;
  root.WriteFacts(R"({"administrator": false})");
  const std::string probe = PlaceProbe(root, "Media", kHubConfig);
  fs::create_directories(root.Under("Media/packages"));
  WriteFile(root.Under("Media/resources/OravoKPM.dylib"), "library");
  const Probe result = RunProbe(root, probe, {"--mode=silent"});
  EXPECT_FALSE(result.preInitialized());
  EXPECT_EQ(result.printed, "Starting installer...\nPlease run in admin mode. Quitting.\n");
  EXPECT_FALSE(result.flag("ingestInitialized").asBool());
  // size() of an absent member is 0, so this also passes when the key is missing.
  EXPECT_EQ(result.report["zir"].size(), 0u);
  EXPECT_EQ(result.report["ingest"].size(), 0u);
}

TEST(PreInitialize, RunFlagsFromTheCommandLineAndTheProductCode) {
  struct Case {
    const char* name;
    const char* config;
    std::vector<std::string> arguments;
    const char* flag;
    // A Json::Value, so bool and string expectations share one table; VOR and locale compare as
    // strings.
    Json::Value expected;
  };
  const Case cases[] = {
      {"clean-up run",
       kProductConfig,
       {"--parentPID=12", "--volumeName=/Volumes/X"},
       "detach",
       true},
      {"parent without volume", kProductConfig, {"--parentPID=12"}, "detach", false},
      {"elevated child", kProductConfig, {"--pipename=channel"}, "elevatedChild", true},
      {"test workflow forces administrator",
       "<config><sapCode>TEST</sapCode></config>",
       {},
       "administrator",
       true},
      {"sibling product", "<config><sapCode>QLMT</sapCode></config>", {}, "siblingProduct", true},
      {"VOR workflow of the desktop app", kHubConfig, {"--vorWorkFlow=1"}, "vorWorkflow", "true"},
      {"VOR workflow of another product",
       kProductConfig,
       {"--vorWorkFlow=1"},
       "vorWorkflow",
       "false"},
      {"locale from the command line", kProductConfig, {"--locale=fr_FR"}, "locale", "fr_FR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerRoot root;
    // Administrator is refused, yet the TEST code's case still expects administrator true, since
    // the product code forces it.
    root.WriteFacts(R"({"administrator": false})");
    const Probe result = RunProbe(root, PlaceProbe(root, "Downloads", c.config), c.arguments);
    EXPECT_TRUE(result.preInitialized());
    EXPECT_EQ(result.flag(c.flag), c.expected);
  }
}

// Each run names its own install-helper pipes (GUIDs in braces) and its
// session (a bare GUID); the workflow ids come from the command line.
TEST(PreInitialize, RunIdentifiers) {
  // Uppercase hex only; a lowercase GUID would fail the match.
  const std::regex braced("\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}");
  const std::regex bare("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}");
  InstallerRoot root;
  root.WriteFacts(R"({"administrator": false})");
  const std::string probe = PlaceProbe(root, "Downloads", kProductConfig);
  const Probe first =
      RunProbe(root, probe, {"--workflowId=WF-7", "--rezInstallerWorkflowID={I-8}"});
  // A second run without ids shows the pipes and session are new per run, and that workflowId
  // defaults to "".
  const Probe second = RunProbe(root, probe, {});
  ASSERT_TRUE(first.preInitialized());
  const std::string pipe = first.flag("installHelperPipeName").asString();
  const std::string pipe2 = first.flag("installHelper2PipeName").asString();
  EXPECT_TRUE(std::regex_match(pipe, braced)) << pipe;
  EXPECT_TRUE(std::regex_match(pipe2, braced)) << pipe2;
  EXPECT_TRUE(std::regex_match(first.flag("sessionId").asString(), bare));
  // Both helper pipes in one run must differ, and a later run gets another name.
  EXPECT_NE(pipe, pipe2);
  EXPECT_NE(pipe, second.flag("installHelperPipeName").asString());
  EXPECT_NE(first.flag("sessionId"), second.flag("sessionId"));
  EXPECT_EQ(first.flag("workflowId"), "WF-7");
  EXPECT_EQ(first.flag("installerWorkflowId"), "{I-8}");
  EXPECT_EQ(second.flag("workflowId"), "");
}

}  // namespace
