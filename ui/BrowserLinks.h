#pragma once

#include <string>

class ViewMediatorNeighbours;

// The page's links into the user's browser: carousel cards and the
// image-library search. A search query becomes the site's search URL; a link
// that asks for authentication is opened through a signed-in jump URL when
// one can be had. The click is recorded.
//
// Threads: the page-message handler's, synchronously.
class BrowserLinks {
 public:
  // "openUrlInBrowser" and "searchMirelInBrowser" with their JSON `data`.
  static void Open(ViewMediatorNeighbours& app, const std::string& data);
};
