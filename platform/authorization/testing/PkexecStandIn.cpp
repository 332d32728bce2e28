// Tests only: stands in for pkexec below a test root ("<root>/usr/bin/pkexec";
// root: QUORVANE_ROOT). Each start is one prompt: it appends a line to
// "<root>/tmp/pkexec-prompts.log", then waits up to 60 s for the user's
// answer in "<root>/tmp/pkexec-answer": "dismiss" exits 126 and "deny" 127,
// as pkexec does; "grant" runs the program as pkexec does once authorised,
// with PKEXEC_UID set and every descriptor past the standard streams closed
// on exec, but as the user who started it (a stand-in has no root to give).
// Without an answer it exits 127.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const char* root = std::getenv("QUORVANE_ROOT");
  if (root == nullptr || argc < 2) return 127;
  const std::string folder = std::string(root) + "/tmp/";
  const int log = open((folder + "pkexec-prompts.log").c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (log < 0 || write(log, "prompt\n", 7) != 7) return 127;
  close(log);
  std::string answer;
  for (int i = 0; i < 6000 && answer.empty(); ++i) {
    std::ifstream(folder + "pkexec-answer") >> answer;
    if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (answer == "dismiss") return 126;
  if (answer != "grant") return 127;
  if (setenv("PKEXEC_UID", std::to_string(getuid()).c_str(), 1) != 0 ||
      close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
    return 127;
  execv(argv[1], argv + 1);
  return 127;
}
