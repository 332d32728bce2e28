/*
 * A test double for QVIMMessageManagerNeighbours. It answers the installer's queries with fixed
 * values or with public fields a test sets, and it records what the code under test reports so the
 * test can read it back. Progress records, their copied texts, the actions table and the calls
 * list all sit behind the one mutex `lock`. preLaunches is atomic. The other settable fields are
 * read without the lock, so a test sets them before the code under test runs. onFetch lets a test
 * act at the moment products are fetched, for example by changing products or productAvailable.
 */
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "messaging/QVIMMessageManagerNeighbours.h"

namespace testing_support {

// What the core library host and its Apps panel need of the installer,
// recorded where the tests look, from any thread.
class FakeQVIMNeighbours : public QVIMMessageManagerNeighbours {
 public:
  // Mixes constants with the public fields, so a test changes only hubApp, the version and the
  // proxy credentials.
  Facts facts() override {
    Facts facts;
    facts.userId = "4F1@Example";
    facts.locale = "fr_FR";
    facts.installHelperPipeName = "{helper-pipe}";
    facts.sapCode = "ZOLM";
    facts.contextParams = "a=b";
    facts.hubApp = hubApp;
    facts.productVersion = productVersion;
    facts.proxyUser = proxyUser;
    facts.proxyPassword = proxyPassword;
    return facts;
  }
  std::string profileJson() override {
    return R"({"access_token":"token","userId":"4F1@Example","name":"N"})";
  }
  std::string deviceId() override { return "device"; }
  // Overwrites the caller's string on every call to report that the GUID was generated here.
  std::string contextGuid(std::string& generated) override {
    generated = "true";
    return "guid";
  }
  void updateProductProgress(const ProductProgressRecord& record) override {
    std::lock_guard<std::mutex> hold(lock);
    records.push_back(record);
    // Copies each text while its pointer is still valid. A null pointer is stored as "(null)", so
    // a test can tell it apart from an empty string.
    const auto text = [](const char* value) { return value != nullptr ? value : "(null)"; };
    recordTexts.push_back({text(record.subErrorCode), text(record.moreInfoLink),
                           text(record.errorParamXml), text(record.context)});
  }
  // With no onFetch set, fetching does nothing.
  void fetchProductsData() override {
    if (onFetch) onFetch();
  }
  bool isProductAvailable() override { return productAvailable; }
  std::string productsText() override { return products; }
  std::string featuresText() override { return "<features/>"; }
  // Returns a copy taken under the lock, so the caller can use it without holding the lock.
  std::map<std::string, std::map<std::string, std::string>> actions() override {
    std::lock_guard<std::mutex> hold(lock);
    return actionsTable;
  }
  std::string writeLaunchConfig() override { return launchConfig; }
  // Atomic, so a test thread can read the count while the code under test increments it.
  void preLaunchDesktopService() override { ++preLaunches; }
  void onAutoInstallAppsStatus(const std::string& data) override { note("status " + data); }
  void onProductDeploymentEvent(const std::string& data) override { note("event " + data); }
  bool isContributor(const std::string& productCode) override {
    return contributors.count(productCode) != 0;
  }

  // Gives the progress of each record in the order the records arrived.
  std::vector<float> progress() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<float> values;
    for (const ProductProgressRecord& record : records) values.push_back(record.progress);
    return values;
  }

  // Takes the lock because the deployment handlers may run on any thread.
  void note(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(line);
  }

  bool hubApp = false;
  std::string productVersion = "27.1";
  std::string proxyUser, proxyPassword;
  std::string launchConfig;
  std::string products = "<products/>";
  std::set<std::string> contributors;
  std::atomic<int> preLaunches{0};
  std::vector<std::string> calls;  // the further-product handlers' data, guarded by lock
  bool productAvailable = true;
  std::function<void()> onFetch;
  std::mutex lock;  // guards records and actionsTable
  std::map<std::string, std::map<std::string, std::string>> actionsTable;
  std::vector<ProductProgressRecord> records;  // their texts point nowhere after the call
  // Each record's sub-error code, link, error-parameter XML and context.
  struct Texts {
    std::string subErrorCode, moreInfoLink, errorParamXml, context;
  };
  // Pushed in the same locked call as records, so entry i describes records[i].
  std::vector<Texts> recordTexts;
};

}  // namespace testing_support
