#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>

#include "testing/XvfbDisplay.h"

namespace testing_support {

// What every web-view test of a process shares: one virtual display,
// started before GTK; it stays for the GTK of this process and ends with the
// process, however that ends (a test case is a process of its own under
// ctest).
inline XvfbDisplay& SharedDisplay() {
  static XvfbDisplay* display = [] {
    auto* made = new XvfbDisplay();
    if (made->ok()) gtk_init(nullptr, nullptr);
    return made;
  }();
  return *display;
}

// Runs the default main context until `done` or `bound` passed; true when done.
inline bool RunUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// A shown top-level window 446 by 680 with a GtkFixed content, the parent of
// the views under test.
class TestWindow {
 public:
  TestWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 446, 680);
    fixed_ = gtk_fixed_new();
    gtk_widget_set_size_request(fixed_, 446, 680);
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    gtk_widget_show_all(window_);
  }
  ~TestWindow() { gtk_widget_destroy(window_); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  void* content() const { return fixed_; }

 private:
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
};

}  // namespace testing_support
