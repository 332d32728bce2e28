#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

// The windowed run's two windows: the main window, whose content (446 by 680)
// holds the page's views, and the separate window of the type-3 sign-in page.
// Closing the main window, or pressing Ctrl+Q, never closes it: it asks the
// page's cancel flow (`onCloseRequest`), which ends the run through the
// workflow. Closing the type-3 window hides it and restarts the sign-in
// (`onType3Closed`). The window title carries the install progress. The
// main window's menu bar holds the application menu with Quit (Ctrl+Q),
// which asks the same cancel flow.
//
// Threads: main thread only.
class AppController {
 public:
  AppController(std::function<void()> onCloseRequest, std::function<void()> onType3Closed);
  ~AppController();
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  // The containers the views are placed in (GtkFixed).
  void* mainView() const { return mainView_; }
  void* vekType3MainView() const { return type3View_; }

  void showWindow(const std::string& title);
  void hideWindow();
  void bringWindowToFront();
  void setCloseButtonEnabled(bool enabled);
  // 0 shows the plain title; 1 to 100 put "<n> % – " before it.
  void setProgress(int percent);
  void setType3Title(const std::string& title);
  // Each menu item (and its submenu) takes the text `localized` answers for
  // "Menu" followed by its current label, when that text is not empty.
  void localizeMenu(const std::function<std::string(const std::string& key)>& localized);
  // The labels of the menu bar's items and their submenus' items, depth first.
  std::vector<std::string> menuLabels() const;
  void showVekType3Window();
  void hideVekType3Window();

  // The GTK signal handlers; public for their C trampolines.
  void closeRequested();
  void type3CloseRequested();

 private:
  void updateTitle();

  std::function<void()> onCloseRequest_;
  std::function<void()> onType3Closed_;
  GtkWidget* window_ = nullptr;  // owned
  GtkWidget* mainView_ = nullptr;
  GtkWidget* menuBar_ = nullptr;
  GtkWidget* type3Window_ = nullptr;  // owned
  GtkWidget* type3View_ = nullptr;
  std::string title_;
  int progress_ = 0;
};
