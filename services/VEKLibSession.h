#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/utils/NativeLibrary.h"

// One session with the identity library ("VEKLib"): the loaded library, its
// functions and the reference it gave. Lives on the stack of one operation
// of VEKUserProfile, which opens and closes it.
struct VEKLibSession {
  using Callback = void (*)(int status, const char* text);
  using CreateRef = void* (*)(void* reserved, const char* xmlParams);
  using RegisterClient = int (*)(void* reference, const char* clientId, int flags);
  using ReleaseRef = int (*)(void** reference);
  using SetProxyCredentials = int (*)(void* reference, const char* user, const char* password,
                                      int flags);
  using FetchDefaultUser = int (*)(void* reference, const char* clientId, char** userXml);
  using FetchWithCallback = int (*)(void* reference, const char* xmlParams, Callback callback);
  using ReleaseData = int (*)(void* reference, int kind, char** data);

  // The first of the library's two places that holds something other than a
  // folder; "" (logged at TRACE) when neither does.
  static std::string Locate();
  // Loads the library at `path` when its signature names the maker, checked
  // through the descriptor it is then loaded from, and resolves the eight
  // functions. False, logged at WARN, otherwise (the library unloaded again).
  bool load(const std::string& path);
  // Locates and loads the library, creates the reference, registers the two
  // client ids and passes the proxy pair (when `user` is not empty). False,
  // logged, when any step but the last fails; close() undoes what was done.
  bool open(const std::string& user, const std::string& password);
  // Releases the reference and unloads the library; failures only logged.
  void close();
  // The argument document of a library call: "<pwaArgs>" with one child per
  // pair, in order.
  static bool ArgumentDocument(const std::vector<std::pair<std::string, std::string>>& children,
                               std::string& xml);

  KIVOUtils::NativeLibrary library;
  CreateRef createRef = nullptr;
  RegisterClient registerClient = nullptr;
  ReleaseRef releaseRef = nullptr;
  SetProxyCredentials setProxyCredentials = nullptr;
  void* reference = nullptr;  // null until created
  FetchDefaultUser fetchDefaultUser = nullptr;
  FetchWithCallback fetchAccessToken = nullptr;
  FetchWithCallback fetchIDPResponse = nullptr;
  ReleaseData releaseData = nullptr;
};
