#pragma once

#include <functional>
#include <memory>

// The main thread's loop, on the process's default main context, and the
// hand-off of work to it from any thread. The thread that constructs it is
// the main thread: only that thread calls run(). One exists at a time.
class MainThread {
 public:
  MainThread();
  // Tasks not yet run are dropped, unrun. No thread may hand work to it any
  // more once destruction starts.
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // Runs the handed tasks (and anything else on the default context) until
  // a quit task has run.
  void run();
  // Any thread, without waiting: `task` runs on the main thread after every
  // task handed before it, from whatever thread, and never inside another
  // task: a task handed by a task runs after it.
  void post(std::function<void()> task);
  // Any thread, without waiting: run() returns once every task handed before
  // this call has run; tasks handed after it stay unrun. Before run(), the
  // next run() ends at that point.
  void quit();

 private:
  struct Queue;
  std::unique_ptr<Queue> queue_;
};
