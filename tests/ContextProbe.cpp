// Tests only: pre-initialises the application context from this program's
// own bundle (ContextProbe.app) and command line, exactly as the installer
// does, then prints what it found as one JSON line on standard output, after
// anything pre-initialisation printed itself:
//   {"preInitialize": bool, "values": {<launch configuration getters>},
//    "flags": {...}, "zir": [<event types>], "ingest": [<event fields>]}
// The context is destroyed afterwards, as at the end of a run. Exit status 0.
#include <json/value.h>

#include <cstdio>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "foundation/utils/JsonUtils.h"
#include "installer/ApplicationContext.h"
#include "installer/AsyncProductInstallManager.h"

namespace {

// Reads the launch configuration getters of the pre-initialised product info into one JSON object,
// one key per getter.
Json::Value Values(ProductInfo& info) {
  Json::Value values(Json::objectValue);
  values["sapCode"] = info.GetSapCode();
  values["version"] = info.GetVersion();
  values["environment"] = info.GetEnvironment();
  values["productName"] = info.GetProductName();
  values["contextParams"] = info.GetContextParams();
  values["manifestUrl"] = info.GetManifestUrl();
  values["campaignId"] = info.GetCampaignId();
  // The cast picks Json's 64-bit integer constructor, so the size goes out as a JSON integer.
  values["productSize"] = static_cast<Json::Int64>(info.GetProductSize());
  values["showSurvey"] = info.ShowSurvey();
  return values;
}

// Gathers the context's mode flags and names, plus the state that pre-initialisation left in the
// ingest and ZIR wrappers' singletons.
Json::Value Flags(ApplicationContext& context) {
  Json::Value flags(Json::objectValue);
  flags["silent"] = context.isSilent();
  flags["uvr"] = context.isUVR();
  flags["administrator"] = context.isAdministrator();
  flags["elevatedChild"] = context.isElevatedChild();
  flags["detach"] = context.isDetach();
  flags["testWorkflow"] = context.isTestWorkflow();
  flags["siblingProduct"] = context.isSiblingProduct();
  flags["installSourceMode"] = context.getInstallSourceMode();
  flags["locale"] = context.getLocale();
  flags["installHelperPipeName"] = context.getInstallHelperPipeName();
  flags["installHelper2PipeName"] = context.getInstallHelper2PipeName();
  flags["sessionId"] = context.getSessionId();
  flags["workflowId"] = context.getWorkflowId();
  flags["installerWorkflowId"] = context.getInstallerWorkflowId();
  flags["vorWorkflow"] = context.getVORWorkflow();
  flags["dmgImagePath"] = context.getDmgImagePath();
  flags["dmgMountPoint"] = context.getDmgMountPoint();
  flags["productsFolder"] = context.getAsyncProductInstallManager()->getProductsFolder();
  flags["ingestInitialized"] = IngestWrapper::getInstance()->isInitialized();
  flags["ingestESD"] = IngestWrapper::getInstance()->isESD();
  flags["installMode"] = ETSWrapper::getInstance()->getInstallMode();
  flags["versionOnMachine"] = ETSWrapper::getInstance()->getVersionOnMachine();
  return flags;
}

// Lists the events the two wrappers recorded during pre-initialisation, keeping each wrapper's own
// order.
Json::Value Events() {
  Json::Value events(Json::objectValue);
  events["zir"] = Json::Value(Json::arrayValue);
  // Each ZIR entry is the event's "eventType" parameter, or "" when the event has none, so the
  // array still has one entry per recorded event.
  for (const auto& event : ETSWrapper::getInstance()->recentEvents())
    events["zir"].append(event.params.count("eventType") ? event.params.at("eventType") : "");
  events["ingest"] = Json::Value(Json::arrayValue);
  // Each ingest event's field pairs become one JSON object; a field name seen twice keeps its
  // later value.
  for (const auto& fields : IngestWrapper::getInstance()->recentEvents()) {
    Json::Value event(Json::objectValue);
    for (const auto& field : fields) event[field.first] = field.second;
    events["ingest"].append(event);
  }
  return events;
}

}  // namespace

// Order matters: pre-initialise first, then read the values, flags and events it produced, print
// them, and only then destroy the context.
int main(int argc, char** argv) {
  ApplicationContext* context = ApplicationContext::getInstance();
  Json::Value report(Json::objectValue);
  // The result is reported as it came back; the rest is read and printed even when it is false.
  report["preInitialize"] = context->preInitialize(argc, argv);
  report["values"] = Values(context->getProductInfo());
  report["flags"] = Flags(*context);
  // Built once, then split into the report's top-level "zir" and "ingest" keys.
  const Json::Value events = Events();
  report["zir"] = events["zir"];
  report["ingest"] = events["ingest"];
  std::printf("%s\n", KIVOUtils::JsonUtils::WriteCompact(report).c_str());
  // Flushing before destruction puts the report line out ahead of anything the context's teardown
  // prints.
  std::fflush(stdout);
  ApplicationContext::destroyInstance();
  return 0;
}
