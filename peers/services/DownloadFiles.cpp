/*
 * Serves files of a folder to GET and HEAD with one byte range, a strong ETag and gzip, and
 * injects faults scripted per file in JSON. Serve opens the file, takes the next fault through
 * TakeFault, sets status and headers, and hands a Body to Send, which streams it through the
 * server library's content provider in paced pieces. Mutex-guarded maps are shared by the worker
 * threads: spent_ and rangesSeen_ track script progress, changed_ marks files served shifted, and
 * sent_ and sending_ feed the .sent file.
 */
#include "peers/services/DownloadFiles.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "peers/services/Gzip.h"

namespace services_peer {

namespace {

using Clock = std::chrono::steady_clock;

// A body goes out in pieces of at most this many bytes; with a rate cap,
// in pieces of about 10 ms worth.
constexpr size_t kPiece = 256 * 1024;
// Lower bound for a rate-capped piece: a rate of 100000 bytes/s gives 1000 bytes per 10 ms, raised
// to 4096.
constexpr size_t kSmallestPiece = 4096;

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// FNV-1a over `text`, 64 bits, as a quoted strong ETag.
std::string ETagOf(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char etag[24];
  std::snprintf(etag, sizeof etag, "\"%016llx\"", static_cast<unsigned long long>(hash));
  return etag;
}

// Parses all of `text` as an unsigned decimal; an empty text, a sign, trailing characters or a
// value too big for size_t give false.
bool Number(const std::string& text, size_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The one range of a "Range" header over `size` bytes: none for a header
// this server does not take (absent, several ranges, not bytes); {} with
// first > last for an unsatisfiable one.
std::optional<std::pair<size_t, size_t>> RangeOf(const std::string& header, size_t size) {
  if (header.compare(0, 6, "bytes=") != 0 || header.find(',') != std::string::npos)
    return std::nullopt;
  const std::string spec = header.substr(6);
  const size_t dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string from = spec.substr(0, dash), to = spec.substr(dash + 1);
  size_t first = 0, last = 0;
  if (from.empty()) {  // the last `to` bytes
    // Suffix range over 1000 bytes: "bytes=-100" gives {900, 999} and "bytes=-5000" gives {0,
    // 999}; "-0", a malformed count or an empty file is unsatisfiable.
    if (!Number(to, last) || last == 0 || size == 0) return std::make_pair<size_t, size_t>(1, 0);
    return std::make_pair(last >= size ? 0 : size - last, size - 1);
  }
  if (!Number(from, first)) return std::nullopt;
  if (to.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else if (!Number(to, last)) {
    return std::nullopt;
  }
  // A start at or past the end, or after the stated last, is unsatisfiable; a last past the end is
  // cut back, so "bytes=900-2000" over 1000 bytes gives {900, 999}, and "bytes=500-" gives {500,
  // 999}.
  if (first >= size || first > last) return std::make_pair<size_t, size_t>(1, 0);
  return std::make_pair(first, last >= size ? size - 1 : last);
}

}  // namespace

// A body: `length` bytes of the open file from `first`, or of `text`; each
// byte one more when the file changed.
struct DownloadFiles::Body {
  // Closed by the destructor; the Body is shared with the provider callback, so the file stays
  // open until the last holder releases it.
  int fd = -1;
  uint64_t first = 0;
  std::string text;
  bool fromText = false;
  bool changed = false;
  size_t length = 0;

  ~Body() {
    if (fd >= 0) close(fd);
  }
  // Fills `out` with the body's bytes at `offset`; false when the file
  // cannot give them.
  bool Read(size_t offset, size_t count, std::string& out) const {
    out.resize(count);
    if (fromText) {
      // Text bodies are returned as stored; the `changed` shift was already applied when Serve
      // read the file to compress it.
      out.assign(text, offset, count);
    } else {
      size_t done = 0;
      // pread may return fewer bytes than asked, so it loops; end of file or an error, as when the
      // file shrank mid-send, yields false and ends the response.
      while (done < count) {
        const ssize_t got =
            pread(fd, out.data() + done, count - done, static_cast<off_t>(first + offset + done));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
      }
      if (changed)
        for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) + 1);
    }
    return true;
  }
};

// Parses the .faults file afresh on each call; a missing file, bad JSON or a non-array gives an
// empty script, and "times" of 0 or less adds nothing.
std::vector<DownloadFiles::Fault> DownloadFiles::Script(const std::string& name) const {
  std::vector<Fault> script;
  std::string text;
  if (!ReadWhole(folder_ + "/" + name + ".faults", text)) return script;
  Json::Value entries;
  std::istringstream stream(text);
  if (!Json::parseFromStream(Json::CharReaderBuilder(), stream, &entries, nullptr) ||
      !entries.isArray())
    return script;
  for (const Json::Value& entry : entries) {
    Fault fault;
    fault.kind = entry.get("fault", "").asString();
    fault.method = entry.get("method", "").asString();
    fault.status = entry.get("status", 0).asInt();
    fault.retryAfter = entry.get("retryAfter", "").asString();
    fault.after = entry.get("after", 0).asUInt64();
    fault.extra = entry.get("extra", 0).asUInt64();
    fault.ms = entry.get("ms", 0).asInt();
    fault.shift = entry.get("shift", 1).asInt64();
    fault.value = entry.get("value", "").asString();
    fault.firstOfEachRange = entry.get("firstOfEachRange", false).asBool();
    for (int i = entry.get("times", 1).asInt(); i > 0; --i) script.push_back(fault);
  }
  return script;
}

DownloadFiles::Fault DownloadFiles::TakeFault(const std::string& name, const std::string& method,
                                              const std::string& range) {
  // Read before locking, so file I/O never holds the mutex; the spent count indexes this fresh
  // copy, so editing the script between requests changes which entry comes next.
  const std::vector<Fault> script = Script(name);
  std::lock_guard<std::mutex> hold(mutex_);
  size_t& spent = spent_[name];
  if (spent >= script.size()) return Fault();
  const Fault& next = script[spent];
  if (!next.method.empty() && next.method != method) return Fault();
  // Never spent: it fires once per distinct name and Range header (an absent header counts as
  // empty), and entries after it are never reached.
  if (next.firstOfEachRange) return rangesSeen_.insert({name, range}).second ? next : Fault();
  ++spent;
  // Marked when taken, so this request and every later one for the name are served shifted.
  if (next.kind == "change") changed_.insert(name);
  return next;
}

bool DownloadFiles::Changed(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  return changed_.count(name) != 0;
}

void DownloadFiles::Started(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++sending_[name];
  WriteSent(name);
}

void DownloadFiles::HandedOver(const std::string& name, uint64_t bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  sent_[name] += bytes;
  WriteSent(name);
}

void DownloadFiles::Ended(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  --sending_[name];
  WriteSent(name);
}

// Writes a temporary file and renames it over the old one, so a reader sees a whole file, not a
// half-written one.
void DownloadFiles::WriteSent(const std::string& name) {
  const std::string path = folder_ + "/" + name + ".sent";
  {
    std::ofstream out(path + ".tmp", std::ios::trunc);
    out << sent_[name] << " " << sending_[name] << "\n";
  }
  std::rename((path + ".tmp").c_str(), path.c_str());
}

// Sends `body`, broken off or stalled as the fault says, and no faster than
// the rate.
void DownloadFiles::Send(std::shared_ptr<Body> body, const Fault& fault, const std::string& name,
                         httplib::Response& response) {
  const bool drop = fault.kind == "drop", stall = fault.kind == "stall";
  const bool longer = fault.kind == "long";
  // Only drop and stall stop at `after`; otherwise the limit is the body's end, which a long
  // fault's extra Content-Length runs past.
  const size_t after = drop || stall ? fault.after : body->length;
  const size_t corruptAt = fault.kind == "corrupt" ? fault.after : SIZE_MAX;
  const int ms = fault.ms;
  const uint64_t rate = rate_;
  // About 10 ms of data per piece under a cap: 1000000 bytes/s gives 10000-byte pieces; no cap
  // gives 256 KiB.
  const size_t piece = rate == 0 ? kPiece : std::clamp<size_t>(rate / 100, kSmallestPiece, kPiece);
  // The copied callback cannot change its captures, so shared pointers hold what persists across
  // calls: whether the silence happened and when bytes were first asked for.
  auto stalled = std::make_shared<bool>(false);
  auto start = std::make_shared<std::optional<Clock::time_point>>();
  Started(name);
  // The provider claims the body length plus `extra` for a long fault; the second callback runs
  // when the server is done with it, success or not, and balances Started.
  response.set_content_provider(
      body->length + (longer ? fault.extra : 0), "application/octet-stream",
      [this, name, body, stalled, start, drop, longer, after, corruptAt, ms, rate, piece](
          size_t offset, size_t length, httplib::DataSink& sink) {
        if (!*start) *start = Clock::now();
        if (offset >= after) {
          if (drop) return false;  // closes the connection mid-body
          if (!*stalled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            *stalled = true;
          }
          if (longer) return false;  // the bytes claimed beyond the body never come
        } else {
          // Keeps a piece from crossing `after`, so a drop or stall begins exactly at byte N.
          length = std::min(length, after - offset);
        }
        length = std::min(length, piece);
        // At 100000 bytes/s the piece at offset 50000 waits until 500 ms after the first call.
        if (rate != 0) {
          // The bytes sent so far may not have left before their time.
          std::this_thread::sleep_until(
              **start + std::chrono::microseconds(offset * uint64_t{1000000} / rate));
        }
        std::string bytes;
        if (!body->Read(offset, length, bytes)) return false;
        // Inverts body byte `corruptAt` only in the piece that holds it; offsets count within the
        // range or gzip body, not the file.
        if (corruptAt >= offset && corruptAt - offset < bytes.size())
          bytes[corruptAt - offset] = static_cast<char>(~bytes[corruptAt - offset]);
        if (!sink.write(bytes.data(), bytes.size())) return false;
        HandedOver(name, bytes.size());
        return true;
      },
      [this, name](bool) { Ended(name); });
}

void DownloadFiles::Serve(const httplib::Request& request, const std::string& name,
                          httplib::Response& response) {
  // The server library would cut every answer down to the request's range
  // itself; this route answers ranges (and refuses to) on its own.
  const_cast<httplib::Request&>(request).ranges.clear();
  // Taken before the file is opened, so a request for a missing file still spends an entry.
  const Fault fault = TakeFault(name, request.method, request.get_header_value("Range"));
  const std::string path = folder_ + "/" + name;
  auto body = std::make_shared<Body>();
  body->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (body->fd < 0 || fstat(body->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    response.status = 404;
    response.set_content("no such file", "text/plain");
    return;
  }
  if (fault.kind == "status") {
    response.status = fault.status;
    if (!fault.retryAfter.empty()) response.set_header("Retry-After", fault.retryAfter);
    response.set_content("status " + std::to_string(fault.status), "text/plain");
    return;
  }
  body->changed = Changed(name);
  const auto size = static_cast<size_t>(info.st_size);
  if (fault.kind == "cookie") response.set_header("Set-Cookie", fault.value);
  // Size, modification time to the nanosecond and inode, plus a marker once changed: rewriting or
  // replacing the file, or a change fault, gives a new tag.
  response.set_header(
      "ETag", ETagOf(std::to_string(size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                     std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ino) +
                     (body->changed ? ":changed" : "")));
  response.set_header("Accept-Ranges", "bytes");
  const std::optional<std::pair<size_t, size_t>> range =
      fault.kind == "full" ? std::nullopt : RangeOf(request.get_header_value("Range"), size);
  if (range && range->first > range->second) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    response.set_content("", "text/plain");
    return;
  }
  if (range) {
    // Only the header is misstated: with shift 1, bytes 0-99 are sent labelled "bytes 1-100/size".
    const long long shift = fault.kind == "range" ? fault.shift : 0;
    response.status = 206;
    response.set_header("Content-Range",
                        "bytes " + std::to_string(static_cast<long long>(range->first) + shift) +
                            "-" + std::to_string(static_cast<long long>(range->second) + shift) +
                            "/" + std::to_string(size));
    body->first = range->first;
    body->length = range->second - range->first + 1;
    Send(body, fault, name, response);
    return;
  }
  response.status = 200;
  body->length = size;
  // Gzip only for a whole-file GET naming gzip; HEAD and ranges send identity bytes, so a HEAD
  // reports the uncompressed length.
  if (request.method == "GET" &&
      request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
    std::string content;
    if (!body->Read(0, size, content)) {
      response.status = 500;
      response.set_content("unreadable file", "text/plain");
      return;
    }
    response.set_header("Content-Encoding", "gzip");
    body->text = Gzip(content);
    body->fromText = true;
    body->length = body->text.size();
  }
  Send(body, fault, name, response);
}

}  // namespace services_peer
