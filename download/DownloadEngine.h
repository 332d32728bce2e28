#pragma once

#include "download/DleTypes.h"

// The download engine's function interface: the library reference a client
// holds while it uses the engine. The engine keeps no count of its users; a
// client that shares one reference counts them itself. The functions take
// no lock: a client that makes the reference from several threads guards
// its own variable.

struct DleLibRef;

extern "C" {

// Writes the engine's version to its log. *ref already set: DLE_ALREADY_DONE;
// else a new reference in *ref and DLE_SUCCESS (DLE_FAILURE when it cannot be
// made, *ref unchanged). A null `ref` is DLE_INVALID_PARAM.
dle_status initDownloadLibRef(DleLibRef** ref);

// Logs the end of the engine's use and shuts its log down (the next log line
// opens it again). *ref null (or `ref` null): DLE_INVALID_PARAM; else frees
// the reference, sets *ref to null and answers DLE_SUCCESS.
dle_status freeDownloadLibRef(DleLibRef** ref);

}  // extern "C"
