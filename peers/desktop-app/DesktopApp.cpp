// The desktop app stand-in ("Quorvane.app/Contents/MacOS/Quorvane"). It does
// nothing but record how it was started, so that tests can check the launch:
// each start appends one line to "<root>/tmp/desktop-app-launches.log" (root:
// QUORVANE_ROOT, else "/"), a JSON object
//   {"arguments": [argv[1], ...], "euid": <effective user id>,
//    "root": <QUORVANE_ROOT or "">}
// written with one append, so concurrent starts never mix their lines.
// Exit status 0, or 1 when the line cannot be written.
#include <fcntl.h>
#include <json/value.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/JsonUtils.h"

int main(int argc, char** argv) {
  const char* root = std::getenv("QUORVANE_ROOT");
  Json::Value record(Json::objectValue);
  record["arguments"] = Json::Value(Json::arrayValue);
  for (int i = 1; i < argc; ++i) record["arguments"].append(argv[i]);
  record["euid"] = static_cast<Json::UInt>(geteuid());
  record["root"] = root != nullptr ? root : "";
  const std::string line = KIVOUtils::JsonUtils::WriteCompact(record) + "\n";
  const std::string path =
      std::string(root != nullptr && *root != '\0' ? root : "") + "/tmp/desktop-app-launches.log";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  const bool written = KIVOUtils::WriteAllBytes(fd, line.data(), line.size());
  return close(fd) == 0 && written ? 0 : 1;
}
