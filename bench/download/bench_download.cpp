// One download by the engine, as the benchmark runs it beside the other
// tools: the engine's function interface, polled as a client would.
//
//   bench_download <url> <folder> <file name> <threads> [--corvid]
//                  [--thread-control] [--segment BYTES]
//
// Exits 0 when the file is complete, 1 when the download failed (the error
// on standard error), 2 for bad arguments.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "download/DLEInputStruct.h"
#include "download/DleErrorInfo.h"
#include "download/DownloadEngine.h"
#include "download/FileDownloaderHandle.h"

namespace {

bool Number(const char* text, uint64_t& value) {
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  return error == std::errc() && stop == end;
}

bool Arguments(int argc, char** argv, DLEInputStruct& input) {
  if (argc < 5 || !Number(argv[4], input.prefs.threads)) return false;
  input.serverFullPath = argv[1];
  input.targetDirectory = argv[2];
  input.targetFileName = argv[3];
  input.threadControl = false;
  input.resumeData = false;
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--corvid") == 0)
      input.prefs.corvidDownload = true;
    else if (std::strcmp(argv[i], "--thread-control") == 0)
      input.threadControl = true;
    else if (std::strcmp(argv[i], "--segment") == 0 && i + 1 < argc &&
             Number(argv[i + 1], input.prefs.segmentSize))
      ++i;
    else
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  DLEInputStruct input;
  if (!Arguments(argc, argv, input)) {
    std::fprintf(stderr,
                 "usage: bench_download <url> <folder> <file name> <threads> [--corvid] "
                 "[--thread-control] [--segment BYTES]\n");
    return 2;
  }
  DleLibRef* ref = nullptr;
  FileDownloaderHandle* handle = nullptr;
  if (initDownloadLibRef(&ref) != DLE_SUCCESS || createFileDownloader(&ref, &handle) != DLE_SUCCESS)
    return 1;
  int result = 1;
  if (handle->init(input) == DLE_SUCCESS && handle->startDownload() == DLE_SUCCESS) {
    // Polled as a client does, until the download completes, fails, or is
    // paused by an error it reports.
    DleStatusRecord status{};
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      handle->getStatus(status);
    } while (status.status != DLE_STATUS_COMPLETE && status.status != DLE_STATUS_FINISHING_FAILED &&
             status.status != DLE_STATUS_FATAL_ERROR && status.status != DLE_STATUS_PAUSED);
    result = status.status == DLE_STATUS_COMPLETE ? 0 : 1;
  }
  if (result != 0) {
    DleErrorInfo error;
    handle->getLastError(error);
    std::fprintf(stderr, "bench_download: failed: %d %lld %s\n", error.errorType,
                 static_cast<long long>(error.extendedErrorCode), error.message.c_str());
  }
  closeFileDownloader(&handle);
  freeDownloadLibRef(&ref);
  return result;
}
