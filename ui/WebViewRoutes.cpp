#include "ui/WebViewRoutes.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace WebViewRoutes {
namespace {

std::string Variable(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  if (value == nullptr) value = std::getenv(upper);
  return value != nullptr ? value : "";
}

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The environment's proxies, a resolver that answers with them as WebKit
// would, and one ephemeral context per route.
struct Routes {
  Routes() {
    http = Variable("http_proxy", "HTTP_PROXY");
    https = Variable("https_proxy", "HTTPS_PROXY");
    direct = MakeContext();
    if (http.empty() && https.empty()) return;

    std::vector<std::string> hosts;
    std::istringstream list(Variable("no_proxy", "NO_PROXY"));
    for (std::string host; std::getline(list, host, ',');)
      if (!host.empty()) hosts.push_back(host);
    std::vector<const char*> ignore;
    for (const std::string& host : hosts) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    resolver = g_simple_proxy_resolver_new(OrNull(http), const_cast<gchar**>(ignore.data()));
    if (!https.empty())
      g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "https",
                                            https.c_str());

    // Everything of the proxy context goes through a proxy, a plain http
    // part of a page too when only https has one: a request of it that went
    // direct would carry the proxy's credentials.
    proxy = MakeContext();
    const char* none[] = {nullptr};
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(http.empty() ? https.c_str() : http.c_str(), none);
    if (!https.empty())
      webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", https.c_str());
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(proxy), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        settings);
    webkit_network_proxy_settings_free(settings);
  }

  // Private browsing: nothing of the pages is kept on disk. WebKit's own
  // sandbox (bubblewrap) stays on, also when the installer runs as root: the
  // web process parses network content, and the sandbox is what keeps a
  // compromised one away from root's files. Where it cannot start, the web
  // process does not start and the view reports it as gone.
  static WebKitWebContext* MakeContext() {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
    webkit_cookie_manager_set_accept_policy(webkit_website_data_manager_get_cookie_manager(data),
                                            WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                           nullptr);
    return context;
  }

  Route routeOf(const std::string& url) const {
    if (resolver == nullptr) return Route::kDirect;
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return Route::kDirect;
    gchar** answer = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, nullptr);
    const bool proxied =
        answer != nullptr && answer[0] != nullptr && g_strcmp0(answer[0], "direct://") != 0;
    g_strfreev(answer);
    return proxied ? Route::kProxy : Route::kDirect;
  }

  std::string http;
  std::string https;
  GProxyResolver* resolver = nullptr;  // none without a proxy
  WebKitWebContext* direct = nullptr;
  WebKitWebContext* proxy = nullptr;  // none without a proxy
};

// The process's routes; never destroyed, as WebKit keeps its contexts.
const Routes& TheRoutes() {
  static const Routes* routes = new Routes();
  return *routes;
}

}  // namespace

Route RouteOf(const std::string& url) { return TheRoutes().routeOf(url); }

WebKitWebContext* ContextFor(Route route, bool privateBrowsing) {
  if (!privateBrowsing) return webkit_web_context_get_default();
  const Routes& routes = TheRoutes();
  return route == Route::kProxy && routes.proxy != nullptr ? routes.proxy : routes.direct;
}

}  // namespace WebViewRoutes
