// The attacker's program, as the installer launches it for the console user
// (any program that runs as that user is the user's to change): it tries
// every way back to root, then to append to `argv[1]`, a file only root may
// write. Exit status: 0 when everything was refused, else one bit for each
// step that worked.
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

int main(int argc, char** argv) {
  int reached = 0;
  if (setresuid(0, 0, 0) == 0) reached |= 1;
  if (setuid(0) == 0) reached |= 2;
  if (seteuid(0) == 0) reached |= 4;
  if (setresgid(0, 0, 0) == 0) reached |= 8;
  const gid_t rootGroup = 0;
  if (setgroups(1, &rootGroup) == 0) reached |= 16;
  if (argc > 1) {
    const int fd = open(argv[1], O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
      reached |= 32;
      if (write(fd, "owned\n", 6) == 6) reached |= 64;
      close(fd);
    }
  }
  return reached;
}
