// Round-trip latency and one-way throughput of the communication bridge (two
// CommBridgeImpl on opposite sides of one channel in one process, the far side
// served by an echo thread), next to a plain pair of pipes that carries the
// same framed packets with blocking reads and writes, in the same run.
//
//   bench_bridge [bridge round trips]   (default 300; the plain pipes do 10,000)
//
// The bridge's listener pauses 5 ms before every header by design, so its
// round trip is a few milliseconds and its throughput bounded by that pause.
// The pipe files go in /tmp under a fresh name and are removed at the end.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/StringUtils.h"
#include "messaging/CommBridgeImpl.h"

namespace {

using Clock = std::chrono::steady_clock;
using CommunicationBridge::CBPacket;
using CommunicationBridge::CBPacketHeader;

// Packet ids of the benchmark's own little protocol (4 is the bridge's error packet).
constexpr uint32_t kPing = 1;  // echoed back
constexpr uint32_t kData = 2;  // counted
constexpr uint32_t kSync = 3;  // answered with the count of data bytes received
constexpr uint32_t kStop = 5;

constexpr int kDefaultBridgeRoundTrips = 300;
constexpr int kPipeRoundTrips = 10000;
const std::string kSmallText(16, 's');
const std::string kBulkText(64 * 1024, 'b');
constexpr auto kBulkDuration = std::chrono::seconds(1);

struct Result {
  int roundTrips = 0;
  double medianUs = 0;
  double p99Us = 0;
  double megabytesPerSecond = 0;
};

double Microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size()));
  return values[std::min(index, values.size() - 1)];
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_bridge: %s\n", what);
  std::exit(1);
}

// Lets a thread sleep until its bridge has queued a packet.
class Signal {
 public:
  static void Notify(void* self) {
    auto* signal = static_cast<Signal*>(self);
    std::lock_guard<std::mutex> hold(signal->mutex_);
    ++signal->pending_;
    signal->wake_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    wake_.wait(hold, [this] { return pending_ > 0; });
    --pending_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  int pending_ = 0;
};

void BridgeEcho(CommBridgeImpl& bridge, Signal& signal) {
  size_t received = 0;
  for (;;) {
    signal.Wait();
    CBPacket packet;
    while (bridge.CBReadPacket(packet) == 0) {
      if (packet.id == kData) {
        received += packet.data.size();
        continue;
      }
      if (packet.id == kSync) {
        packet.data = std::to_string(received);
        received = 0;
      } else if (packet.id != kPing) {
        return;  // kStop, or the bridge's error packet
      }
      if (bridge.CBWritePacket(packet) != 0) return;
    }
  }
}

// Round trips of small packets, then data packets for about a second.
Result MeasureBridge(int roundTrips) {
  std::string channel;
  StringUtils::GUIDString(channel);
  channel = "quorvane-bench-" + channel;
  CommBridgeImpl near;
  CommBridgeImpl far;
  Signal nearSignal;
  Signal farSignal;
  int farAnswer = -1;
  std::thread opener([&] {
    farAnswer = far.initCommBridge(CommunicationBridge::PipeContextChild, channel, true, 20000,
                                   &Signal::Notify, &farSignal);
  });
  const int nearAnswer = near.initCommBridge(CommunicationBridge::PipeContextParent, channel, true,
                                             20000, &Signal::Notify, &nearSignal);
  opener.join();
  if (nearAnswer != 0 || farAnswer != 0) Fail("the bridges did not connect");
  std::thread echo(BridgeEcho, std::ref(far), std::ref(farSignal));

  Result result;
  result.roundTrips = roundTrips;
  std::vector<double> times;
  CBPacket reply;
  for (int i = 0; i < roundTrips; ++i) {
    const auto start = Clock::now();
    if (near.CBWritePacket({kPing, 0xFFFF, 0, kSmallText}) != 0) Fail("bridge write failed");
    nearSignal.Wait();
    if (near.CBReadPacket(reply) != 0 || reply.data != kSmallText) Fail("bridge echo lost");
    times.push_back(Microseconds(Clock::now() - start));
  }
  result.medianUs = Percentile(times, 0.5);
  result.p99Us = Percentile(times, 0.99);

  size_t sent = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < kBulkDuration) {
    if (near.CBWritePacket({kData, 0xFFFF, 0, kBulkText}) != 0) Fail("bridge write failed");
    sent += kBulkText.size();
  }
  if (near.CBWritePacket({kSync, 0xFFFF, 0, ""}) != 0) Fail("bridge write failed");
  nearSignal.Wait();
  if (near.CBReadPacket(reply) != 0 || reply.data != std::to_string(sent)) Fail("bridge data lost");
  result.megabytesPerSecond =
      static_cast<double>(sent) / 1e6 / std::chrono::duration<double>(Clock::now() - start).count();

  if (near.CBWritePacket({kStop, 0xFFFF, 0, ""}) != 0) Fail("bridge write failed");
  echo.join();
  near.closeBridge();
  far.closeBridge();
  unlink(("/tmp/" + channel + "_IN").c_str());
  unlink(("/tmp/" + channel + "_OUT").c_str());
  return result;
}

bool WriteFully(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool ReadFully(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// The bridge's framing: the header, then the text and its NUL, in two writes.
bool Send(int fd, uint32_t id, const std::string& text) {
  const CBPacketHeader header{id, 0xFFFF, static_cast<uint32_t>(text.size() + 1)};
  return WriteFully(fd, &header, sizeof header) && WriteFully(fd, text.c_str(), text.size() + 1);
}

bool Receive(int fd, uint32_t& id, std::string& text) {
  CBPacketHeader header{};
  if (!ReadFully(fd, &header, sizeof header) || header.length == 0) return false;
  text.resize(header.length);
  if (!ReadFully(fd, text.data(), header.length)) return false;
  text.resize(header.length - 1);
  id = header.id;
  return true;
}

void PipeEcho(int in, int out) {
  size_t received = 0;
  uint32_t id = 0;
  std::string text;
  while (Receive(in, id, text)) {
    if (id == kData) {
      received += text.size();
    } else if (id == kSync) {
      if (!Send(out, kSync, std::to_string(received))) return;
      received = 0;
    } else if (id != kPing || !Send(out, kPing, text)) {
      return;
    }
  }
}

Result MeasurePipes(int roundTrips) {
  int toFar[2];
  int toNear[2];
  if (pipe(toFar) != 0 || pipe(toNear) != 0) Fail("pipe failed");
  std::thread echo(PipeEcho, toFar[0], toNear[1]);

  Result result;
  result.roundTrips = roundTrips;
  std::vector<double> times;
  uint32_t id = 0;
  std::string reply;
  for (int i = 0; i < roundTrips; ++i) {
    const auto start = Clock::now();
    if (!Send(toFar[1], kPing, kSmallText) || !Receive(toNear[0], id, reply) || reply != kSmallText)
      Fail("pipe echo lost");
    times.push_back(Microseconds(Clock::now() - start));
  }
  result.medianUs = Percentile(times, 0.5);
  result.p99Us = Percentile(times, 0.99);

  size_t sent = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < kBulkDuration) {
    if (!Send(toFar[1], kData, kBulkText)) Fail("pipe write failed");
    sent += kBulkText.size();
  }
  if (!Send(toFar[1], kSync, "") || !Receive(toNear[0], id, reply) || reply != std::to_string(sent))
    Fail("pipe data lost");
  result.megabytesPerSecond =
      static_cast<double>(sent) / 1e6 / std::chrono::duration<double>(Clock::now() - start).count();

  if (!Send(toFar[1], kStop, "")) Fail("pipe write failed");
  echo.join();
  for (int fd : {toFar[0], toFar[1], toNear[0], toNear[1]}) close(fd);
  return result;
}

void PrintRow(const char* name, const Result& result) {
  std::printf("%-22s %11d %13.1f %13.1f %17.1f\n", name, result.roundTrips, result.medianUs,
              result.p99Us, result.megabytesPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
  const int bridgeRoundTrips = argc > 1 ? std::atoi(argv[1]) : kDefaultBridgeRoundTrips;
  if (bridgeRoundTrips <= 0) Fail("the number of round trips must be positive");
  const Result bridge = MeasureBridge(bridgeRoundTrips);
  const Result pipes = MeasurePipes(kPipeRoundTrips);

  std::printf(
      "Round trips of %zu-byte texts (%zu bytes framed); one-way data in %zu KiB texts "
      "for about %lld s.\n",
      kSmallText.size(), kSmallText.size() + 1 + sizeof(CBPacketHeader), kBulkText.size() / 1024,
      static_cast<long long>(kBulkDuration.count()));
  std::printf("%-22s %11s %13s %13s %17s\n", "", "round trips", "median (us)", "p99 (us)",
              "throughput (MB/s)");
  PrintRow("CommBridgeImpl", bridge);
  PrintRow("plain pipe pair", pipes);
  std::printf("The bridge's listener pauses 5 ms before each packet header by design.\n");
  return 0;
}
