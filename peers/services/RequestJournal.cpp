/*
 * Turns each request into one compact JSON line and appends it to the journal file. The line is
 * serialised outside the lock, and the mutex is held only for the open and append, so lines from
 * concurrent worker threads do not interleave.
 */
#include "peers/services/RequestJournal.h"

#include <json/json.h>

#include <fstream>

namespace services_peer {

namespace {

// The server library files the connection's addresses among the headers.
bool IsConnectionFact(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

void RequestJournal::Record(const httplib::Request& request, const std::string& path) {
  // An empty path turns the journal off.
  if (path_.empty()) return;
  Json::Value line(Json::objectValue);
  line["method"] = request.method;
  line["target"] = request.target;
  line["path"] = path;
  const size_t question = request.target.find('?');
  line["query"] = question == std::string::npos ? "" : request.target.substr(question + 1);
  Json::Value headers(Json::objectValue);
  for (const auto& [name, value] : request.headers)
    if (!IsConnectionFact(name)) headers[name] = value;
  line["headers"] = headers;
  line["body"] = request.body;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const std::string text = Json::writeString(builder, line) + "\n";
  std::lock_guard<std::mutex> hold(mutex_);
  std::ofstream out(path_, std::ios::app | std::ios::binary);
  out << text;
}

}  // namespace services_peer
