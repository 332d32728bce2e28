/*
 * Serves a package catalogue from a folder. There is an applications document at a fixed path, and
 * per-package files under /packages/<package>/<name>. XML documents are read whole and have their
 * {{base}} and {{folder}} marks filled, with base built from https and the request's Host, so the
 * served links point back at the address the client used. Other files are handed to a per-package
 * DownloadFiles object, created on first use under a mutex, shared by the GET and HEAD routes and
 * given the configured rate.
 */
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "peers/services/DownloadFiles.h"
#include "peers/services/ServiceRoutes.h"

namespace services_peer {

namespace {

// Every "{{name}}" of `text` replaced by its value.
std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "{{" + name + "}}";
    for (size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

// An XML document of the folder, its marks filled for the request's server;
// 404 when there is none.
void ServeDocument(const httplib::Request& request, const std::string& folder,
                   const std::string& path, httplib::Response& response) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    response.status = 404;
    response.set_content("no such document", "text/plain");
    return;
  }
  const std::string text(std::istreambuf_iterator<char>(in), {});
  const std::string base = "https://" + request.get_header_value("Host");
  response.set_content(Fill(text, {{"base", base}, {"folder", folder}}), "application/xml");
}

// The files of each package folder, made on first use.
class PackageFolders {
 public:
  PackageFolders(std::string folder, uint64_t rate) : folder_(std::move(folder)), rate_(rate) {}
  DownloadFiles& Of(const std::string& package) {
    std::lock_guard<std::mutex> hold(mutex_);
    // operator[] inserts an empty pointer for a new package, and the next line fills it. Holding
    // the lock across both steps stops two requests from creating two objects for one package.
    std::unique_ptr<DownloadFiles>& files = files_[package];
    if (!files) files = std::make_unique<DownloadFiles>(folder_ + "/packages/" + package, rate_);
    // The reference stays valid after the lock is released: map nodes do not move, and nothing
    // here erases entries.
    return *files;
  }

 private:
  const std::string folder_;
  const uint64_t rate_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<DownloadFiles>> files_;  // guarded by mutex_
};

}  // namespace

void AddPackageServiceRoutes(RouteTable& routes, const std::string& folder, uint64_t rate) {
  routes.Add(
      "GET", "/core/v1/applications",
      [folder](const httplib::Request& request, const std::smatch&, httplib::Response& response) {
        ServeDocument(request, folder, folder + "/applications.xml", response);
      });
  // A shared pointer lets the GET and HEAD handlers capture one folders object, which lives as
  // long as either route does.
  auto packages = std::make_shared<PackageFolders>(folder, rate);
  // Plain names only, so no request reaches outside the folder.
  const char* const kPattern =
      "/packages/([A-Za-z0-9_-][A-Za-z0-9._-]*)/([A-Za-z0-9_-][A-Za-z0-9._-]*)";
  for (const char* method : {"GET", "HEAD"}) {
    routes.Add(
        method, kPattern,
        [folder, packages](const httplib::Request& request, const std::smatch& match,
                           httplib::Response& response) {
          const std::string package = match[1].str(), name = match[2].str();
          // The suffix test is case-sensitive and needs something before ".xml". "a.xml" is a
          // filled document, while "a.XML" and all other names go to the download files.
          const bool document = name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0;
          if (document)
            ServeDocument(request, folder, folder + "/packages/" + package + "/" + name, response);
          else
            packages->Of(package).Serve(request, name, response);
        });
  }
}

}  // namespace services_peer
