/*
 * Tests AppController against a real display. Each test gets a fresh controller whose two
 * callbacks only count their calls. A test drives the controller, then checks those counts and the
 * windows' visibility and titles. Each window is found from its content container through the
 * container's toplevel.
 */
#include "ui/AppController.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

#include "testing/SkipOutsideCI.h"
#include "ui/testing/WebViewTestSupport.h"

namespace {

using testing_support::RunUntil;

class AppControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped when no shared display can be had, as SKIP_OUTSIDE_CI decides.
    if (!testing_support::SharedDisplay().ok())
      SKIP_OUTSIDE_CI() << testing_support::SharedDisplay().why();
    controller_ =
        std::make_unique<AppController>([this] { ++closeRequests_; }, [this] { ++type3Closed_; });
  }
  // Destroys the controller while the counters its callbacks capture still exist.
  void TearDown() override { controller_.reset(); }

  GtkWindow* Window(void* content) {
    return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(content)));
  }

  std::unique_ptr<AppController> controller_;
  int closeRequests_ = 0;
  int type3Closed_ = 0;
};

TEST_F(AppControllerTest, ClosingOrQuittingAsksTheCancelFlowAndTheWindowStays) {
  controller_->showWindow("Oravo Quorvane Installer");
  GtkWindow* window = Window(controller_->mainView());
  // The delete event is sent only once the window is mapped, so the window is on screen when the
  // event arrives.
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  // gdk_event_free drops a reference to the event's window, so a reference is taken here to
  // balance it.
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  gtk_main_do_event(close);
  gdk_event_free(close);
  EXPECT_EQ(closeRequests_, 1);
  // The delete handler returned TRUE, so the window is still shown.
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));

  controller_->setProgress(42);
  EXPECT_STREQ(gtk_window_get_title(window), "42 % \xE2\x80\x93 Oravo Quorvane Installer");
  controller_->setProgress(0);
  EXPECT_STREQ(gtk_window_get_title(window), "Oravo Quorvane Installer");
  controller_->setCloseButtonEnabled(false);
  EXPECT_FALSE(gtk_window_get_deletable(window));
}

TEST_F(AppControllerTest, ClosingTheType3WindowHidesItAndRestartsTheSignIn) {
  controller_->showWindow("Installer");
  controller_->showVekType3Window();
  GtkWindow* type3 = Window(controller_->vekType3MainView());
  GtkWindow* main = Window(controller_->mainView());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(type3)));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(main)));
  // Called directly rather than through a delete event; the trampoline makes only this call.
  controller_->type3CloseRequested();
  EXPECT_EQ(type3Closed_, 1);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(type3)));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main)));
  EXPECT_EQ(closeRequests_, 0);
}

TEST_F(AppControllerTest, MenusTakeTheDictionarysTextsWhereItHasThem) {
  const std::map<std::string, std::string> dictionary = {{"MenuQuit", "Quit Quorvane"}};
  controller_->localizeMenu([&](const std::string& key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? std::string() : found->second;
  });
  // "MenuInstaller" has no entry, so the application menu keeps its label; "MenuQuit" replaces
  // "Quit".
  EXPECT_EQ(controller_->menuLabels(), (std::vector<std::string>{"Installer", "Quit Quorvane"}));
}

}  // namespace
