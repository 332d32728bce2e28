/*
 * Frames messages on stream sockets as a 4-byte big-endian length followed by the text. Write
 * checks the length, encodes the frame and pushes it with non-blocking sends. Read receives the
 * header, checks the announced length, then receives the body. Both wait with poll between calls
 * under one Deadline made at the start. Take does the same framing on bytes that are already
 * buffered.
 */
#include "platform/xpc/MessageFrame.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <utility>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The time left until a deadline, for poll (-1 without limit).
class Deadline {
 public:
  explicit Deadline(int64_t timeoutMs)
      : unlimited_(timeoutMs < 0), end_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  // A deadline already passed gives 0, so poll returns at once and the caller sees kTimedOut; the
  // clamp also keeps very long timeouts within poll's int.
  int remainingMs() const {
    if (unlimited_) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, std::numeric_limits<int>::max()));
  }

 private:
  bool unlimited_;
  Clock::time_point end_;
};

// Waits until `fd` is ready for `events`; kDone, kTimedOut or kFailed.
MessageFrame::Result WaitFor(int fd, short events, const Deadline& deadline, int& error) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, deadline.remainingMs());
    // Any revents counts as ready, including a hang-up or error; the send or recv that follows
    // then reports it.
    if (ready > 0) return MessageFrame::Result::kDone;
    if (ready == 0) return MessageFrame::Result::kTimedOut;
    // An interrupted poll is retried with the time left recomputed, so interruptions never extend
    // the deadline.
    if (errno != EINTR) {
      error = errno;
      return MessageFrame::Result::kFailed;
    }
  }
}

MessageFrame::Result SendAll(int fd, const std::string& bytes, const Deadline& deadline,
                             int& error) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count =
        send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A partial send only advances `sent`; the loop sends the rest from there.
    if (count >= 0) {
      sent += static_cast<size_t>(count);
      continue;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE, reported here as
    // kClosed.
    if (errno == EPIPE || errno == ECONNRESET) return MessageFrame::Result::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
      return MessageFrame::Result::kFailed;
    }
    // The socket buffer is full: wait for room, within the same deadline, then send again.
    const MessageFrame::Result ready = WaitFor(fd, POLLOUT, deadline, error);
    if (ready != MessageFrame::Result::kDone) return ready;
  }
  return MessageFrame::Result::kDone;
}

// Receives exactly `length` bytes into `out`.
MessageFrame::Result ReceiveAll(int fd, char* out, size_t length, const Deadline& deadline,
                                int& error) {
  size_t received = 0;
  while (received < length) {
    const MessageFrame::Result ready = WaitFor(fd, POLLIN, deadline, error);
    if (ready != MessageFrame::Result::kDone) return ready;
    // The recv asks only for the bytes still missing, so it never consumes bytes of the next
    // message.
    const ssize_t count = recv(fd, out + received, length - received, MSG_DONTWAIT);
    if (count > 0) {
      received += static_cast<size_t>(count);
    } else if (count == 0 || errno == ECONNRESET) {
      return MessageFrame::Result::kClosed;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
      return MessageFrame::Result::kFailed;
    }
  }
  return MessageFrame::Result::kDone;
}

uint32_t DecodeLength(const char* header) {
  uint32_t length = 0;
  // Most significant byte first: bytes 00 00 03 04 give 0x0304, that is 772.
  for (uint32_t i = 0; i < MessageFrame::kHeaderSize; ++i)
    length = (length << 8) | static_cast<unsigned char>(header[i]);
  return length;
}

}  // namespace

std::string MessageFrame::Encode(const std::string& text) {
  const auto length = static_cast<uint32_t>(text.size());
  std::string bytes;
  bytes.reserve(kHeaderSize + text.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
  return bytes + text;
}

MessageFrame::Taken MessageFrame::Take(std::string& buffer, std::string& text) {
  if (buffer.size() < kHeaderSize) return Taken::kIncomplete;
  const uint32_t length = DecodeLength(buffer.data());
  // Refused on the header alone, leaving `buffer` untouched, so an oversized announcement never
  // waits for or buffers its body.
  if (length > kMaxLength) return Taken::kTooLong;
  // Safe from underflow, since the buffer holds at least the header here; Header(5)+"abc" gives 3
  // < 5, so kIncomplete.
  if (buffer.size() - kHeaderSize < length) return Taken::kIncomplete;
  text = buffer.substr(kHeaderSize, length);
  buffer.erase(0, kHeaderSize + length);
  return Taken::kMessage;
}

MessageFrame::Result MessageFrame::Write(int fd, const std::string& text, int64_t timeoutMs,
                                         int& error) {
  if (text.size() > kMaxLength) return Result::kTooLong;
  return SendAll(fd, Encode(text), Deadline(timeoutMs), error);
}

MessageFrame::Result MessageFrame::Read(int fd, std::string& text, int64_t timeoutMs, int& error) {
  // One deadline covers both header and body, so the timeout bounds the whole message.
  const Deadline deadline(timeoutMs);
  char header[kHeaderSize];
  Result result = ReceiveAll(fd, header, kHeaderSize, deadline, error);
  if (result != Result::kDone) return result;
  const uint32_t length = DecodeLength(header);
  if (length > kMaxLength) return Result::kTooLong;
  // The body is allocated only after the length passed the kMaxLength check, at most 1 MiB.
  std::string body(length, '\0');
  result = ReceiveAll(fd, body.data(), length, deadline, error);
  // `text` is replaced only on success; a timeout, close or failure mid-body leaves it as the
  // caller had it.
  if (result == Result::kDone) text = std::move(body);
  return result;
}

}  // namespace platform
