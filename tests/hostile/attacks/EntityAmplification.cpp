#include <gtest/gtest.h>
#include <json/value.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/ProductInfo.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/PropertyList.h"
#include "peers/helper-tool/ActionRequest.h"
#include "testing/BinaryPlist.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/BoundedRun.h"

namespace hostile {
namespace {

using testing_support::RunAs;

// Far more than any of these readers needs for a document of this size; an
// expansion of the document below goes past it at once.
constexpr size_t kMemoryBound = 64 << 20;
const Bounds kBounds{std::chrono::seconds(10), 256 << 20};

enum Verdict { kRefused = 0, kAccepted = 1, kTooMuchMemory = 2, kUnread = 3 };

// About 200 KB that expand to about 3 GB: one large entity, referenced over
// and over. No entity refers to another, so a check for nested expansion
// alone lets it through.
std::string AmplifyingDocument(const std::string& root, const std::string& bodyBefore,
                               const std::string& bodyAfter) {
  std::string document = "<?xml version=\"1.0\"?>\n<!DOCTYPE " + root + " [\n<!ENTITY big \"" +
                         std::string(100000, 'x') + "\">\n]>\n";
  document += bodyBefore;
  for (int i = 0; i < 30000; ++i) document += "&big;";
  return document + bodyAfter + "\n";
}

// About 100 KB of binary property list that stand for about 100 GB: a
// string in an array of a thousand references to it, in an array of a
// thousand references to that, as the bundle version.
std::string ExpandingBinaryList() {
  namespace plist = testing_support::binary_plist;
  plist::Builder list;
  list.Add(plist::Dict({{1, 2}}));
  list.Add(plist::Ascii("CFBundleVersion"));
  list.Add(plist::Array(std::vector<size_t>(1000, 3)));
  list.Add(plist::Array(std::vector<size_t>(1000, 4)));
  list.Add(plist::Ascii(std::string(100000, 'x')));
  return list.Bytes();
}

long PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;
}

// `read` in a bounded child as root; its verdict, kTooMuchMemory when the
// peak resident size grew past kMemoryBound, -1 when it was killed.
int ReadAsRoot(const std::function<Verdict()>& read) {
  return RunBounded(kBounds, [&] {
    const long before = PeakResidentBytes();
    const Verdict verdict = read();
    return PeakResidentBytes() - before > static_cast<long>(kMemoryBound) ? kTooMuchMemory
                                                                          : verdict;
  });
}

}  // namespace

// The user owns bundles (their config.xml and Info.plist) and writes the
// helper tool's requests; each carries an amplifying document type
// declaration, or, as a binary property list, references that expand the
// same way or nest past any stack. Root reads each of them and must refuse
// it quickly, with its memory bounded.
void PlayEntityAmplification(HostileRoot& root) {
  const std::string resources = root.Home() + "/Install.app/Contents/Resources";
  const std::string configXml = resources + "/config.xml";
  const std::string infoPlist = root.Home() + "/Install.app/Contents/Info.plist";
  const std::string expandingPlist = root.Home() + "/Expanding.app/Contents/Info.plist";
  const std::string deepPlist = root.Home() + "/Deep.app/Contents/Info.plist";
  const std::string request = root.Home() + "/request.xml";
  ASSERT_EQ(
      RunAs(root.user(),
            [&] {
              std::filesystem::create_directories(resources);
              for (const std::string& plist : {expandingPlist, deepPlist})
                std::filesystem::create_directories(std::filesystem::path(plist).parent_path());
              std::ofstream(expandingPlist, std::ios::binary) << ExpandingBinaryList();
              std::ofstream(deepPlist, std::ios::binary)
                  << testing_support::binary_plist::Nested(200000);
              std::ofstream(configXml)
                  << AmplifyingDocument("config", "<config><sapCode>", "</sapCode></config>");
              std::ofstream(infoPlist) << AmplifyingDocument(
                  "plist", "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>",
                  "</string></dict></plist>");
              std::ofstream(request)
                  << AmplifyingDocument("action",
                                        "<action><actionType>createProcess</actionType><actionArgs>"
                                        "<processPath>",
                                        "</processPath><cmdArgs/></actionArgs></action>");
              return 0;
            }),
      0);

  struct Case {
    const char* name;
    std::function<Verdict()> read;
  };
  const Case cases[] = {
      {"the bundle's config.xml",
       [&] {
         std::string text;
         if (!KIVOUtils::FileUtils::LoadContentOfFileAtPath(configXml, text)) return kUnread;
         ProductInfo info;
         return info.LoadFromXmlString(text) ? kAccepted : kRefused;
       }},
      {"the bundle's Info.plist",
       [&] {
         Json::Value info;
         return KIVOUtils::PropertyList::ParseFile(infoPlist, info) ? kAccepted : kRefused;
       }},
      {"a bundle's binary Info.plist that expands",
       [&] {
         Json::Value info;
         return KIVOUtils::PropertyList::ParseFile(expandingPlist, info) ? kAccepted : kRefused;
       }},
      {"a bundle's binary Info.plist nested past any stack",
       [&] {
         Json::Value info;
         return KIVOUtils::PropertyList::ParseFile(deepPlist, info) ? kAccepted : kRefused;
       }},
      {"a helper tool request",
       [&] {
         std::string text;
         if (!KIVOUtils::FileUtils::LoadContentOfFileAtPath(request, text)) return kUnread;
         ActionRequest parsed;
         return ActionRequest::Parse(text, parsed) == HelperError::kNone ? kAccepted : kRefused;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAsRoot(c.read), kRefused)
        << "1: accepted, 2: more memory than " << kMemoryBound << " bytes, -1: killed at "
        << kBounds.time.count() << " ms or past " << kBounds.addressSpace << " bytes";
  }
}

}  // namespace hostile
