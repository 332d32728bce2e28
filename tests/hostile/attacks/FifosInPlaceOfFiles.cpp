#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/ProductInfo.h"
#include "foundation/utils/FileUtils.h"
#include "installer/SelfDiskImage.h"
#include "platform/facts/PlatformFacts.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/BoundedRun.h"
#include "ui/ViewMediatorUI.h"
#include "ui/testing/FakeViewMediatorNeighbours.h"

namespace hostile {
namespace {

using testing_support::RunAs;

// A read that waits on a pipe waits for ever; a few seconds tell it apart
// from a refusal, which takes no time.
const Bounds kBounds{std::chrono::seconds(3), size_t{1} << 30};

enum Verdict { kRefused = 0, kAccepted = 1 };

}  // namespace

// The user puts named pipes, which nobody ever writes, where root reads the
// facts file, the bundle's config.xml, a page dictionary and the installer's
// own disk image. Root must finish each read at once and refuse the pipe.
void PlayFifosInPlaceOfFiles(HostileRoot& root) {
  const std::string resources = root.Home() + "/Install.app/Contents/Resources";
  const std::string facts = root.Home() + "/facts.json";
  const std::string configXml = resources + "/config.xml";
  const std::string dictionaries = resources + "/Dictionary";
  const std::string image = root.Home() + "/Install.dmg";
  ASSERT_EQ(
      RunAs(
          root.user(),
          [&] {
            std::filesystem::create_directories(dictionaries);
            for (const std::string& path : {facts, configXml, dictionaries + "/en_US.json", image})
              if (mkfifo(path.c_str(), 0644) != 0) return 1;
            return 0;
          }),
      0);

  struct Case {
    const char* name;
    std::function<Verdict()> read;
  };
  const Case cases[] = {
      {"the facts file",
       [&] {
         setenv("QUORVANE_FACTS", facts.c_str(), 1);
         // Without the file every fact is its default.
         return platform::PlatformFacts::MacOSVersion().minor == 15 &&
                        !platform::PlatformFacts::ForcedAdministrator()
                    ? kRefused
                    : kAccepted;
       }},
      {"the bundle's config.xml",
       [&] {
         std::string text;
         ProductInfo info;
         return !KIVOUtils::FileUtils::LoadContentOfFileAtPath(configXml, text) &&
                        !info.LoadFromXmlString(text)
                    ? kRefused
                    : kAccepted;
       }},
      {"a page dictionary",
       [&] {
         testing_support::FakeViewMediatorNeighbours app;
         ViewMediatorUI mediator(app, 0, nullptr);
         std::string locale = "en_US";
         LoadLocalizedDictionaryFromFolder(mediator, locale, dictionaries);
         return mediator.dictionaryText().empty() ? kRefused : kAccepted;
       }},
      {"the installer's disk image",
       [&] {
         std::string base64;
         return SelfDiskImage::ReadProductDetails(image, base64) ==
                        SelfDiskImage::ReadResult::kFound
                    ? kAccepted
                    : kRefused;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunBounded(kBounds, c.read), kRefused)
        << "1: accepted, -1: still waiting on the pipe after " << kBounds.time.count() << " ms";
  }
}

}  // namespace hostile
