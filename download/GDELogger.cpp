#include "download/GDELogger.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "foundation/logging/KivoLogger.h"
#include "foundation/logging/LogSupport.h"
#include "foundation/logging/LogTargetDefault.h"
#include "foundation/logging/LoggingCore.h"
#include "foundation/utils/FolderWalk.h"

namespace {

constexpr char kIdentifier[] = "GDE";
constexpr char kLogFileName[] = "ZIV.log";

struct State {
  std::mutex mutex;  // guards target
  std::unique_ptr<kivo::LogTargetDefault> target;
  std::atomic<bool> created{false};
};

State& state() {
  static State* const instance = new State();  // outlives every thread that logs
  return *instance;
}

kivo::Logger& logger() {
  static kivo::Logger* const instance = new kivo::Logger(kIdentifier);
  return *instance;
}

}  // namespace

std::string GDELogger::logFolder() {
  std::string folder;
  if (!kivo::getTempPath(folder)) return "";
  return folder + "/Quorvane/OQV/OravoDownload";
}

kivo::Logger& GDELogger::get() {
  State& s = state();
  if (s.created.load(std::memory_order_acquire)) return logger();
  std::lock_guard<std::mutex> hold(s.mutex);
  if (s.created.load(std::memory_order_relaxed)) return logger();
  const std::string folder = logFolder();
  // The levels below the user's log folder are the console user's, open to
  // no other user's writes: root writes here too, and must never meet a link
  // another user planted (the folder is not made world-writable).
  if (!folder.empty())
    (void)KIVOUtils::FolderWalk::Make(folder, kivo::kLogFolderMode,
                                      KIVOUtils::FolderWalk::ConsoleUserOwner());
  auto target = std::make_unique<kivo::LogTargetDefault>(kIdentifier);
  if (!folder.empty() && target->setLogFile(kLogFileName, folder.c_str())) {
    target->setLogLevel(kivo::INFO);
    if (kivo::LoggingCore::getInstance()->registerTarget(target.get()))
      s.target = std::move(target);
  }
  s.created.store(true, std::memory_order_release);
  return logger();
}

void GDELogger::shutdown() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  if (!s.created.load(std::memory_order_relaxed)) return;
  if (s.target) kivo::LoggingCore::getInstance()->unregisterTarget(s.target.get());
  s.target.reset();
  s.created.store(false, std::memory_order_release);
}
