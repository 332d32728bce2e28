/*
 * Runs CommBridgeImpl over real named pipes in /tmp in three setups: two bridges in one process,
 * one bridge against the test's own raw descriptors (RawParent), and one bridge against a spawned
 * peer program. Each test takes a fresh Channel, whose destructor unlinks both pipe files. Connect
 * opens the parent side on a thread while the child side opens here, because each side's open
 * waits for a reader on the other pipe. NextPacket polls CBReadPacket, since the listener thread
 * queues packets on its own time. ExpectPacket checks a received packet against the fixed 0xFFFF
 * aux and a dataLength that counts the NUL.
 */
#include "messaging/CommBridgeImpl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/utils/StringUtils.h"
#include "foundation/utils/testing/UtilityLogCapture.h"
#include "messaging/MsgQueue.h"
#include "testing/LocalUsers.h"
#include "testing/ScopedConsole.h"
#include "testing/SkipOutsideCI.h"

// Handed to posix_spawn so that spawned processes get this process's environment.
extern char** environ;

namespace {

using CommunicationBridge::CBPacket;
using CommunicationBridge::PipeContext;
using CommunicationBridge::PipeContextChild;
using CommunicationBridge::PipeContextParent;
using testing_support::LocalUser;
using testing_support::UtilityLogCapture;

// initCommBridge makes timeoutMs / 500 tries, so 20000 allows up to 40 tries of 500 ms before it
// answers 4.
constexpr unsigned int kConnectMs = 20000;
// Text of the error packet the listener queues when the other side closes or sends what the bridge
// rejects; several tests compare whole packets against it.
const char kClosedText[] = "Pipe is closed on other end or is invalid";
// Connect's pair when both initCommBridge calls answer 0.
const std::pair<int, int> kBothConnected{0, 0};

// A channel name of the test's own; its pipe files in /tmp go at the end.
class Channel {
 public:
  // The GUID gives each test its own pipe files, so tests never meet each other's pipes.
  Channel() {
    std::string guid;
    StringUtils::GUIDString(guid);
    name_ = "quorvane-bridge-test-" + guid;
  }
  // Unlinks both paths whether or not anything made them; unlinking a missing path only fails.
  ~Channel() {
    unlink(in().c_str());
    unlink(out().c_str());
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  const std::string& name() const { return name_; }
  // The same paths the bridge builds from "/tmp/" and the name, with the _IN and _OUT suffixes.
  std::string in() const { return "/tmp/" + name_ + "_IN"; }
  std::string out() const { return "/tmp/" + name_ + "_OUT"; }

 private:
  std::string name_;
};

// Counts one bridge's notifications.
struct Notifications {
  std::atomic<int> count{0};
  // The bridge hands its stored context back, here the Notifications itself. The count is atomic
  // because the bridge calls this on whichever thread queued the packet.
  static void Count(void* self) { ++static_cast<Notifications*>(self)->count; }
};

// Opens the parent side on a thread and the child side here; both answers.
std::pair<int, int> Connect(CommBridgeImpl& parent, CommBridgeImpl& child, const std::string& name,
                            Notifications* parentNotifications = nullptr) {
  // -100 is outside initCommBridge's answers, so a missing answer shows in the pair.
  int parentAnswer = -100;
  // The parent opens on its own thread because its initCommBridge waits for the child to open the
  // other ends. Opening both here, one after the other, would use up the first call's whole
  // timeout.
  std::thread opener([&] {
    parentAnswer = parent.initCommBridge(
        PipeContextParent, name, true, kConnectMs,
        parentNotifications != nullptr ? &Notifications::Count : nullptr, parentNotifications);
  });
  // Only the parent may get a notification callback; the child is only ever polled.
  const int childAnswer =
      child.initCommBridge(PipeContextChild, name, true, kConnectMs, nullptr, nullptr);
  opener.join();
  return {parentAnswer, childAnswer};
}

// Polls until the answer is other than "nothing waiting" (1); gives up after
// 20 s so that a lost packet fails the test instead of hanging it.
int NextPacket(CommBridgeImpl& bridge, CBPacket& packet) {
  // 20 s of 1 ms polls, roughly 20000 reads, before a missing packet ends the loop with answer 1.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int answer = bridge.CBReadPacket(packet);
  while (answer == 1 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    answer = bridge.CBReadPacket(packet);
  }
  return answer;
}

// dataLength counts the NUL the writer sends, so text of n bytes arrives with dataLength n + 1:
// "hello" gives 6.
void ExpectPacket(const CBPacket& packet, uint32_t id, const std::string& data) {
  EXPECT_EQ(packet.id, id);
  EXPECT_EQ(packet.aux, 0xFFFFu);
  EXPECT_EQ(packet.dataLength, data.size() + 1);
  EXPECT_EQ(packet.data.size(), data.size());
  EXPECT_TRUE(packet.data == data);
}

// Exactly one error packet with `text`, then the closed answer.
void ExpectOneErrorPacketThenClosed(CommBridgeImpl& bridge, const std::string& text) {
  CBPacket packet;
  ASSERT_EQ(NextPacket(bridge, packet), 0);
  ExpectPacket(packet, 4, text);
  // A second -4 shows the closed answer stays and that no further error packet follows.
  EXPECT_EQ(bridge.CBReadPacket(packet), -4);
  EXPECT_EQ(bridge.CBReadPacket(packet), -4);
}

// The header's bytes in host order, the same layout the bridge writes; the static_assert further
// down ties the golden bytes to little-endian.
std::string Header(uint32_t id, uint32_t aux, uint32_t length) {
  const CommunicationBridge::CBPacketHeader header{id, aux, length};
  return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// All bytes waiting on a non-blocking descriptor.
std::string Drain(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  return bytes;
}

// lstat, so a symbolic link is seen as itself; 0 for a missing path. Equal inodes before and after
// show that a pipe was reused and not replaced.
ino_t Inode(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// The child side as a bridge and the parent side as the test's own raw ends,
// so that the test sees the bytes the bridge writes and feeds it any bytes.
struct RawParent {
  // Order matters. Both FIFOs are made 0600 so that the bridge accepts them. The raw read end of
  // _IN opens before the bridge, so the child's write-side open finds a reader. A non-blocking
  // write open of _OUT fails with ENXIO until a reader exists, so it has to come after
  // initCommBridge has opened the bridge's read end.
  RawParent() {
    mkfifo(channel.in().c_str(), 0600);
    mkfifo(channel.out().c_str(), 0600);
    readFd = open(channel.in().c_str(), O_RDONLY | O_NONBLOCK);
    answer =
        bridge.initCommBridge(PipeContextChild, channel.name(), true, kConnectMs, nullptr, nullptr);
    writeFd = open(channel.out().c_str(), O_WRONLY | O_NONBLOCK);
  }
  // The bridge closes first and its listener is joined; then the raw ends close, and the Channel
  // member, destroyed last, unlinks the files.
  ~RawParent() {
    bridge.closeBridge();
    CloseRead();
    CloseWrite();
  }
  // Writes all bytes while the bridge reads them; false when it stops reading.
  bool Write(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = write(writeFd, bytes.data() + done, bytes.size() - done);
      if (put > 0) {
        done += static_cast<size_t>(put);
      } else if (put < 0 && errno == EAGAIN) {
        pollfd writable{writeFd, POLLOUT, 0};
        if (poll(&writable, 1, 20000) != 1) return false;
      } else {
        return false;
      }
    }
    return true;
  }
  void CloseRead() {
    if (readFd >= 0) close(readFd);
    readFd = -1;
  }
  void CloseWrite() {
    if (writeFd >= 0) close(writeFd);
    writeFd = -1;
  }

  // Declared first: it is built before the bridge and destroyed after the bridge has closed.
  Channel channel;
  CommBridgeImpl bridge;  // the child side
  int readFd = -1;        // "_IN": what the bridge writes
  int writeFd = -1;       // "_OUT": what the bridge reads
  int answer = -100;
};

TEST(CommBridgeImplTest, ConnectedBridgesCarryPacketsBothWays) {
  Channel channel;
  CommBridgeImpl parent;
  CommBridgeImpl child;
  ASSERT_EQ(Connect(parent, child, channel.name()), kBothConnected);

  // Filled with other values to show that an idle read overwrites every field.
  CBPacket idle{1, 2, 3, "left over"};
  EXPECT_EQ(child.CBReadPacket(idle), 1);
  EXPECT_EQ(idle.id, 0xFFFFu);
  EXPECT_EQ(idle.aux, 0xFFFFu);
  EXPECT_EQ(idle.dataLength, 0u);
  EXPECT_EQ(idle.data, "");

  struct Case {
    const char* name;
    CBPacket sent;
    std::string received;
  };
  // The UTF-8 literal is split before "e" because a hex escape would take the e as one more digit.
  // 409599 bytes plus the NUL make 409600, the longest text that is accepted.
  const Case cases[] = {
      {"plain text", {10, 0xFFFF, 6, "hello"}, "hello"},
      {"empty text", {11, 0xFFFF, 1, ""}, ""},
      {"UTF-8 text",
       {12, 0xFFFF, 8,
        "gr\xC3\xBC\xC3\x9F"
        "e"},
       "gr\xC3\xBC\xC3\x9F"
       "e"},
      {"caller's dataLength ignored", {13, 0xFFFF, 999, "abc"}, "abc"},
      {"largest text", {14, 0xFFFF, 0, std::string(409599, 'x')}, std::string(409599, 'x')},
  };
  // All five packets are written before any is read, so they have to wait in the child's queue and
  // come out in order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parent.CBWritePacket(c.sent), 0);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CBPacket packet;
    ASSERT_EQ(NextPacket(child, packet), 0);
    ExpectPacket(packet, c.sent.id, c.received);
  }

  // The other direction, which the parent's own listener reads.
  ASSERT_EQ(child.CBWritePacket({20, 0xFFFF, 0, "back"}), 0);
  CBPacket packet;
  ASSERT_EQ(NextPacket(parent, packet), 0);
  ExpectPacket(packet, 20, "back");
  EXPECT_EQ(parent.closeBridge(), 0);
  EXPECT_EQ(child.closeBridge(), 0);
}

TEST(CommBridgeImplTest, OtherSideClosingLeavesOneErrorPacketAndTheBridgeReopens) {
  Channel channel;
  Notifications notifications;
  CommBridgeImpl parent;
  CommBridgeImpl child;
  ASSERT_EQ(Connect(parent, child, channel.name(), &notifications), kBothConnected);
  // After a first packet, the parent takes any end of file as the end of the channel.
  ASSERT_EQ(child.CBWritePacket({1, 0xFFFF, 0, "first"}), 0);
  CBPacket packet;
  ASSERT_EQ(NextPacket(parent, packet), 0);
  ExpectPacket(packet, 1, "first");
  // Captures logs only from here on, so the lines checked below come from the close and not from
  // the connect.
  UtilityLogCapture log;

  EXPECT_EQ(child.closeBridge(), 0);
  ExpectOneErrorPacketThenClosed(parent, kClosedText);
  // 2 notifications: one for "first" and one for the error packet queued when the child went.
  EXPECT_EQ(notifications.count, 2);
  EXPECT_TRUE(log.Has(30, "is closed on other end or is invalid"));
  // Once the error packet has ended the connection, writes answer -4 and nothing is sent.
  EXPECT_EQ(parent.CBWritePacket({1, 0xFFFF, 0, "late"}), -4);
  EXPECT_TRUE(log.Has(40, "not initialized, aborting write."));

  // The parent's listener ended on its own; opening again replaces it.
  ASSERT_EQ(Connect(parent, child, channel.name()), kBothConnected);
  ASSERT_EQ(child.CBWritePacket({2, 0xFFFF, 0, "again"}), 0);
  ASSERT_EQ(NextPacket(parent, packet), 0);
  ExpectPacket(packet, 2, "again");
  EXPECT_EQ(parent.closeBridge(), 0);
  EXPECT_EQ(child.closeBridge(), 0);
}

TEST(CommBridgeImplTest, OpeningAConnectedBridgeAnswersFiveAndTakesTheNewCallback) {
  Channel channel;
  Notifications first;
  Notifications second;
  CommBridgeImpl parent;
  CommBridgeImpl child;
  ASSERT_EQ(Connect(parent, child, channel.name(), &first), kBothConnected);
  UtilityLogCapture log;

  EXPECT_EQ(parent.initCommBridge(PipeContextParent, channel.name(), true, kConnectMs,
                                  &Notifications::Count, &second),
            5);
  EXPECT_TRUE(log.Has(30, "Pipe already initialized."));
  ASSERT_EQ(child.CBWritePacket({30, 0xFFFF, 0, "still connected"}), 0);
  CBPacket packet;
  ASSERT_EQ(NextPacket(parent, packet), 0);
  ExpectPacket(packet, 30, "still connected");

  EXPECT_EQ(parent.closeBridge(), 0);  // joins the listener: its callbacks are done
  // The callback given with the answer 5 replaced the first one, so packet 30 notifies only
  // `second`.
  EXPECT_EQ(first.count, 0);
  EXPECT_EQ(second.count, 1);
  EXPECT_EQ(child.closeBridge(), 0);
}

TEST(CommBridgeImplTest, BadNameOrContextAnswersMinusSevenAndCreatesNothing) {
  Channel channel;
  struct Case {
    const char* name;
    int context;
    std::string channelName;
    const char* line;
  };
  // Contexts 0 and 5 are refused for their value. The other two cases fail on the name alone.
  const Case cases[] = {
      {"context 0", 0, channel.name(), "Pipe context is invalid with value 0"},
      {"context 5", 5, channel.name(), "Pipe context is invalid with value 5"},
      {"empty name", 1, "", "Pipe name is empty."},
      {"name with a slash", 3, "../" + channel.name(), "is not a plain file name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityLogCapture log;
    CommBridgeImpl bridge;
    EXPECT_EQ(bridge.initCommBridge(static_cast<PipeContext>(c.context), c.channelName, true,
                                    kConnectMs, nullptr, nullptr),
              -7);
    EXPECT_TRUE(log.Has(40, c.line));
    // A refused name or context leaves no pipe files under the channel's name.
    EXPECT_FALSE(Exists(channel.in()));
    EXPECT_FALSE(Exists(channel.out()));
    CBPacket packet;
    // The refused bridge stays unconnected, so a read answers -4 and not 1.
    EXPECT_EQ(bridge.CBReadPacket(packet), -4);
  }
}

TEST(CommBridgeImplTest, NoReaderOnTheOtherPipeAnswersFourAndClosesTheReadEnd) {
  struct Case {
    const char* name;
    bool wait;
    unsigned int timeoutMs;
  };
  // 499 / 500 is 0 in integer division, and the test expects the same 4 as the single try made
  // without waiting.
  const Case cases[] = {
      {"one try without waiting", false, 60000},
      {"wait shorter than one try", true, 499},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channel channel;
    UtilityLogCapture log;
    CommBridgeImpl parent;
    EXPECT_EQ(parent.initCommBridge(PipeContextParent, channel.name(), c.wait, c.timeoutMs, nullptr,
                                    nullptr),
              4);
    EXPECT_TRUE(log.Has(50, "Opening write pipe failed. Errno couldn't be determined."));
    // Nobody reads "_IN" any more.
    const int fd = open(channel.in().c_str(), O_WRONLY | O_NONBLOCK);
    const int error = errno;
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, ENXIO);
    if (fd >= 0) close(fd);
    CBPacket packet;
    EXPECT_EQ(parent.CBReadPacket(packet), -4);
  }
}

TEST(CommBridgeImplTest, StalePipesAreReused) {
  Channel channel;
  // Made ahead by the test as private 0600 FIFOs, the only kind the bridge reuses.
  ASSERT_EQ(mkfifo(channel.in().c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(channel.out().c_str(), 0600), 0);
  const ino_t in = Inode(channel.in());
  const ino_t out = Inode(channel.out());
  UtilityLogCapture log;
  CommBridgeImpl parent;
  CommBridgeImpl child;

  // Two rounds show that closeBridge leaves the pipes for the next open.
  for (uint32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Connect(parent, child, channel.name()), kBothConnected);
    ASSERT_EQ(parent.CBWritePacket({40 + round, 0xFFFF, 0, "round"}), 0);
    CBPacket packet;
    ASSERT_EQ(NextPacket(child, packet), 0);
    ExpectPacket(packet, 40 + round, "round");
    EXPECT_EQ(parent.closeBridge(), 0);
    EXPECT_EQ(child.closeBridge(), 0);
  }
  // The same inodes: the bridge opened the existing FIFOs and did not recreate them.
  EXPECT_EQ(Inode(channel.in()), in);
  EXPECT_EQ(Inode(channel.out()), out);
  EXPECT_TRUE(log.Has(30, "Write pipe already exists."));
  EXPECT_TRUE(log.Has(30, "Read pipe already exists."));
}

// Root, the elevated child, takes pipes of root and of the user who asked
// for the elevation, and no one else's: the channel name is on its command
// line for every user to read.
TEST(CommBridgeImplTest, RootTakesPipesOfRootAndOfTheUserWhoAskedOnly) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "only root may use another user's pipes";
  LocalUser user;
  LocalUser stranger;
  if (!testing_support::FindLocalUser("nobody", user) ||
      !testing_support::FindLocalUser("daemon", stranger))
    SKIP_OUTSIDE_CI() << "needs the local accounts nobody and daemon";
  struct Case {
    const char* name;
    uid_t owner;
    const char* sudoUser;   // nullptr: unset
    const char* pkexecUid;  // nullptr: unset
    std::pair<int, int> answers;
  };
  const std::string userUid = user.uidText();
  const std::string strangerUid = stranger.uidText();
  const std::string notANumber = userUid + "x";
  const std::pair<int, int> refused{-6, -6};
  // In "PKEXEC_UID comes before SUDO_USER", SUDO_USER names the pipes' owner, but PKEXEC_UID names
  // the stranger, so the pipes are refused. In "not a number", the user's uid with "x" appended is
  // refused as a whole and is not read as its leading digits.
  const Case cases[] = {
      {"root's own", 0, nullptr, nullptr, kBothConnected},
      {"of the user PKEXEC_UID names", user.uid, nullptr, userUid.c_str(), kBothConnected},
      {"of the user SUDO_USER names", user.uid, "nobody", nullptr, kBothConnected},
      {"of a user when nobody asked", user.uid, nullptr, nullptr, refused},
      {"of another user than the one who asked", stranger.uid, nullptr, userUid.c_str(), refused},
      {"PKEXEC_UID comes before SUDO_USER", user.uid, "nobody", strangerUid.c_str(), refused},
      {"PKEXEC_UID that is not a number", user.uid, nullptr, notANumber.c_str(), refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScopedConsole asked(c.sudoUser, c.pkexecUid);
    Channel channel;
    for (const std::string& path : {channel.in(), channel.out()}) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      // Both pipes are handed to the case's owner, with group 0, before any bridge looks at them.
      ASSERT_EQ(chown(path.c_str(), c.owner, 0), 0);
    }
    UtilityLogCapture log;
    CommBridgeImpl parent;
    CommBridgeImpl child;
    // A refused owner fails both sides at once with -6, so Connect returns without waiting.
    ASSERT_EQ(Connect(parent, child, channel.name()), c.answers);
    if (c.answers != kBothConnected) {
      EXPECT_TRUE(log.Has(50, "Refusing pipe /tmp/" + channel.name()));
      continue;
    }
    ASSERT_EQ(child.CBWritePacket({3, 0xFFFF, 0, "through"}), 0);
    CBPacket packet;
    ASSERT_EQ(NextPacket(parent, packet), 0);
    ExpectPacket(packet, 3, "through");
  }
}

// The elevated child may reach the channel before its unelevated parent,
// which trusts only pipes of its own user.
TEST(CommBridgeImplTest, ElevatedProcessGivesThePipesItMakesToTheUserWhoAsked) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "only root may give a pipe away";
  LocalUser user;
  if (!testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs the account nobody";
  struct Case {
    const char* name;
    const char* sudoUser;   // nullptr: unset
    const char* pkexecUid;  // nullptr: unset
    uid_t owner;
  };
  const std::string userUid = user.uidText();
  const Case cases[] = {
      {"asked through pkexec or the helper tool", nullptr, userUid.c_str(), user.uid},
      {"asked through sudo", "nobody", nullptr, user.uid},
      {"nobody asked", nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScopedConsole asked(c.sudoUser, c.pkexecUid);
    Channel channel;
    CommBridgeImpl child;
    // Nobody opens the other side and wait is false, so the answer is 4; the pipes the child made
    // stay behind for the checks below.
    EXPECT_EQ(child.initCommBridge(PipeContextChild, channel.name(), false, 0, nullptr, nullptr),
              4);
    for (const std::string& path : {channel.in(), channel.out()}) {
      SCOPED_TRACE(path);
      struct stat info {};
      ASSERT_EQ(lstat(path.c_str(), &info), 0);
      EXPECT_TRUE(S_ISFIFO(info.st_mode));
      // Owned by the user named in PKEXEC_UID or SUDO_USER when one is set, else by root, and
      // always 0600.
      EXPECT_EQ(info.st_uid, c.owner);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
  }
}

TEST(CommBridgeImplTest, RefusesPipesOthersCouldReach) {
  enum class Plant { Fifo, RegularFile, SymlinkToPrivateFifo };
  struct Case {
    const char* name;
    Plant plant;
    mode_t mode;
    bool atIn;  // else at "_OUT"
  };
  // The cases alternate between _IN and _OUT so that both paths are checked. The symbolic link's
  // target is a private FIFO that would itself pass, so only the link is refused.
  const Case cases[] = {
      {"FIFO anyone may open", Plant::Fifo, 0666, false},
      {"FIFO the group may read", Plant::Fifo, 0640, true},
      {"FIFO others may write", Plant::Fifo, 0602, false},
      {"regular file", Plant::RegularFile, 0600, false},
      {"symbolic link to a private FIFO", Plant::SymlinkToPrivateFifo, 0600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channel channel;
    const std::string path = c.atIn ? channel.in() : channel.out();
    const std::string target = "/tmp/" + channel.name() + "_target";
    if (c.plant == Plant::Fifo) {
      // mkfifo's mode is reduced by the umask, so chmod sets the exact bits under test.
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    } else if (c.plant == Plant::RegularFile) {
      std::ofstream(path) << "planted";
    } else {
      ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    }
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);

    UtilityLogCapture log;
    CommBridgeImpl bridge;
    EXPECT_EQ(bridge.initCommBridge(PipeContextParent, channel.name(), false, 0, nullptr, nullptr),
              -6);
    EXPECT_TRUE(log.Has(50, "Refusing pipe " + path));
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    // Unchanged mode and inode: the bridge neither changed, replaced nor removed what it refused.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (c.plant == Plant::RegularFile) {
      std::ifstream planted(path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(planted), {}), "planted");
    }
    CBPacket packet;
    EXPECT_EQ(bridge.CBReadPacket(packet), -4);
    // The target is not one of the Channel's paths, so its destructor would not remove it.
    unlink(target.c_str());
  }
}

TEST(CommBridgeImplTest, RefusesPipesOfAnotherUser) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "needs root to act as another user";
  Channel channel;
  ASSERT_EQ(mkfifo(channel.in().c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(channel.out().c_str(), 0600), 0);
  // The FIFOs belong to root, the test's user; the forked child drops to another uid and gid and
  // meets them as another user's pipes.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit 10 when the ids cannot be changed, 11 when the answer or the log line is wrong.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    UtilityLogCapture log;
    CommBridgeImpl bridge;
    const int answer =
        bridge.initCommBridge(PipeContextParent, channel.name(), false, 0, nullptr, nullptr);
    // Refused for its owner, before any attempt to open it.
    _exit(answer == -6 && log.Has(50, "Refusing pipe") ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A parent makes its channel's pipes before it hands the name on, and
// removes them when the other side will never come.
TEST(CommBridgeImplTest, PipesAreMadeAheadPrivatelyAndRemoved) {
  Channel channel;
  CommBridgeImpl bridge;
  ASSERT_TRUE(bridge.createPipes(channel.name()));
  for (const std::string& path : {channel.in(), channel.out()}) {
    SCOPED_TRACE(path);
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  const ino_t in = Inode(channel.in());
  // Made again, the same pipes stay; the bridge opens on them.
  ASSERT_TRUE(bridge.createPipes(channel.name()));
  EXPECT_EQ(Inode(channel.in()), in);
  CommBridgeImpl child;
  ASSERT_EQ(Connect(bridge, child, channel.name()), kBothConnected);
  EXPECT_EQ(Inode(channel.in()), in);
  EXPECT_EQ(bridge.closeBridge(), 0);
  EXPECT_EQ(child.closeBridge(), 0);

  // Allowed only after both bridges are closed.
  bridge.removePipes(channel.name());
  EXPECT_FALSE(Exists(channel.in()));
  EXPECT_FALSE(Exists(channel.out()));

  struct Case {
    const char* name;
    std::string channelName;
  };
  const Case cases[] = {{"empty name", ""}, {"name with a slash", "../" + channel.name()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(bridge.createPipes(c.channelName));
  }
  // The rejected names left nothing at the channel's paths; the regular file at _OUT is then
  // planted where a FIFO should be.
  EXPECT_FALSE(Exists(channel.in()));
  std::ofstream(channel.out()) << "planted";
  UtilityLogCapture log;
  EXPECT_FALSE(bridge.createPipes(channel.name()));
  EXPECT_TRUE(log.Has(50, "Refusing pipe " + channel.out()));
}

// A little-endian host writes id 0x01020304 as bytes 4, 3, 2, 1.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the golden bytes are little-endian");

TEST(CommBridgeImplTest, WritesTheFixedLayoutAndRefusesTooLongTexts) {
  RawParent raw;
  ASSERT_EQ(raw.answer, 0);
  UtilityLogCapture log;
  struct Case {
    const char* name;
    CBPacket packet;
    int answer;
    std::string bytes;
  };
  // The layout is 4 bytes of id, 4 of aux and 4 of length, then the text and its NUL. "hi" gets
  // length 3 whatever dataLength says, 15 bytes in all. 409600 x plus the NUL is 409601, one over
  // the limit, so nothing reaches the pipe and Drain gives "".
  const Case cases[] = {
      {"short text, caller's length ignored",
       {7, 0xFFFF, 999, "hi"},
       0,
       Bytes({7, 0, 0, 0, 0xFF, 0xFF, 0, 0, 3, 0, 0, 0, 'h', 'i', 0})},
      {"empty text, aux carried",
       {0x01020304, 0x1234, 0, ""},
       0,
       Bytes({4, 3, 2, 1, 0x34, 0x12, 0, 0, 1, 0, 0, 0, 0})},
      {"text one byte too long", {8, 0xFFFF, 0, std::string(409600, 'x')}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raw.bridge.CBWritePacket(c.packet), c.answer);
    EXPECT_EQ(Drain(raw.readFd), c.bytes);
  }
  EXPECT_TRUE(log.Has(40, "Data size 409601 is larger than max buffer size, aborting write."));
}

// The error packet ends the connection in the step that queues it: a read
// that has taken it is answered "closed" next, before the pipes are closed.
TEST(CommBridgeImplTest, TakenErrorPacketIsFollowedByClosedAtOnce) {
  RawParent raw;
  ASSERT_EQ(raw.answer, 0);
  // Queued straight into the bridge while it is still connected, as a closing listener would.
  raw.bridge.insertErrorPacket("gone");
  CBPacket packet;
  ASSERT_EQ(raw.bridge.CBReadPacket(packet), 0);
  ExpectPacket(packet, 4, "gone");
  // -4 at once: the same step that queued the error packet cleared the connected flag.
  EXPECT_EQ(raw.bridge.CBReadPacket(packet), -4);
}

TEST(CommBridgeImplTest, ReadsOnlyWhatThePacketHolds) {
  struct Case {
    const char* name;
    std::string bytes;                                      // written, then the writer closes
    std::vector<std::pair<uint32_t, std::string>> packets;  // queued before the error packet
  };
  // "ab\0cd\0" needs its explicit length 6 because a literal stops at its first NUL. The text ends
  // at the body's first NUL, so only "ab" is kept. A body without a NUL keeps all 3 bytes. A
  // length of 0 or 409601, a header of 5 of its 12 bytes, or a body of 4 of its 10 bytes gives no
  // packet, only the error packet.
  const Case cases[] = {
      {"two texts in one body", Header(9, 0xFFFF, 6) + std::string("ab\0cd\0", 6), {{9, "ab"}}},
      {"body without NUL", Header(9, 0xFFFF, 3) + "xyz", {{9, "xyz"}}},
      {"two packets",
       Header(1, 0xFFFF, 2) + "a" + '\0' + Header(2, 0xFFFF, 2) + "b" + '\0',
       {{1, "a"}, {2, "b"}}},
      {"length above the maximum", Header(9, 0xFFFF, 409601) + std::string(409600, 'x') + '\0', {}},
      {"length 0", Header(9, 0xFFFF, 0), {}},
      {"header cut short", Header(9, 0xFFFF, 3).substr(0, 5), {}},
      {"body cut short", Header(9, 0xFFFF, 10) + "abcd", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawParent raw;
    ASSERT_EQ(raw.answer, 0);
    // The result is ignored: after a bad length the bridge closes the pipe while bytes are still
    // being written.
    raw.Write(c.bytes);  // stops early once the bridge gives up on the pipe
    raw.CloseWrite();
    for (const auto& [id, text] : c.packets) {
      CBPacket packet;
      ASSERT_EQ(NextPacket(raw.bridge, packet), 0);
      ExpectPacket(packet, id, text);
    }
    ExpectOneErrorPacketThenClosed(raw.bridge, kClosedText);
  }
}

// A peer that sends faster than the owner reads is an invalid pipe once the
// queue is full: its packets go, the pipes close, and the owner's next read
// is the error packet.
TEST(CommBridgeImplTest, PeerThatFillsTheQueueEndsAsAnInvalidPipe) {
  RawParent raw;
  ASSERT_EQ(raw.answer, 0);
  UtilityLogCapture log;
  // Each packet is 12 + 409600 = 409612 bytes, the largest the bridge accepts.
  const std::string packet = Header(12, 0xFFFF, 409600) + std::string(409599, 'f') + '\0';
  // Far more than the queue holds; the bridge stops reading well before.
  const size_t most = 3 * MsgQueue::kMaxBytes / packet.size();
  size_t sent = 0;
  while (sent < most && raw.Write(packet)) ++sent;
  EXPECT_LT(sent, most) << "the bridge never stopped reading";
  // The queue must have taken at least as many whole packets as kMaxBytes holds before it refused
  // one.
  EXPECT_GE(sent, MsgQueue::kMaxBytes / packet.size());
  EXPECT_TRUE(log.Has(40, "sent more than the queue holds"));
  ExpectOneErrorPacketThenClosed(raw.bridge, kClosedText);
}

TEST(CommBridgeImplTest, FailedWriteClosesTheBridgeWithOneErrorPacket) {
  RawParent raw;
  ASSERT_EQ(raw.answer, 0);
  UtilityLogCapture log;
  // With no reader left on _IN, the next write fails with EPIPE.
  raw.CloseRead();
  EXPECT_EQ(raw.bridge.CBWritePacket({5, 0xFFFF, 0, "nobody reads"}), -1);
  EXPECT_TRUE(log.Has(40, ", errno: " + std::to_string(EPIPE)));
  EXPECT_TRUE(log.Has(40, "Writing info packet to pipe failed with error code -1"));
  // A failed write queues its own error text, not the closed text.
  ExpectOneErrorPacketThenClosed(raw.bridge, "Error in sending the data to the pipe");
}

// The other side sends its last packets and goes (an elevated child after
// its last state block): a write that fails because it is gone must not
// lose what it sent before, which still waits in the pipe.
TEST(CommBridgeImplTest, FailedWriteKeepsWhatTheOtherSideSentBeforeItWent) {
  RawParent raw;
  ASSERT_EQ(raw.answer, 0);
  // 50 packets take the listener about 250 ms, so most of them still wait in the pipe when the
  // write fails.
  constexpr int kPackets = 50;  // the listener takes one header per 5 ms
  std::string bytes;
  for (int i = 0; i < kPackets; ++i) {
    const std::string text = "last " + std::to_string(i);
    bytes += Header(6, 0xFFFF, static_cast<uint32_t>(text.size() + 1)) + text + '\0';
  }
  ASSERT_TRUE(raw.Write(bytes));
  raw.CloseRead();
  raw.CloseWrite();
  EXPECT_EQ(raw.bridge.CBWritePacket({5, 0xFFFF, 0, "to nobody"}), -1);
  // After the failed write the bridge answers -4, even though the listener is still reading.
  EXPECT_EQ(raw.bridge.CBWritePacket({5, 0xFFFF, 0, "again"}), -4);
  for (int i = 0; i < kPackets; ++i) {
    SCOPED_TRACE(i);
    CBPacket packet;
    ASSERT_EQ(NextPacket(raw.bridge, packet), 0);
    ExpectPacket(packet, 6, "last " + std::to_string(i));
  }
  // One error packet, and with the closed text: the listener ends the channel once it has read
  // everything left, not the failed write itself.
  ExpectOneErrorPacketThenClosed(raw.bridge, kClosedText);
}

TEST(CommBridgeImplTest, CloseBridgeEndsTheListenerWhileTheOtherSideStaysOpen) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The second case leaves the listener in the middle of a body it will never finish: 4 of 100
  // bytes.
  const Case cases[] = {
      {"waiting for a header", ""},
      {"in the middle of a body", Header(9, 0xFFFF, 100) + "abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawParent raw;
    ASSERT_EQ(raw.answer, 0);
    ASSERT_TRUE(raw.Write(c.bytes));
    // Lets the listener reach its wait; the outcome does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(raw.bridge.closeBridge(), 0);
    CBPacket packet;
    EXPECT_EQ(raw.bridge.CBReadPacket(packet), -4);  // the partial packet is dropped
  }
}

// A process of /bin/sleep for `seconds`, reaped at the end of the test.
struct SleepingProcess {
  // argv needs char* and not const char*, so both strings are writable copies that outlive the
  // spawn. A failed spawn leaves pid at -1, which the tests assert against.
  explicit SleepingProcess(const char* seconds) {
    char program[] = "/bin/sleep";
    std::string duration = seconds;
    char* argv[] = {program, duration.data(), nullptr};
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  // SIGKILL, then a reap, so no process or zombie outlives the test.
  ~SleepingProcess() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  SleepingProcess(const SleepingProcess&) = delete;
  SleepingProcess& operator=(const SleepingProcess&) = delete;
  pid_t pid = -1;
};

// The other side's process ends before it opens its end of the channel (or
// sends its first packet): the bridge stops waiting for it then, not after
// the full wait. A process still running is waited for as long as asked.
TEST(CommBridgeImplTest, WaitsForTheOtherSideOnlyWhileItsProcessRuns) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    const char* lifetime;  // of the other side's process, in seconds
    bool rawOtherSide;     // the other side opens its read end, never its write end
    unsigned int timeoutMs;
    int answer;
    std::chrono::milliseconds atLeast, atMost;
  };
  // A lifetime of "0" is reaped before the open. "1" ends while the bridge waits, so the answer
  // comes after about a second and not after 60. "30" outlives its 2000 ms timeout, which
  // therefore runs out in full. In the raw case the test holds _IN's read end, so the open answers
  // 0, and the ended peer's missing first packet becomes the error packet.
  const Case cases[] = {
      {"ended before the open", "0", false, 60000, 4, std::chrono::milliseconds(0),
       std::chrono::milliseconds(3000)},
      {"ends during the open", "1", false, 60000, 4, std::chrono::milliseconds(900),
       std::chrono::milliseconds(4000)},
      {"still runs", "30", false, 2000, 4, std::chrono::milliseconds(1900),
       std::chrono::milliseconds(6000)},
      {"ends before its first packet", "0", true, 60000, 0, std::chrono::milliseconds(0),
       std::chrono::milliseconds(3000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channel channel;
    SleepingProcess otherSide(c.lifetime);
    ASSERT_GT(otherSide.pid, 0);
    // Its end, once it has ended.
    const bool endedBefore = std::string(c.lifetime) == "0";
    if (endedBefore) {
      // Reaped here so that the process is surely gone before the bridge starts watching it.
      ASSERT_EQ(waitpid(otherSide.pid, nullptr, 0), otherSide.pid);
    }
    int rawReadEnd = -1;
    if (c.rawOtherSide) {
      mkfifo(channel.in().c_str(), 0600);
      mkfifo(channel.out().c_str(), 0600);
      rawReadEnd = open(channel.in().c_str(), O_RDONLY | O_NONBLOCK);
    }
    CommBridgeImpl bridge;
    bridge.watchOtherSide(otherSide.pid);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(bridge.initCommBridge(c.rawOtherSide ? PipeContextChild : PipeContextParent,
                                    channel.name(), true, c.timeoutMs, nullptr, nullptr),
              c.answer);
    if (c.rawOtherSide) ExpectOneErrorPacketThenClosed(bridge, kClosedText);
    const Clock::duration took = Clock::now() - start;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LE(took, c.atMost);
    // Already reaped: -1 keeps the destructor from signalling or waiting on a pid the system may
    // have reused.
    if (endedBefore) otherSide.pid = -1;
    bridge.closeBridge();
    if (rawReadEnd >= 0) close(rawReadEnd);
  }
}

// The peer process, killed at the end of the test whatever happened.
struct PeerProcess {
  // Kills and reaps a peer that an ASSERT left running.
  ~PeerProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
};

TEST(CommBridgeImplTest, PacketsCrossToAnotherProcessAndItsDeathIsReported) {
  Channel channel;
  PeerProcess peer;
  // The path of the peer program comes from a build definition. Going by the checks below, the
  // peer sends each packet back under the same id with "echo:" before its text.
  std::string program = QUORVANE_COMM_BRIDGE_PEER;
  std::string name = channel.name();
  char* argv[] = {program.data(), name.data(), nullptr};
  ASSERT_EQ(posix_spawn(&peer.pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  CommBridgeImpl parent;
  ASSERT_EQ(parent.initCommBridge(PipeContextParent, name, true, kConnectMs, nullptr, nullptr), 0);
  // 300000 bytes crosses the pipe's buffer several times, and its echo of 300005 bytes plus the
  // NUL stays under the 409600 limit.
  const std::pair<uint32_t, std::string> pings[] = {{50, "ping"}, {51, std::string(300000, 'y')}};
  for (const auto& [id, text] : pings) {
    ASSERT_EQ(parent.CBWritePacket({id, 0xFFFF, 0, text}), 0);
    CBPacket packet;
    ASSERT_EQ(NextPacket(parent, packet), 0);
    ExpectPacket(packet, id, "echo:" + text);
  }

  // SIGKILL gives the peer no chance to close its ends itself; the kernel closes them, and the
  // parent's listener, which has already had a packet, takes the end of file as the end of the
  // channel.
  ASSERT_EQ(kill(peer.pid, SIGKILL), 0);
  ASSERT_EQ(waitpid(peer.pid, nullptr, 0), peer.pid);
  // Already reaped, so PeerProcess's destructor leaves it alone.
  peer.pid = -1;
  ExpectOneErrorPacketThenClosed(parent, kClosedText);
  EXPECT_EQ(parent.closeBridge(), 0);
}

}  // namespace
