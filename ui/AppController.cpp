/*
 * Builds and drives the installer's two GTK windows for AppController. The constructor makes the
 * main window, with its menu bar, its Ctrl+Q accelerator and its delete handler, and then the
 * type-3 window, both through MakeWindow. GTK signals reach the controller through the file's C
 * trampolines, which take the controller as user data and call closeRequested or
 * type3CloseRequested; those forward to the callbacks given at construction. Showing one window
 * hides the other, and the title is rebuilt from title_ and progress_ whenever either changes. The
 * destructor disconnects the handlers that carry this controller before it destroys both windows.
 */
#include "ui/AppController.h"

#include <gtk/gtk.h>

#include <utility>

namespace {

// The size requested for each window's content container; the window is not resizable, so it keeps
// this size plus the menu bar's height.
constexpr int kWidth = 446;
constexpr int kHeight = 680;

// Returning TRUE stops GTK's default handling, so the close button never destroys the window; only
// the cancel callback decides what happens.
gboolean OnMainDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<AppController*>(self)->closeRequested();
  return TRUE;
}

// Also returns TRUE: the controller hides the type-3 window instead of letting GTK destroy it.
gboolean OnType3Delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<AppController*>(self)->type3CloseRequested();
  return TRUE;
}

void OnQuitItem(GtkMenuItem*, gpointer self) {
  static_cast<AppController*>(self)->closeRequested();
}

// Walks submenus recursively. The key is "Menu" plus the item's current label, and a null label
// gives just "Menu". A second call therefore looks up the already localized text. An empty answer
// keeps the label. The child list belongs to this function and is freed here, but the widgets in
// it are not.
void LocalizeItems(GtkWidget* menu,
                   const std::function<std::string(const std::string& key)>& localized) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* item = items; item != nullptr; item = item->next) {
    if (!GTK_IS_MENU_ITEM(item->data) || GTK_IS_SEPARATOR_MENU_ITEM(item->data)) continue;
    GtkMenuItem* entry = GTK_MENU_ITEM(item->data);
    const char* label = gtk_menu_item_get_label(entry);
    const std::string text = localized(std::string("Menu") + (label != nullptr ? label : ""));
    if (!text.empty()) gtk_menu_item_set_label(entry, text.c_str());
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(entry)) LocalizeItems(submenu, localized);
  }
  g_list_free(items);
}

// Depth first, like LocalizeItems: each item's label is pushed before its submenu's labels.
// Separators and non-items are skipped, and a null label is pushed as an empty string.
void CollectLabels(GtkWidget* menu, std::vector<std::string>& labels) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* item = items; item != nullptr; item = item->next) {
    if (!GTK_IS_MENU_ITEM(item->data) || GTK_IS_SEPARATOR_MENU_ITEM(item->data)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
    labels.push_back(label != nullptr ? label : "");
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item->data)))
      CollectLabels(submenu, labels);
  }
  g_list_free(items);
}

gboolean OnQuitKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
  static_cast<AppController*>(self)->closeRequested();
  return TRUE;
}

// A window of the page's size whose content is a fixed container for views,
// below `menuBar` when there is one.
GtkWidget* MakeWindow(GtkWidget*& content, GtkWidget* menuBar) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Sinks the floating reference, so the controller holds one of its own; the destructor releases
  // it with g_object_unref after gtk_widget_destroy.
  g_object_ref_sink(window);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (menuBar != nullptr) gtk_box_pack_start(GTK_BOX(column), menuBar, FALSE, FALSE, 0);
  content = gtk_fixed_new();
  gtk_widget_set_size_request(content, kWidth, kHeight);
  gtk_box_pack_start(GTK_BOX(column), content, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);
  // Shows the contents but not the window itself, which stays hidden until showWindow. Realizing
  // gives it a GdkWindow before it is first shown.
  gtk_widget_show_all(column);
  gtk_widget_realize(window);
  return window;
}

// The application menu: "Installer" with "Quit".
GtkWidget* MakeMenuBar(gpointer controller) {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* application = gtk_menu_item_new_with_label("Installer");
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
  // The controller pointer is the handler's user data; the destructor disconnects the handler by
  // that data.
  g_signal_connect(quit, "activate", G_CALLBACK(OnQuitItem), controller);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(application), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), application);
  return bar;
}

}  // namespace

AppController::AppController(std::function<void()> onCloseRequest,
                             std::function<void()> onType3Closed)
    : onCloseRequest_(std::move(onCloseRequest)), onType3Closed_(std::move(onType3Closed)) {
  menuBar_ = MakeMenuBar(this);
  window_ = MakeWindow(mainView_, menuBar_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnMainDelete), this);
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  // Ctrl+Q asks the same cancel flow as the Quit item and the close button.
  gtk_accel_group_connect(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(OnQuitKey), this, nullptr));
  gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators);
  // The window now holds the accelerator group, so this reference can be dropped.
  g_object_unref(accelerators);
  // Made without a menu bar and left hidden; only showVekType3Window shows it.
  type3Window_ = MakeWindow(type3View_, nullptr);
  g_signal_connect(type3Window_, "delete-event", G_CALLBACK(OnType3Delete), this);
}

AppController::~AppController() {
  // Handlers are disconnected first, so no signal raised while the windows are destroyed reaches
  // this controller.
  g_signal_handlers_disconnect_by_data(window_, this);
  // The menu handlers sit on the items of the submenus, so each top-level item's submenu is walked
  // one level deep.
  GList* items = gtk_container_get_children(GTK_CONTAINER(menuBar_));
  for (GList* item = items; item != nullptr; item = item->next)
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item->data))) {
      GList* entries = gtk_container_get_children(GTK_CONTAINER(submenu));
      for (GList* entry = entries; entry != nullptr; entry = entry->next)
        g_signal_handlers_disconnect_by_data(entry->data, this);
      g_list_free(entries);
    }
  g_list_free(items);
  g_signal_handlers_disconnect_by_data(type3Window_, this);
  // Destroys the window, then drops the reference taken in MakeWindow.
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
  // While the type-3 window is visible, the main window stays hidden and this call does nothing.
  if (gtk_widget_get_visible(type3Window_)) return;
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void AppController::setCloseButtonEnabled(bool enabled) {
  // Changes only whether the close button is offered; Ctrl+Q and Quit still ask the cancel flow.
  gtk_window_set_deletable(GTK_WINDOW(window_), enabled ? TRUE : FALSE);
}

void AppController::setProgress(int percent) {
  // Clamped to 0..100: -5 shows the plain title and 150 shows 100.
  progress_ = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  updateTitle();
}

void AppController::setType3Title(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(type3Window_), title.c_str());
}

void AppController::localizeMenu(
    const std::function<std::string(const std::string& key)>& localized) {
  LocalizeItems(menuBar_, localized);
}

std::vector<std::string> AppController::menuLabels() const {
  std::vector<std::string> labels;
  CollectLabels(menuBar_, labels);
  return labels;
}

void AppController::showVekType3Window() {
  // Swaps the windows: the main one is hidden while the sign-in page is up.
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
  // Hides the type-3 window first, so the main window is already shown when the callback runs.
  hideVekType3Window();
  if (onType3Closed_) onType3Closed_();
}

void AppController::updateTitle() {
  // Progress 0 shows the title alone. Progress 42 with the title "Installer" gives "42 %", then
  // the separator, then "Installer".
  const std::string shown =
      progress_ > 0 ? std::to_string(progress_) + " % \xE2\x80\x93 " + title_ : title_;
  gtk_window_set_title(GTK_WINDOW(window_), shown.c_str());
}
