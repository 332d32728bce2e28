// The two analytics event services: POST "/ingest/" (JSON) and POST
// "/hsmessaging/rest" (XML, acknowledged by the event's GUID). Each body is
// checked against its format (AnalyticsBodies.h); a wrong shape, a wrong
// header or query is answered 400. Every accepted event is appended to the
// analytics journal, one JSON line each, before the answer:
//   {"pipeline": "ingest" | "zir", "answer": <status>, "query": <raw query>,
//    "apiKey": <ingest's x-api-key>, "event": <the parsed event>}
// The fault, the same for every request, plays a service that is not well:
//   "500"               every accepted event is answered 500
//   "stall"             every accepted event is answered only after 40 s,
//                       past the client's 30 s
//   "zir-ack-mismatch"  ZIR acknowledges another GUID
//   "zir-ack-missing"   ZIR answers 200 without an acknowledgement
#include <json/value.h>
#include <json/writer.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "peers/services/AnalyticsBodies.h"
#include "peers/services/ServiceRoutes.h"

namespace services_peer {

namespace {

constexpr auto kStall = std::chrono::seconds(40);
constexpr char kOtherGuid[] = "00000000-0000-4000-8000-000000000000";

// Appends the journal's lines; safe from the server's worker threads.
class AnalyticsJournal {
 public:
  explicit AnalyticsJournal(std::string path) : path_(std::move(path)) {}
  void Record(const char* pipeline, int answer, const httplib::Request& request,
              const Json::Value& event) {
    if (path_.empty()) return;
    Json::Value line(Json::objectValue);
    line["pipeline"] = pipeline;
    line["answer"] = answer;
    const size_t question = request.target.find('?');
    line["query"] = question == std::string::npos ? "" : request.target.substr(question + 1);
    line["apiKey"] = request.get_header_value("x-api-key");
    line["event"] = event;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string text = Json::writeString(builder, line) + "\n";
    std::lock_guard<std::mutex> hold(mutex_);
    std::ofstream(path_, std::ios::app | std::ios::binary) << text;
  }

 private:
  std::mutex mutex_;  // guards appends to the file
  const std::string path_;
};

void Refuse(httplib::Response& response, const std::string& why) {
  response.status = 400;
  response.set_content("refused: " + why, "text/plain");
}

// The status the fault gives an accepted event.
int FaultStatus(const std::string& fault) { return fault == "500" ? 500 : 200; }

// A stalling service holds the answer past the client's time-out.
void StallFor(const std::string& fault) {
  if (fault == "stall") std::this_thread::sleep_for(kStall);
}

void AnswerIngest(AnalyticsJournal& journal, const std::string& fault,
                  const httplib::Request& request, httplib::Response& response) {
  const std::string apiKey = request.get_header_value("x-api-key");
  std::string why;
  Json::Value event;
  if (request.get_header_value("Content-Type") != "application/json")
    return Refuse(response, "Content-Type");
  if (apiKey.empty() || request.params.size() != 1 || !request.has_param("api_key") ||
      request.get_param_value("api_key") != apiKey)
    return Refuse(response, "the api key's query pair and header");
  if (!ParseIngestBody(request.body, event, why)) return Refuse(response, why);
  journal.Record("ingest", FaultStatus(fault), request, event);
  StallFor(fault);
  response.status = FaultStatus(fault);
  response.set_content(R"({"status":"accepted"})", "application/json");
}

void AnswerZir(AnalyticsJournal& journal, const std::string& fault, const httplib::Request& request,
               httplib::Response& response) {
  std::string why;
  Json::Value event;
  if (request.get_header_value("Content-Type") != "text/xml")
    return Refuse(response, "Content-Type");
  if (!ParseZirBody(request.body, event, why)) return Refuse(response, why);
  journal.Record("zir", FaultStatus(fault), request, event);
  StallFor(fault);
  response.status = FaultStatus(fault);
  std::string acknowledged = event["eventGuid"].asString();
  if (fault == "zir-ack-mismatch") acknowledged = kOtherGuid;
  const std::string ack = fault == "zir-ack-missing" ? "<EventListAck/>"
                                                     : "<EventListAck><EventAck eventGuid=\"" +
                                                           acknowledged + "\"/></EventListAck>";
  response.set_content(ack, "text/xml");
}

}  // namespace

void AddAnalyticsRoutes(RouteTable& routes, const std::string& journalPath,
                        const std::string& fault) {
  auto journal = std::make_shared<AnalyticsJournal>(journalPath);
  routes.Add("POST", "/ingest/",
             [journal, fault](const httplib::Request& request, const std::smatch&,
                              httplib::Response& response) {
               AnswerIngest(*journal, fault, request, response);
             });
  routes.Add("POST", "/hsmessaging/rest",
             [journal, fault](const httplib::Request& request, const std::smatch&,
                              httplib::Response& response) {
               AnswerZir(*journal, fault, request, response);
             });
}

}  // namespace services_peer
