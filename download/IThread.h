#pragma once

// A worker thread of a download, as its owners drive it.
class IThread {
 public:
  virtual ~IThread() = default;
  // Starts the thread, idle.
  virtual bool run() = 0;
  virtual bool pause() = 0;
  virtual bool resume() = 0;
  // Asks the thread to end; does not wait.
  virtual bool stop() = 0;
  virtual bool alive() = 0;
};
