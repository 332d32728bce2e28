#include "ui/AppController.h"

#include <gtk/gtk.h>

#include <utility>

namespace {

constexpr int kWidth = 446;
constexpr int kHeight = 680;

gboolean OnMainDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<AppController*>(self)->closeRequested();
  return TRUE;
}

gboolean OnType3Delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<AppController*>(self)->type3CloseRequested();
  return TRUE;
}

gboolean OnQuitKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
  static_cast<AppController*>(self)->closeRequested();
  return TRUE;
}

// A window of the page's size whose content is a fixed container for views.
GtkWidget* MakeWindow(GtkWidget*& content) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  content = gtk_fixed_new();
  gtk_widget_set_size_request(content, kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), content);
  gtk_widget_show(content);
  gtk_widget_realize(window);
  return window;
}

}  // namespace

AppController::AppController(std::function<void()> onCloseRequest,
                             std::function<void()> onType3Closed)
    : onCloseRequest_(std::move(onCloseRequest)), onType3Closed_(std::move(onType3Closed)) {
  window_ = MakeWindow(mainView_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnMainDelete), this);
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_accel_group_connect(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(OnQuitKey), this, nullptr));
  gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators);
  g_object_unref(accelerators);
  type3Window_ = MakeWindow(type3View_);
  g_signal_connect(type3Window_, "delete-event", G_CALLBACK(OnType3Delete), this);
}

AppController::~AppController() {
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(type3Window_, this);
  gtk_widget_destroy(type3Window_);
  g_object_unref(type3Window_);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void AppController::showWindow(const std::string& title) {
  title_ = title;
  updateTitle();
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void AppController::hideWindow() { gtk_widget_hide(window_); }

void AppController::bringWindowToFront() {
  if (gtk_widget_get_visible(type3Window_)) return;
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void AppController::setCloseButtonEnabled(bool enabled) {
  gtk_window_set_deletable(GTK_WINDOW(window_), enabled ? TRUE : FALSE);
}

void AppController::setProgress(int percent) {
  progress_ = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  updateTitle();
}

void AppController::setType3Title(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(type3Window_), title.c_str());
}

void AppController::showVekType3Window() {
  gtk_widget_hide(window_);
  gtk_widget_show(type3Window_);
  gtk_window_present(GTK_WINDOW(type3Window_));
}

void AppController::hideVekType3Window() {
  gtk_widget_hide(type3Window_);
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void AppController::closeRequested() {
  if (onCloseRequest_) onCloseRequest_();
}

void AppController::type3CloseRequested() {
  hideVekType3Window();
  if (onType3Closed_) onType3Closed_();
}

void AppController::updateTitle() {
  const std::string shown =
      progress_ > 0 ? std::to_string(progress_) + " % \xE2\x80\x93 " + title_ : title_;
  gtk_window_set_title(GTK_WINDOW(window_), shown.c_str());
}
