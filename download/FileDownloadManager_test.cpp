#include "download/FileDownloadManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/testing/LocalDownloads.h"

namespace {

using testing_support::LocalDownloads;
using testing_support::PatternBytes;
using testing_support::ReadFile;
using testing_support::RecordedRequest;
using testing_support::RecordingIntercept;
using testing_support::WaitForEnd;

constexpr uint64_t kSegment = 0x10000;  // the smallest segment size

DLEInputStruct Input(const LocalDownloads& server, const std::string& name) {
  DLEInputStruct input;
  input.serverFullPath = server.Url(name);
  input.targetDirectory = server.Target();
  input.prefs.segmentSize = kSegment;
  return input;
}

TEST(FileDownloadManagerTest, DownloadsInSegmentsInEveryMode) {
  struct Case {
    const char* name;
    size_t size;
    bool corvid, threadControl, tailFirst, adaptive;
    uint64_t threads;
  };
  const Case cases[] = {
      {"paced reads, threads switched on gradually", 5 * kSegment + 1234, false, true, false, false,
       4},
      {"Corvid mode, all threads from the start", 7 * kSegment, true, false, false, false, 6},
      {"tail first", 9 * kSegment + 1, false, false, true, false, 3},
      {"adaptive threads", 6 * kSegment + 17, true, true, false, true, 8},
      {"one thread", 3 * kSegment - 5, false, true, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDownloads server;
    const std::string content = PatternBytes(c.size, static_cast<uint32_t>(c.size));
    server.Add("f.bin", content);
    FileDownloadManager manager;
    RecordingIntercept intercept;
    intercept.RegisterWith(manager);
    DLEInputStruct input = Input(server, "f.bin");
    input.threadControl = c.threadControl;
    input.prefs.corvidDownload = c.corvid;
    input.prefs.tailFirst = c.tailFirst;
    input.prefs.adaptiveThreads = c.adaptive;
    input.prefs.threads = c.threads;
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
    ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
    EXPECT_EQ(content, ReadFile(server.Target("f.bin")));
    EXPECT_EQ(std::vector<std::string>{"f.bin"}, server.TargetNames());
    EXPECT_EQ(server.Target("f.bin"), intercept.Text(IDleIntercept::DOWNLOAD_COMPLETE));
    EXPECT_EQ(1, intercept.Count(IDleIntercept::DOWNLOAD_STARTED));
    DleStatusRecord status{};
    ASSERT_EQ(DLE_SUCCESS, manager.getStatus(status));
    EXPECT_EQ(c.size, status.bytesCompleted);
    EXPECT_EQ(DLE_SUCCESS, manager.stopDownload());
  }
}

}  // namespace
