// launchctl: keeps the agents loaded in each user's domain in
// "<root>/tmp/launchctl-loaded.log", one line per agent: the effective uid
// of the user who loaded it (its domain), its label and the plist path it
// was loaded from, separated by tabs. Updates hold an flock on
// "<root>/tmp/launchctl-loaded.log.lock". Every command acts on the domain
// of the caller's effective uid only.
//
//   launchctl load [-w] [-F] <plist>   loads the agent the plist names by "Label";
//                                      a plist with "Disabled" true needs -w or -F
//   launchctl unload [-w] <plist>      unloads it (by its label, else by path)
//   launchctl list                     "PID<TAB>Status<TAB>Label", then one line per agent
//
// Exit 0 on success, 1 on bad usage or failure.
#include <fcntl.h>
#include <json/value.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/PropertyList.h"
#include "foundation/utils/RootPath.h"
#include "tools/macos-tools/MacOSTools.h"

namespace {

using KIVOUtils::FileUtils;

constexpr char kLoadedLog[] = "/tmp/launchctl-loaded.log";

struct Agent {
  uid_t uid;
  std::string label;
  std::string plist;
};

// Holds an exclusive flock on the log's lock file while alive. Opened for
// reading only, so that users other than its creator can take it too.
class LogLock {
 public:
  explicit LogLock(const std::string& log)
      : fd_(open((log + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)) {
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
      }
    }
  }
  ~LogLock() {
    if (fd_ >= 0) close(fd_);
  }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

  bool locked() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Labels and paths go on one line of the log.
bool FitsOnALine(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  return !text.empty();
}

// One "uid<TAB>label<TAB>path" line; false for anything else.
bool ParseAgent(const std::string& line, Agent& agent) {
  const size_t first = line.find('\t');
  const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
  if (second == std::string::npos || second == first + 1) return false;
  const char* end = line.data() + first;
  const auto [parsed, error] = std::from_chars(line.data(), end, agent.uid);
  if (first == 0 || error != std::errc() || parsed != end) return false;
  agent.label = line.substr(first + 1, second - first - 1);
  agent.plist = line.substr(second + 1);
  return true;
}

// An absent log is an empty set; lines that are not agents are skipped.
bool ReadAgents(const std::string& log, std::vector<Agent>& agents) {
  std::error_code ec;
  if (!std::filesystem::exists(log, ec)) return !ec;
  std::string text;
  if (!FileUtils::LoadContentOfFileAtPath(log, text)) return false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    Agent agent{};
    if (ParseAgent(text.substr(start, end - start), agent)) agents.push_back(agent);
    start = end + 1;
  }
  return true;
}

bool WriteAgents(const std::string& log, const std::vector<Agent>& agents) {
  std::string text;
  for (const Agent& agent : agents)
    text += std::to_string(agent.uid) + "\t" + agent.label + "\t" + agent.plist + "\n";
  return FileUtils::CreateFileWithContentAtPath(log, text);
}

// The plist's dict; false (with a message) when unreadable or without a usable "Label".
bool ReadJob(const std::string& plist, Json::Value& job, std::string& label) {
  if (!KIVOUtils::PropertyList::ParseFile(plist, job) || !job.isObject()) {
    std::fprintf(stderr, "launchctl: %s: not a readable property list\n", plist.c_str());
    return false;
  }
  const Json::Value value = KIVOUtils::JsonUtils::GetMember(job, "Label");
  if (!value.isString() || !FitsOnALine(value.asString())) {
    std::fprintf(stderr, "launchctl: %s: no valid \"Label\"\n", plist.c_str());
    return false;
  }
  label = value.asString();
  return true;
}

int Load(const std::string& plist, bool overrideDisabled, std::vector<Agent>& agents) {
  Json::Value job;
  std::string label;
  if (!FitsOnALine(plist) || !ReadJob(plist, job, label)) return 1;
  const Json::Value disabled = KIVOUtils::JsonUtils::GetMember(job, "Disabled");
  if (disabled.isBool() && disabled.asBool() && !overrideDisabled) {
    std::fprintf(stderr, "launchctl: %s: service disabled\n", plist.c_str());
    return 1;
  }
  const uid_t uid = geteuid();
  for (const Agent& agent : agents) {
    if (agent.uid == uid && agent.label == label) {
      std::fprintf(stderr, "%s: service already loaded\n", plist.c_str());
      return 0;
    }
  }
  agents.push_back({uid, label, plist});
  return 0;
}

int Unload(const std::string& plist, std::vector<Agent>& agents) {
  Json::Value job;
  std::string label;
  const bool named = KIVOUtils::PropertyList::ParseFile(plist, job) &&
                     KIVOUtils::JsonUtils::GetMember(job, "Label").isString();
  if (named) label = KIVOUtils::JsonUtils::GetMember(job, "Label").asString();
  const uid_t uid = geteuid();
  const auto unloaded = std::remove_if(agents.begin(), agents.end(), [&](const Agent& agent) {
    return agent.uid == uid && (named ? agent.label == label : agent.plist == plist);
  });
  if (unloaded == agents.end()) {
    std::fprintf(stderr, "launchctl: %s: Could not find specified service\n", plist.c_str());
    return 1;
  }
  agents.erase(unloaded, agents.end());
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: launchctl load [-w] [-F] <plist>\n"
               "       launchctl unload [-w] <plist>\n"
               "       launchctl list\n");
  return 1;
}

// The flags of load/unload ("-w", "-F", "-wF") and the one plist path.
bool ParseJobArguments(const std::vector<std::string>& arguments, bool& forced,
                       std::string& plist) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!argument.empty() && argument[0] == '-') {
      if (argument.size() < 2 || argument.find_first_not_of("wF", 1) != std::string::npos)
        return false;
      forced = true;
    } else if (plist.empty()) {
      plist = argument;
    } else {
      return false;
    }
  }
  return !plist.empty();
}

int List(const std::vector<Agent>& agents) {
  std::printf("PID\tStatus\tLabel\n");
  for (const Agent& agent : agents)
    if (agent.uid == geteuid()) std::printf("-\t0\t%s\n", agent.label.c_str());
  return 0;
}

}  // namespace

int RunLaunchctl(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return Usage();
  const std::string& command = arguments.front();
  const bool list = command == "list";
  bool forced = false;
  std::string plist;
  if (list && arguments.size() != 1) return Usage();
  if (!list &&
      ((command != "load" && command != "unload") || !ParseJobArguments(arguments, forced, plist)))
    return Usage();

  const std::string log = KIVOUtils::RootPath::Map(kLoadedLog);
  LogLock lock(log);
  std::vector<Agent> agents;
  if (!lock.locked() || !ReadAgents(log, agents)) {
    std::fprintf(stderr, "launchctl: cannot read %s\n", log.c_str());
    return 1;
  }
  if (list) return List(agents);
  const int status = command == "load" ? Load(plist, forced, agents) : Unload(plist, agents);
  if (status == 0 && !WriteAgents(log, agents)) {
    std::fprintf(stderr, "launchctl: cannot write %s\n", log.c_str());
    return 1;
  }
  return status;
}
