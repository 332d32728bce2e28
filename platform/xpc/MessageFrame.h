#pragma once

#include <cstdint>
#include <string>

namespace platform {

// One message on a service connection, in both directions: its length as 4
// bytes, most significant first, then that many bytes of text (the request or
// reply XML). Lengths past kMaxLength are refused before anything is
// allocated.
class MessageFrame {
 public:
  static constexpr uint32_t kHeaderSize = 4;
  // Far past any request or reply.
  static constexpr uint32_t kMaxLength = 1u << 20;

  enum class Result {
    kDone,
    kTimedOut,  // the time was up before the whole message went or came
    kClosed,    // the other end closed the connection (before or inside a message)
    kTooLong,   // a length past kMaxLength, sent or announced
    kFailed,    // a call failed; `error` is its errno
  };

  // The header and the text, as they travel.
  static std::string Encode(const std::string& text);

  enum class Taken { kMessage, kIncomplete, kTooLong };
  // Takes one whole message off the front of `buffer`, the bytes read so far,
  // into `text`; `buffer` keeps the bytes after it. kIncomplete when more
  // bytes are needed; kTooLong when the header announces too much.
  static Taken Take(std::string& buffer, std::string& text);

  // Sends `text` on the stream socket `fd` within `timeoutMs` (-1: without
  // limit). SIGPIPE is never raised.
  static Result Write(int fd, const std::string& text, int64_t timeoutMs, int& error);

  // Receives one message from the stream socket `fd` within `timeoutMs` (-1:
  // without limit). `text` is set only on kDone.
  static Result Read(int fd, std::string& text, int64_t timeoutMs, int& error);
};

}  // namespace platform
