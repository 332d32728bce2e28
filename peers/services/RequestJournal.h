#pragma once

#include <httplib.h>

#include <mutex>
#include <string>

namespace services_peer {

// Appends one JSON line per request the server got, before it is answered:
// {"method", "target" (as on the request line), "path", "query" (the raw text
// after "?"), "headers" (name as sent -> value), "body"}. Tests read the file
// to assert exactly what a client sent. Safe to call from the server's
// worker threads.
class RequestJournal {
 public:
  explicit RequestJournal(std::string path) : path_(std::move(path)) {}
  void Record(const httplib::Request& request, const std::string& path);

 private:
  std::mutex mutex_;  // guards appends to the file
  const std::string path_;
};

}  // namespace services_peer
