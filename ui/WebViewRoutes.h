#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

// The web contexts the views load in: one per network route. The network
// layer (libsoup) keeps a proxy's credentials for its whole session once the
// proxy had them, and adds them to every later request of that session,
// also to a host it reaches directly. So the pages reached through the proxy
// and those reached directly never share a session: each route has its own
// context, hence its own network session, and a view moves to the context of
// the route of each page it loads. The proxy context sends everything
// through the proxy, a direct page's parts included; the direct context
// never uses one.
//
// The proxy comes from the environment (http_proxy, https_proxy, no_proxy,
// each else in upper case), read once, as for the installer's own requests.
//
// Threads: main thread only.
namespace WebViewRoutes {

enum class Route { kDirect, kProxy };

// The route of `url`: through the proxy for an http or https URL the
// environment sends there, direct for everything else.
Route RouteOf(const std::string& url);
// The context of `route`. Private browsing: nothing the pages store
// outlives the process. Otherwise WebKit's default context, whatever the route.
WebKitWebContext* ContextFor(Route route, bool privateBrowsing);

}  // namespace WebViewRoutes
