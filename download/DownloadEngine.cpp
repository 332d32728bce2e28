/*
 * Makes and frees the engine's library reference. Each call first writes a start or end banner to
 * the engine log, then checks the caller's pointer. Freeing shuts the log down before that check,
 * so even a refused free ends the log.
 */
#include "download/DownloadEngine.h"

#include <new>

#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

// Any non-null token will do; the reference holds no engine state.
struct DleLibRef {
  int unused = 0;
};

namespace {

constexpr char kEngineVersion[] = "4.0.0.159";

}  // namespace

dle_status initDownloadLibRef(DleLibRef** ref) {
  kivo::Logger& log = GDELogger::get();
  log.info("%s", "*******************start of Download****************");
  log.info("GDE Version is %s", kEngineVersion);
  if (ref == nullptr) return DLE_INVALID_PARAM;
  // A set *ref is never replaced, so a second call cannot leak or swap the client's existing
  // reference.
  if (*ref != nullptr) {
    log.trace("%s", "lib ref already initialized");
    return DLE_ALREADY_DONE;
  }
  DleLibRef* made = new (std::nothrow) DleLibRef();
  if (made == nullptr) return DLE_FAILURE;
  *ref = made;
  return DLE_SUCCESS;
}

dle_status freeDownloadLibRef(DleLibRef** ref) {
  GDELogger::get().info("%s", "*******************End****************\n\n");
  GDELogger::shutdown();
  if (ref == nullptr || *ref == nullptr) return DLE_INVALID_PARAM;
  delete *ref;
  *ref = nullptr;
  return DLE_SUCCESS;
}
