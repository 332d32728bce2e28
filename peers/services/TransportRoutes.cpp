/*
 * Registers the "/test/..." routes a client's transport handling is tested against: a chosen
 * status code, a delayed answer, gzip bodies that inflate or do not, a redirect, and a connection
 * dropped mid-body. Each route goes into the RouteTable as a method, a path pattern and a handler.
 * The handler receives the request, the pattern's match and the response to fill, and routes with
 * a number in the path read it from match[1].
 */
#include <chrono>
#include <thread>

#include "peers/services/Gzip.h"
#include "peers/services/ServiceRoutes.h"
#include "peers/services/TransportFixtures.h"

namespace services_peer {

namespace {

// The route pattern allows exactly three digits, so stoi always gets a number: "/test/status/404"
// answers 404 with the body "status 404".
void AnswerStatus(const std::smatch& match, httplib::Response& response) {
  response.status = std::stoi(match[1].str());
  // A 401 carries a Basic challenge so a client can answer it with credentials.
  if (response.status == 401) response.set_header("WWW-Authenticate", "Basic realm=\"services\"");
  response.set_content("status " + match[1].str(), "text/plain");
}

void AnswerGzip(const httplib::Request& request, httplib::Response& response) {
  // With no "encoding" parameter the header says gzip. The body below is compressed either way, so
  // "?encoding=identity" sends compressed bytes labelled as plain.
  const std::string encoding =
      request.has_param("encoding") ? request.get_param_value("encoding") : "gzip";
  response.set_header("Content-Encoding", encoding);
  response.set_content(Gzip(kGzipRoutePlainText), "application/octet-stream");
}

void AnswerDropped(httplib::Response& response) {
  // The provider declares 1000 bytes but writes only 10 at offset 0. The next call, at offset 10,
  // returns false, so the body ends 990 bytes short.
  response.set_content_provider(1000, "application/octet-stream",
                                [](size_t offset, size_t, httplib::DataSink& sink) {
                                  if (offset > 0) return false;  // closes the connection mid-body
                                  sink.write("0123456789", 10);
                                  return true;
                                });
}

}  // namespace

void AddTransportRoutes(RouteTable& routes) {
  routes.Add("GET", "/test/status/([0-9]{3})",
             [](const httplib::Request&, const std::smatch& match, httplib::Response& response) {
               AnswerStatus(match, response);
             });
  routes.Add("POST", "/test/status/([0-9]{3})",
             [](const httplib::Request&, const std::smatch& match, httplib::Response& response) {
               AnswerStatus(match, response);
             });
  routes.Add("GET", "/test/slow/([0-9]+)",
             [](const httplib::Request&, const std::smatch& match, httplib::Response& response) {
               // The path gives milliseconds: "/test/slow/2000" answers after 2 s.
               std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(match[1].str())));
               response.set_content("slow", "text/plain");
             });
  routes.Add("GET", "/test/gzip",
             [](const httplib::Request& request, const std::smatch&, httplib::Response& response) {
               AnswerGzip(request, response);
             });
  routes.Add("GET", "/test/gzip-corrupt",
             [](const httplib::Request&, const std::smatch&, httplib::Response& response) {
               response.set_header("Content-Encoding", "gzip");
               // The length 19 is passed explicitly because the body holds a NUL byte, which would
               // end a plain C string.
               response.set_content(std::string("\x1f\x8b\x08\x00not gzip at all", 19),
                                    "application/octet-stream");
             });
  routes.Add("GET", "/test/redirect",
             [](const httplib::Request&, const std::smatch&, httplib::Response& response) {
               // The redirect leads to a status route that answers 200, so a client that follows
               // it ends with "status 200".
               response.status = 302;
               response.set_header("Location", "/test/status/200");
               response.set_content("moved", "text/plain");
             });
  routes.Add("GET", "/test/drop",
             [](const httplib::Request&, const std::smatch&, httplib::Response& response) {
               AnswerDropped(response);
             });
}

}  // namespace services_peer
