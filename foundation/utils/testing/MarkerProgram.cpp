// Tests only: an attacker's program. Running it creates the file named by
// QUORVANE_MARKER_FILE, so a test can tell that it ran.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

int main() {
  const char* marker = std::getenv("QUORVANE_MARKER_FILE");
  if (marker == nullptr) return 2;
  const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  close(fd);
  return 0;
}
