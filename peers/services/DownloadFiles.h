#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace services_peer {

// The files of the download routes: GET and HEAD of "<folder>/<name>" with
// real HTTP semantics (one byte range per request answered 206 with its
// Content-Range, 416 past the end; a strong ETag that follows the file's
// content, made from its size, change time and identity; a whole-file GET
// that accepts gzip gets a gzip body), and faults a test scripts per
// request. Bodies are read from the file as they are sent, so files of any
// size are served; with a rate, each response is sent no faster than that
// many bytes per second (a per-connection cap). "<folder>/<name>.sent"
// holds, as two decimal numbers, the bytes of the file's bodies handed to
// connections so far, and the responses still sending; it is rewritten as
// each response starts, hands a piece over and ends, so a test can match it
// with what the connections still hold.
//
// The script of a file is "<folder>/<name>.faults", read at every request:
// a JSON array of entries, each used by one request and then spent, in
// order. An entry with "method" is spent only by a request of that method;
// others pass it by, served normally. "times" repeats an entry. An entry
// with "firstOfEachRange": true is never spent: it takes the first request
// of each "Range" header (or of none), and serves the later ones normally.
// Faults:
//   {"fault": "drop", "after": N}       the body breaks off after N bytes
//   {"fault": "stall", "after": N, "ms": M}  N bytes, M ms of silence, the rest
//   {"fault": "long", "extra": K, "ms": M}   a Content-Length K bytes more
//                                       than the body, which is followed by
//                                       M ms of silence and a closed connection
//   {"fault": "status", "status": S, "retryAfter": "T"}  status S (Retry-After T)
//   {"fault": "corrupt", "after": N}   served as usual, the body's byte N inverted
//   {"fault": "full"}                   200 and the whole file despite a range
//   {"fault": "range", "shift": K}      206 with a Content-Range K bytes off
//   {"fault": "change"}                 from now on the file's content (each
//                                       byte + 1) and so its ETag differ
//   {"fault": "cookie", "value": "k=v"} served as usual, with "Set-Cookie: k=v"
// Safe on the server's worker threads.
class DownloadFiles {
 public:
  // `rate`: bytes per second per response; 0 for no cap.
  DownloadFiles(std::string folder, uint64_t rate) : folder_(std::move(folder)), rate_(rate) {}

  // `name` is a plain file name (the route admits no other).
  void Serve(const httplib::Request& request, const std::string& name, httplib::Response& response);

 private:
  struct Fault {
    std::string kind;  // empty: none
    std::string method;
    int status = 0;
    std::string retryAfter;
    size_t after = 0;
    size_t extra = 0;
    int ms = 0;
    long long shift = 1;
    std::string value;
    bool firstOfEachRange = false;
  };
  // Where a body's bytes come from: `length` bytes, read at an offset.
  struct Body;

  std::vector<Fault> Script(const std::string& name) const;
  // The next fault for a request of `method` to `name` asking for `range`,
  // spent; an empty kind when there is none.
  Fault TakeFault(const std::string& name, const std::string& method, const std::string& range);
  bool Changed(const std::string& name);
  void Send(std::shared_ptr<Body> body, const Fault& fault, const std::string& name,
            httplib::Response& response);
  // A response of `name` starts sending, hands `bytes` over, ends.
  void Started(const std::string& name);
  void HandedOver(const std::string& name, uint64_t bytes);
  void Ended(const std::string& name);
  void WriteSent(const std::string& name);  // with mutex_ held

  const std::string folder_;
  const uint64_t rate_;
  std::mutex mutex_;                     // guards the maps below
  std::map<std::string, size_t> spent_;  // script entries spent, by file name
  std::set<std::string> changed_;
  std::set<std::pair<std::string, std::string>> rangesSeen_;  // name and "Range"
  std::map<std::string, uint64_t> sent_;     // body bytes handed over, by file name
  std::map<std::string, uint64_t> sending_;  // responses still sending, by file name
};

}  // namespace services_peer
