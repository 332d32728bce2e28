#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/RootPath.h"
#include "tools/macos-tools/MacOSTools.h"

extern char** environ;

// "open -a <application> [--args] [arguments...]" starts the bundle's
// executable (Contents/MacOS/<CFBundleExecutable>) with the arguments in a
// session of its own, its standard streams on /dev/null, and does not wait
// for it. The application is a bundle path, or a name looked up as
// "/Applications/<name>.app" and "/Applications/Utilities/<name>.app".
//
// "open <url>..." stands in for the default browser: each URL is appended as
// one line to "<root>/tmp/opened-urls.log", which tests read to see what was
// opened.
namespace {

constexpr char kOpenedUrlsLog[] = "/tmp/opened-urls.log";

int Usage(const char* problem) {
  std::fprintf(stderr,
               "open: %s\nusage: open -a <application> [--args] [arguments...]\n"
               "       open <url>...\n",
               problem);
  return 1;
}

bool IsBundle(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The bundle path for what follows "-a"; false when there is none.
bool FindApplication(const std::string& application, std::string& bundle) {
  if (application.find('/') != std::string::npos) {
    bundle = application;
    return IsBundle(bundle);
  }
  const std::string name =
      std::filesystem::path(application).extension() == ".app" ? application : application + ".app";
  for (const char* folder : {"/Applications/", "/Applications/Utilities/"}) {
    bundle = KIVOUtils::RootPath::Map(folder + name);
    if (IsBundle(bundle)) return true;
  }
  return false;
}

// Starts `executable` in a new session with its streams on /dev/null, so it
// outlives us, holds none of our caller's pipes and is not our caller's child.
bool StartDetached(const std::string& executable, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  int result = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  if (result == 0) result = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (result == 0) result = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (result == 0) result = posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  if (result == 0)
    result = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    std::fprintf(stderr, "open: could not start %s: %s\n", executable.c_str(),
                 std::strerror(result));
    return false;
  }
  return true;
}

int OpenApplication(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || arguments[1].empty()) return Usage("-a needs an application");
  std::string bundle;
  std::string executable;
  if (!FindApplication(arguments[1], bundle) ||
      !KIVOUtils::FileUtils::GetBundleExecutablePath(bundle, executable)) {
    std::fprintf(stderr, "Unable to find application named '%s'\n", arguments[1].c_str());
    return 1;
  }
  auto first = arguments.begin() + 2;
  if (first != arguments.end() && *first == "--args") ++first;
  return StartDetached(executable, std::vector<std::string>(first, arguments.end())) ? 0 : 1;
}

// Appends every URL in one write to an O_APPEND file, so concurrent tools
// never interleave their lines.
int RecordOpenedUrls(const std::vector<std::string>& urls) {
  std::string lines;
  for (const auto& url : urls) {
    if (url.empty() || url.front() == '-') return Usage(("unknown option " + url).c_str());
    if (url.find_first_of("\r\n") != std::string::npos)
      return Usage("a URL cannot hold a line break");
    lines += url + "\n";
  }
  const std::string path = KIVOUtils::RootPath::Map(kOpenedUrlsLog);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "open: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  ssize_t written;
  do {
    written = write(fd, lines.data(), lines.size());
  } while (written < 0 && errno == EINTR);
  const int error = errno;
  close(fd);
  if (written != static_cast<ssize_t>(lines.size())) {
    std::fprintf(stderr, "open: cannot write %s: %s\n", path.c_str(), std::strerror(error));
    return 1;
  }
  return 0;
}

}  // namespace

int RunOpen(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return Usage("nothing to open");
  if (arguments.front() == "-a") return OpenApplication(arguments);
  return RecordOpenedUrls(arguments);
}
