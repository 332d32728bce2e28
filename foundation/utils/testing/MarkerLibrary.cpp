// Tests only: an attacker's library. Loading it creates the file named by
// QUORVANE_MARKER_FILE, so a test can tell that it was loaded, even by a
// process that then refuses it. It answers as the fixture library does, with
// another number.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void MarkLoad() {
  const char* marker = std::getenv("QUORVANE_MARKER_FILE");
  if (marker == nullptr) return;
  const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int FixtureLibraryAnswer() { return 7; }
