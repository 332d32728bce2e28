// Tests only: a program the helper tool starts, signed by the maker, whose
// "--test=" argument (the one free argument of an elevated relaunch) says
// what it does:
//   --test=exit:<n>  exits with n;
//   --test=sleep     sleeps for a minute, unless stopped;
//   --test=ask       asks the helper tool serving below QUORVANE_ROOT to start
//                    the program QUORVANE_ASKED_PROGRAM names, else this same
//                    one, as an elevated relaunch with "--test=exit:5", and to
//                    wait for it; exits 0 when the reply says it ended with 5,
//                    1 on another Success reply, 3 on a Fail reply with
//                    errCode 9 (not trusted), 4 on any other reply, 5 when no
//                    reply came within 10 s.
// Anything else exits 2. It never outlives the process that started it.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/xpc/MessageFrame.h"
#include "platform/xpc/ServiceSocket.h"

namespace {

using platform::MessageFrame;

constexpr int64_t kReplyWaitMs = 10000;

int Ask() {
  const char* root = std::getenv("QUORVANE_ROOT");
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
  if (root == nullptr || length <= 0) return 2;
  const char* asked = std::getenv("QUORVANE_ASKED_PROGRAM");
  const std::string request =
      "<action><actionType>createProcess</actionType><actionArgs><cmdArgs>"
      "<cmdArg>--pipename={0A1B}</cmdArg><cmdArg>--locale=en_US</cmdArg>"
      "<cmdArg>--test=exit:5</cmdArg></cmdArgs><processPath>" +
      (asked != nullptr ? std::string(asked) : std::string(self, static_cast<size_t>(length))) +
      "</processPath><waitForFinish>true</waitForFinish></actionArgs></action>";
  platform::ScopedFd connection;
  int error = 0;
  std::string reply;
  if (platform::ServiceSocket::Connect(
          std::string(root) + platform::ServiceSocket::Location("com.oravo.oqv.installer.v2"),
          connection, error) != platform::ServiceSocket::ConnectResult::kConnected ||
      MessageFrame::Write(connection.get(), request, kReplyWaitMs, error) !=
          MessageFrame::Result::kDone ||
      MessageFrame::Read(connection.get(), reply, kReplyWaitMs, error) !=
          MessageFrame::Result::kDone)
    return 5;
  if (reply == "<output><result>Success</result><retCode>5</retCode></output>") return 0;
  if (reply.rfind("<output><result>Success</result>", 0) == 0) return 1;
  return reply == "<output><result>Fail</result><errCode>9</errCode></output>" ? 3 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string test = argc > 1 ? argv[argc - 1] : "";
  if (test.rfind("--test=exit:", 0) == 0) return std::atoi(test.c_str() + 12);
  if (test == "--test=sleep") {
    sleep(60);
    return 0;
  }
  if (test == "--test=ask") return Ask();
  return 2;
}
