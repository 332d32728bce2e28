#include "ui/MainThread.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

// The tasks wait in one queue of our own and a single idle source drains it,
// one task per loop iteration, so the order is the order of post() whatever
// the thread (g_main_context_invoke would run a main-thread caller's task at
// once, ahead of the queue) and other sources on the context still get turns.
struct MainThread::Queue {
  GMainContext* context = nullptr;  // the default context; not owned
  GMainLoop* loop = nullptr;        // owned
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;  // guarded by mutex
  guint source = 0;                         // guarded by mutex; the attached drain, 0 when none

  // With mutex held.
  void scheduleDrain() {
    if (source != 0) return;
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_DEFAULT);
    g_source_set_callback(idle, &Queue::Drain, this, nullptr);
    source = g_source_attach(idle, context);
    g_source_unref(idle);
  }

  static gboolean Drain(gpointer data) {
    auto* queue = static_cast<Queue*>(data);
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      if (queue->tasks.empty()) {
        queue->source = 0;
        return G_SOURCE_REMOVE;
      }
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    task();
    return G_SOURCE_CONTINUE;
  }
};

MainThread::MainThread() : queue_(std::make_unique<Queue>()) {
  queue_->context = g_main_context_default();
  queue_->loop = g_main_loop_new(queue_->context, FALSE);
}

MainThread::~MainThread() {
  std::lock_guard<std::mutex> lock(queue_->mutex);
  if (queue_->source != 0) {
    if (GSource* source = g_main_context_find_source_by_id(queue_->context, queue_->source))
      g_source_destroy(source);
    queue_->source = 0;
  }
  queue_->tasks.clear();
  g_main_loop_unref(queue_->loop);
}

void MainThread::run() { g_main_loop_run(queue_->loop); }

void MainThread::post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(queue_->mutex);
  queue_->tasks.push_back(std::move(task));
  queue_->scheduleDrain();
}

void MainThread::quit() {
  GMainLoop* loop = queue_->loop;
  post([loop] { g_main_loop_quit(loop); });
}
