/*
 * Checks MessageFrame's encoding and Take on fixed byte strings, and Write and Read over a
 * connected AF_UNIX stream socket pair. Table cases cover partial, empty, longest and oversized
 * messages, timeouts and peers that close.
 */
#include "platform/xpc/MessageFrame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "platform/posix/ScopedFd.h"

namespace {

using platform::MessageFrame;
using platform::ScopedFd;
using Result = MessageFrame::Result;

struct SocketPair {
  SocketPair() {
    int fds[2];
    // Tests cannot go on without sockets, so a failed socketpair aborts the process.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    a.reset(fds[0]);
    b.reset(fds[1]);
  }
  ScopedFd a, b;
};

// The big-endian header for `length`; each cast keeps only the low byte of the shift, so
// Header(0x0304) is 00 00 03 04.
std::string Header(uint32_t length) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length)};
}

TEST(MessageFrame, EncodeIsTheBigEndianLengthThenTheText) {
  EXPECT_EQ(MessageFrame::Encode("<a/>"), std::string("\0\0\0\4<a/>", 8));
  EXPECT_EQ(MessageFrame::Encode(""), std::string("\0\0\0\0", 4));
  // 0x0304 is 772 x's; only the header is compared.
  EXPECT_EQ(MessageFrame::Encode(std::string(0x0304, 'x')).substr(0, 4),
            std::string("\0\0\x03\x04", 4));
}

TEST(MessageFrame, TakeWaitsForWholeMessagesAndRefusesLongOnes) {
  struct Case {
    const char* name;
    std::string buffer;
    MessageFrame::Taken expected;
    std::string text;
    std::string left;
  };
  const Case cases[] = {
      {"empty", "", MessageFrame::Taken::kIncomplete, "", ""},
      {"part of the header", std::string("\0\0", 2), MessageFrame::Taken::kIncomplete, "",
       std::string("\0\0", 2)},
      {"part of the text", Header(5) + "abc", MessageFrame::Taken::kIncomplete, "",
       Header(5) + "abc"},
      {"one message and the next's start", Header(3) + "abc" + Header(1),
       MessageFrame::Taken::kMessage, "abc", Header(1)},
      {"empty message", Header(0), MessageFrame::Taken::kMessage, "", ""},
      {"longest", Header(MessageFrame::kMaxLength), MessageFrame::Taken::kIncomplete, "",
       Header(MessageFrame::kMaxLength)},
      {"one past the longest", Header(MessageFrame::kMaxLength + 1), MessageFrame::Taken::kTooLong,
       "", Header(MessageFrame::kMaxLength + 1)},
      {"all bits set", Header(0xFFFFFFFF), MessageFrame::Taken::kTooLong, "", Header(0xFFFFFFFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer = c.buffer;
    std::string text;
    EXPECT_EQ(MessageFrame::Take(buffer, text), c.expected);
    EXPECT_EQ(text, c.text);
    // On kIncomplete and kTooLong, Take must leave the buffer as it was.
    EXPECT_EQ(buffer, c.left);
  }
}

TEST(MessageFrame, WriteThenReadCarriesTheText) {
  SocketPair pair;
  int error = 0;
  const std::string text = "<action>\n  <actionType>createProcess</actionType>\n</action>\n";
  // Both messages are sent before either is read, so Read must split them apart on the stream by
  // their headers alone.
  ASSERT_EQ(MessageFrame::Write(pair.a.get(), text, -1, error), Result::kDone);
  ASSERT_EQ(MessageFrame::Write(pair.a.get(), "", -1, error), Result::kDone);
  std::string received;
  ASSERT_EQ(MessageFrame::Read(pair.b.get(), received, -1, error), Result::kDone);
  EXPECT_EQ(received, text);
  ASSERT_EQ(MessageFrame::Read(pair.b.get(), received, -1, error), Result::kDone);
  EXPECT_EQ(received, "");
}

TEST(MessageFrame, ReadReportsWhatStoppedIt) {
  struct Case {
    const char* name;
    std::string sent;  // then the sending end closes, unless `keepOpen`
    bool keepOpen;
    Result expected;
  };
  const Case cases[] = {
      {"nothing, still open", "", true, Result::kTimedOut},
      {"half a message, still open", Header(10) + "abc", true, Result::kTimedOut},
      {"closed before a message", "", false, Result::kClosed},
      {"closed inside the header", std::string("\0\0", 2), false, Result::kClosed},
      {"closed inside the text", Header(10) + "abc", false, Result::kClosed},
      {"announces too much", Header(MessageFrame::kMaxLength + 1) + "x", true, Result::kTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    ASSERT_EQ(send(pair.a.get(), c.sent.data(), c.sent.size(), 0),
              static_cast<ssize_t>(c.sent.size()));
    // Closing the sending end after the bytes are in the socket makes the reader see them followed
    // by end of stream.
    if (!c.keepOpen) pair.a.reset();
    std::string text = "untouched";
    int error = 0;
    // A timeout of 0 makes the still-open cases return kTimedOut at once instead of blocking.
    EXPECT_EQ(MessageFrame::Read(pair.b.get(), text, 0, error), c.expected);
    // `text` stays as it was for every result but kDone.
    EXPECT_EQ(text, "untouched");
  }
}

TEST(MessageFrame, WriteRefusesLongTextsAndReportsAClosedPeer) {
  SocketPair pair;
  int error = 0;
  // Refused before anything is sent, so the connection stays usable.
  EXPECT_EQ(
      MessageFrame::Write(pair.a.get(), std::string(MessageFrame::kMaxLength + 1, 'x'), -1, error),
      Result::kTooLong);
  // With the peer closed, the send fails with EPIPE; the test process gets no SIGPIPE and Write
  // returns kClosed.
  pair.b.reset();
  EXPECT_EQ(MessageFrame::Write(pair.a.get(), "<x/>", -1, error), Result::kClosed);
}

}  // namespace
