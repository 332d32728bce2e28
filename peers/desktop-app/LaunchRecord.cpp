/*
 * Builds one JSON line from the start's arguments, effective user and root, and appends it to the
 * named log with a single write.
 */
#include "peers/desktop-app/LaunchRecord.h"

#include <fcntl.h>
#include <json/value.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/JsonUtils.h"

namespace launch_record {

bool Append(const std::string& logName, const std::vector<std::string>& arguments,
            const std::string& refused,
            const std::vector<std::pair<std::string, std::string>>& more) {
  const char* root = std::getenv("QUORVANE_ROOT");
  Json::Value record(Json::objectValue);
  record["arguments"] = Json::Value(Json::arrayValue);
  for (const std::string& argument : arguments) record["arguments"].append(argument);
  record["euid"] = static_cast<Json::UInt>(geteuid());
  record["root"] = root != nullptr ? root : "";
  if (!refused.empty()) record["refused"] = refused;
  // A name in `more` that matches an earlier key replaces that member.
  for (const auto& [name, value] : more) record[name] = value;
  const std::string line = KIVOUtils::JsonUtils::WriteCompact(record) + "\n";
  // A missing or empty QUORVANE_ROOT gives the path "/tmp/<logName>".
  const std::string path =
      std::string(root != nullptr && *root != '\0' ? root : "") + "/tmp/" + logName;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = KIVOUtils::WriteAllBytes(fd, line.data(), line.size());
  // Close runs whether or not the write succeeded, so the descriptor is always released.
  return close(fd) == 0 && written;
}

}  // namespace launch_record
