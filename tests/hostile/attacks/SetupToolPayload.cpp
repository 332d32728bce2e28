#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "peers/setup-tool/ProductSetup.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/BoundedRun.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;
using testing_support::RunAs;

// A copy that follows what it is given waits on a pipe for ever; a refusal
// takes no time.
const Bounds kBounds{std::chrono::seconds(10), size_t{1} << 30};
const char kSecret[] = "root's own secret";

// Every file's bytes below `folder`, joined; links are not followed.
std::string AllBytesBelow(const std::string& folder) {
  std::string bytes;
  std::error_code ignored;
  for (fs::recursive_directory_iterator it(folder, ignored), end; !ignored && it != end;
       it.increment(ignored))
    if (it->is_regular_file(ignored)) bytes += testing_support::ReadFile(it->path().string());
  return bytes;
}

}  // namespace

// The console user's local package copy lists a product whose payload holds
// a link to a root-only file, a link to a root-only folder, or a named pipe.
// The setup tool, run as root for the copy's products, must refuse the
// payload at once and copy none of root's bytes into the applications
// folder, where every user may read them.
void PlaySetupToolPayload(HostileRoot& root) {
  root.MakeFolder("private", 0, 0, 0700);
  testing_support::WriteFile(root.Under("private/secret"), kSecret, 0600);
  const std::string product = root.Home() + "/copy/products/QSKT";
  const std::string payload = product + "/payload";
  const std::string plant = payload + "/planted";
  ASSERT_EQ(RunAs(root.user(),
                  [&] {
                    testing_support::WriteFile(
                        product + "/Driver.xml",
                        "<DriverInfo><ProductInfo><SAPCode>QSKT</SAPCode><Version>1.0</Version>"
                        "<InstallDir>Sketch</InstallDir></ProductInfo>"
                        "<Payload>payload</Payload></DriverInfo>");
                    testing_support::WriteFile(payload + "/Sketch.app/mine", "mine");
                    return 0;
                  }),
            0);

  const struct Case {
    const char* name;
    std::function<int()> plant;  // run as the attacker
  } cases[] = {
      {"a link to root's file",
       [&] { return symlink(root.Under("private/secret").c_str(), plant.c_str()); }},
      {"a link to root's folder",
       [&] { return symlink(root.Under("private").c_str(), plant.c_str()); }},
      {"a named pipe", [&] { return mkfifo(plant.c_str(), 0644); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunAs(root.user(),
                    [&] {
                      std::error_code ignored;
                      fs::remove(plant, ignored);
                      return c.plant();
                    }),
              0);
    const int code = RunBounded(kBounds, [&] {
      std::string message;
      return setup_tool::ProductSetup::Run(
          {"--install=1", "--driverXML=" + product + "/Driver.xml"}, message);
    });
    EXPECT_EQ(code, setup_tool::kBadPayload);
    EXPECT_EQ(AllBytesBelow(root.Under("Applications")).find(kSecret), std::string::npos);
    EXPECT_EQ(testing_support::FolderNames(root.Under("Applications")), std::vector<std::string>{});
  }
}

}  // namespace hostile
