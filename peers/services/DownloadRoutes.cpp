#include <memory>

#include "peers/services/DownloadFiles.h"
#include "peers/services/ServiceRoutes.h"

namespace services_peer {

void AddDownloadRoutes(RouteTable& routes, const std::string& folder) {
  auto files = std::make_shared<DownloadFiles>(folder);
  // A plain file name: no folders, nothing hidden (the fault scripts among
  // them), so no request reaches outside the folder.
  const char* const kPattern = "/downloads/([A-Za-z0-9_-][A-Za-z0-9._-]*)";
  for (const char* method : {"GET", "HEAD"}) {
    routes.Add(
        method, kPattern,
        [files](const httplib::Request& request, const std::smatch& match,
                httplib::Response& response) { files->Serve(request, match[1].str(), response); });
  }
}

}  // namespace services_peer
