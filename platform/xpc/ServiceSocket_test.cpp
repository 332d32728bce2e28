/*
 * Tests of the local service sockets, each run against a socket file under a temporary root. A
 * listener made by Listen is reached with Connect and its connection taken with Accept, which
 * reports the connecting process's credentials. The tests also cover how a socket file that nobody
 * answers on is replaced, how Connect tells a missing service from a path too long for an address,
 * and that a peer which has ended is reported as ended.
 */
#include "platform/xpc/ServiceSocket.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using platform::ScopedFd;
using platform::ServiceSocket;
using Connect = ServiceSocket::ConnectResult;

// Location only wraps the name in the fixed prefix and suffix; the name is not checked or changed.
TEST(ServiceSocket, LocationIsBelowVarRun) {
  EXPECT_EQ(ServiceSocket::Location("com.oravo.oqv.installer.v2"),
            "/var/run/com.oravo.oqv.installer.v2.socket");
}

TEST(ServiceSocket, ConnectsToAListenerThatSeesWhoConnected) {
  testing_support::TempRoot root;
  const std::string path = root.Under("service.socket");
  ScopedFd listener;
  int error = 0;
  ASSERT_TRUE(ServiceSocket::Listen(path, listener, error)) << error;
  // The mode comes from the chmod in Listen, not from the process umask.
  EXPECT_EQ(testing_support::FileMode(path), 0666u);
  ScopedFd accepted;
  ServiceSocket::Peer peer;
  // The listener never blocks, so with no connection queued Accept returns false at once instead
  // of waiting.
  EXPECT_FALSE(ServiceSocket::Accept(listener.get(), accepted, peer, error));
  EXPECT_EQ(error, EAGAIN) << "none waits";
  ScopedFd client;
  // The connection completes before any accept because the kernel queues it in the listen backlog.
  ASSERT_EQ(ServiceSocket::Connect(path, client, error), Connect::kConnected);
  ASSERT_TRUE(ServiceSocket::Accept(listener.get(), accepted, peer, error)) << error;
  EXPECT_EQ(peer.uid, getuid());
  EXPECT_EQ(peer.gid, getgid());
  // getgroups(0, nullptr) returns only the count, so the vector is sized first and filled by the
  // second call.
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
  ASSERT_EQ(getgroups(static_cast<int>(groups.size()), groups.data()),
            static_cast<int>(groups.size()));
  // Both lists are sorted so that only their members are compared, not the order each source gives
  // them in.
  std::sort(groups.begin(), groups.end());
  std::vector<uint32_t> peerGroups = peer.groups;
  std::sort(peerGroups.begin(), peerGroups.end());
  EXPECT_EQ(peerGroups, std::vector<uint32_t>(groups.begin(), groups.end()));
  // Client and listener are this one process, so the pid is this process's own and is not 0.
  EXPECT_EQ(peer.pid, getpid());
  EXPECT_TRUE(ServiceSocket::StillRuns(peer));
  EXPECT_TRUE(ServiceSocket::Answers(path));
}

// A peer that ended before its connection was accepted is known to have
// ended: its pid is never taken for a later process's.
TEST(ServiceSocket, APeerThatEndedIsKnownToHaveEnded) {
  testing_support::TempRoot root;
  const std::string path = root.Under("service.socket");
  ScopedFd listener;
  int error = 0;
  ASSERT_TRUE(ServiceSocket::Listen(path, listener, error)) << error;
  // The child connects and then exits at once, leaving its connection queued and not yet accepted.
  const pid_t child = fork();
  if (child == 0) {
    ScopedFd client;
    _exit(ServiceSocket::Connect(path, client, error) == Connect::kConnected ? 0 : 1);
  }
  int status = 0;
  // Reaping the child makes sure it has ended before Accept reads its credentials.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ScopedFd accepted;
  ServiceSocket::Peer peer;
  ASSERT_TRUE(ServiceSocket::Accept(listener.get(), accepted, peer, error)) << error;
  EXPECT_EQ(peer.pid, child);
  // StillRuns needs a valid pidfd and a successful signal 0, and the child is gone.
  EXPECT_FALSE(ServiceSocket::StillRuns(peer));
}

TEST(ServiceSocket, ConnectTellsAMissingServiceFromAnUnusablePath) {
  testing_support::TempRoot root;
  struct Case {
    const char* name;
    std::string path;
    Connect expected;
    int error;
  };
  // sun_path holds 108 bytes including the NUL. The case names count the root, one separator and
  // the x's. With a 20-character root, 86 x's give 107 bytes, which still fits. 87 x's give 108
  // bytes, which MakeAddress refuses.
  const Case cases[] = {
      {"no socket file", root.Under("missing.socket"), Connect::kNoService, ENOENT},
      {"107 bytes: still an address", root.Under(std::string(106 - root.path().size(), 'x')),
       Connect::kNoService, ENOENT},
      {"108 bytes: too long", root.Under(std::string(107 - root.path().size(), 'x')),
       Connect::kCannotMake, ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFd connection;
    int error = 0;
    EXPECT_EQ(ServiceSocket::Connect(c.path, connection, error), c.expected);
    EXPECT_EQ(error, c.error);
    // Connect resets `connection` first, so every failure leaves it invalid.
    EXPECT_FALSE(connection.valid());
  }
}

TEST(ServiceSocket, ListenReplacesOnlyAStaleSocket) {
  testing_support::TempRoot root;
  const std::string path = root.Under("service.socket");
  int error = 0;
  {
    ScopedFd first;
    ASSERT_TRUE(ServiceSocket::Listen(path, first, error));
    ScopedFd second;
    // The second bind fails with EADDRINUSE. RemoveStaleSocket sees that the path answers and
    // leaves it in place.
    EXPECT_FALSE(ServiceSocket::Listen(path, second, error));
    EXPECT_EQ(error, EADDRINUSE);
  }
  // The first listener is gone; its socket file stays behind, answering nobody.
  ASSERT_TRUE(std::filesystem::is_socket(path));
  // Closing the listener does not unlink its file, and a connect to that file is refused.
  EXPECT_FALSE(ServiceSocket::Answers(path));
  ScopedFd again;
  // The stale file is unlinked and the second bind succeeds.
  EXPECT_TRUE(ServiceSocket::Listen(path, again, error)) << error;
  EXPECT_TRUE(ServiceSocket::Answers(path));

  const std::string file = root.Under("plain-file");
  testing_support::WriteFile(file, "data");
  ScopedFd blocked;
  // lstat shows the path is not a socket, so RemoveStaleSocket keeps the file and the EADDRINUSE
  // from bind stands.
  EXPECT_FALSE(ServiceSocket::Listen(file, blocked, error));
  EXPECT_EQ(error, EADDRINUSE);
  EXPECT_EQ(testing_support::ReadFile(file), "data");
}

}  // namespace
