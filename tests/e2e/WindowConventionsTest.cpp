// What a desktop window of the app does as desktop windows do, in the real shell: it keeps its size,
// place and zoom from one start to the next, takes the shell's keyboard shortcuts, and prints
// through GTK's print dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/FileLocations.h"
#include "platform/Json.h"
#include "platform/container/WindowStateStore.h"
#include "tests/e2e/PointerClick.h"
#include "tests/e2e/ShellTestHarness.h"
#include "tests/e2e/X11Desktop.h"

namespace tw::test {
namespace {

std::string appURL(const std::string& path) {
  return "tidewell://" + ShellTestHarness::host() + "/" + ShellTestHarness::kApplication + "/" + path;
}

// Searches the widget tree depth first for the first button whose label equals label exactly,
// mnemonic underscore included, and returns nullptr when there is none; buttons with no label text
// are passed over, since gtk_button_get_label can give null.
GtkWidget* buttonLabelled(GtkWidget* root, const std::string& label) {
  if (GTK_IS_BUTTON(root) && gtk_button_get_label(GTK_BUTTON(root)) &&
      label == gtk_button_get_label(GTK_BUTTON(root))) {
    return root;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = buttonLabelled(child, label)) return found;
  }
  return nullptr;
}

// The file the window state is kept in between starts; the tests write, remove and read it
// directly.
std::filesystem::path stateFile() { return FileLocations::configDirectory() / WindowStateStore::kFileName; }

class WindowConventionsTest : public ::testing::Test {
 protected:
  // The harness's configuration with the test page as start page; developmentMode adds the
  // preference that makes F5 reload the page.
  AppConfiguration configuration(bool developmentMode = false) {
    AppConfiguration configuration = harness_.configuration();
    configuration.startPage = appURL("conventions.html");
    if (developmentMode) configuration.preferences.set("DevelopmentMode", "true");
    return configuration;
  }

  // Starts the shell, hides the launch view through the bridge (expecting the result ok: null),
  // then pumps until the window is mapped, so that moves, sizes and keys reach a shown window.
  WebKitContainer& launch(const AppConfiguration& configuration) {
    WebKitContainer& container = harness_.launch(configuration);
    EXPECT_EQ(harness_.evalAsync("tidewell.execPromise('LaunchScreen', 'hide', [])"), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(harness_.pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(container.window())); }));
    return container;
  }

  GtkWidget* window() { return GTK_WIDGET(harness_.container().window()); }
  double zoom() { return webkit_web_view_get_zoom_level(harness_.container().webView()->webKitWebView()); }
  // The page's own width in CSS pixels: smaller when zoomed in.
  int pageWidth() { return std::stoi(harness_.eval("window.innerWidth").value_or("0")); }

  ShellTestHarness harness_;
};

TEST_F(WindowConventionsTest, TheMainWindowKeepsItsSizePlaceAndZoomFromOneStartToTheNext) {
  launch(configuration());
  // A person moves and resizes the window, and zooms the page in.
  ASSERT_TRUE(moveResizeWindow(window(), 40, 30, 700, 500));
  // Waits for both the widget and the page to report 700, since the page's innerWidth follows the
  // window's size some time later.
  ASSERT_TRUE(harness_.pumpUntil([&] { return gtk_widget_get_width(window()) == 700 && pageWidth() == 700; }));
  ASSERT_TRUE(pressKeys(window(), "<Control>plus"));
  // One Ctrl+plus step zooms from 1.0 to 1.1, so 700 device pixels hold 700 / 1.1 ≈ 636 CSS
  // pixels.
  ASSERT_TRUE(harness_.pumpUntil([&] { return pageWidth() == 636; })) << pageWidth();
  // Closing saves the state that is read back next.
  harness_.close();

  // Parsed without throwing: a missing file reads as null and text that does not parse as a
  // discarded value, so the comparison fails rather than the test aborting.
  const Json saved = Json::parse(readWholeFile(stateFile()).value_or("null"), nullptr, false);
  EXPECT_EQ(saved, Json::parse(R"({"width": 700, "height": 500, "x": 40, "y": 30, "maximized": false,
                                   "zoom": 1.1})"));

  // The next start: where and as the person left it.
  launch(configuration());
  // Polled, because the window reaches its place some time after it is mapped.
  ASSERT_TRUE(harness_.pumpUntil([&] { return windowPosition(window()) == std::pair{40, 30}; }))
      << windowPosition(window())->first << "," << windowPosition(window())->second;
  EXPECT_EQ(gtk_widget_get_width(window()), 700);
  EXPECT_EQ(gtk_widget_get_height(window()), 500);
  EXPECT_EQ(zoom(), 1.1);
  EXPECT_EQ(pageWidth(), 636);
}

TEST_F(WindowConventionsTest, AMaximisedWindowStartsMaximisedAndADamagedStateIsForgotten) {
  // Each case is the stored text, whether the window should start maximized, and the default width
  // it should get; values of the wrong type, out of range or cut off fall back to a width of 1024.
  const struct {
    const char* stored;
    bool maximized;
    int width;
  } cases[] = {
      {R"({"width": 640, "height": 480, "maximized": true, "zoom": 1})", true, 640},
      {R"({"width": 5, "height": 99999, "x": "left", "maximized": "yes", "zoom": 40})", false, 1024},
      {"{\"width\": 640, ", false, 1024},
  };
  for (const auto& state : cases) {
    SCOPED_TRACE(state.stored);
    // Closed before writing, so that the state saved on closing does not replace the text written
    // for this case.
    harness_.close();
    ASSERT_TRUE(writeFileAtomically(stateFile(), state.stored).isOk());
    launch(configuration());
    EXPECT_EQ(gtk_window_is_maximized(GTK_WINDOW(window())), state.maximized);
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(GTK_WINDOW(window()), &width, &height);
    EXPECT_EQ(width, state.width);
    // Even a stored zoom of 40 leaves the page zoomed at most 3.
    EXPECT_LE(zoom(), 3.0);
  }
}

TEST_F(WindowConventionsTest, ShortcutsZoomGoFullScreenReloadInDevelopmentModeAndQuit) {
  for (const bool developmentMode : {false, true}) {
    SCOPED_TRACE(developmentMode ? "development mode" : "an app as shipped");
    harness_.close();
    // Removed so that a size or zoom saved by the previous pass does not come back.
    std::filesystem::remove(stateFile());
    launch(configuration(developmentMode));
    const int fullWidth = pageWidth();
    harness_.eval("window.marker = 'still the same page'; 0");

    // F5 first, then zoom: the keys come in order, so once the zoom shows, F5 has been handled.
    ASSERT_TRUE(pressKeys(window(), "F5"));
    ASSERT_TRUE(pressKeys(window(), "<Control>minus"));
    // One Ctrl+minus step takes the zoom from 1.0 to 0.9.
    ASSERT_TRUE(harness_.pumpUntil([&] { return zoom() == 0.9; })) << zoom();
    if (developmentMode) {
      // A reload drops window.marker, so reading it gives nothing; without development mode F5
      // leaves the page and its marker in place.
      ASSERT_TRUE(harness_.pumpUntil([&] { return harness_.eval("window.marker") == std::nullopt; }));
    } else {
      EXPECT_EQ(harness_.eval("window.marker"), "still the same page");
    }
    ASSERT_TRUE(pressKeys(window(), "<Control>0"));
    // Ctrl+0 brings the zoom back to 1.0, and the page is as wide as at the start.
    ASSERT_TRUE(harness_.pumpUntil([&] { return zoom() == 1.0 && pageWidth() == fullWidth; }));
    ASSERT_TRUE(pressKeys(window(), "<Control>equal"));
    ASSERT_TRUE(harness_.pumpUntil([&] { return zoom() == 1.1; }));

    // F11 asks the window manager for full screen.
    WindowManagerRequests requests(window());
    ASSERT_TRUE(pressKeys(window(), "F11"));
    EXPECT_TRUE(harness_.pumpUntil([&] {
      std::optional<std::string> request;
      // Skips requests about other states; the loop ends empty once no events are queued, and
      // pumpUntil tries again later.
      while ((request = requests.next()) && *request != "_NET_WM_STATE_FULLSCREEN") {
      }
      return request.has_value();
    }));

    // Ctrl+Q ends the app, its window state saved.
    std::filesystem::remove(stateFile());
    // The state file was removed just before, so a zoom read back afterwards can only have been
    // saved by quitting.
    ASSERT_TRUE(pressKeys(window(), "<Control>q"));
    ASSERT_TRUE(harness_.pumpUntil([&] { return !gtk_widget_get_visible(window()); }));
    EXPECT_EQ(WindowStateStore(stateFile()).load().value_or(WindowState{}).zoom, 1.1);
  }
}

TEST_F(WindowConventionsTest, WindowPrintOpensGtksPrintDialog) {
  launch(configuration());
  // The dialog runs a loop of its own while the page waits in window.print(): the person who
  // cancels it acts from a timer in that loop.
  struct Person {
    GtkWindow* dialog = nullptr;
    GtkWindow* parent = nullptr;
    bool cancelled = false;
  } person;
  // The timer fires every 50 ms on the default context, so it keeps running inside the dialog's
  // nested loop while the page is blocked in window.print().
  const guint watch = g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        auto* seen = static_cast<Person*>(data);
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !seen->cancelled; ++i) {
          // g_list_model_get_item returns a new reference, released at the end of each pass.
          auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
          if (std::string(G_OBJECT_TYPE_NAME(window)) == "GtkPrintUnixDialog" &&
              gtk_widget_get_mapped(GTK_WIDGET(window))) {
            seen->dialog = window;
            // Kept so the test can check that the dialog belongs to the app's window.
            seen->parent = gtk_window_get_transient_for(window);
            GtkWidget* cancel = buttonLabelled(GTK_WIDGET(window), "_Cancel");
            seen->cancelled =
                cancel && gtk_widget_get_mapped(cancel) &&
                clickAt(cancel, gtk_widget_get_width(cancel) / 2.0, gtk_widget_get_height(cancel) / 2.0);
          }
          g_object_unref(window);
        }
        // Once the cancel click is made the source removes itself; until then it keeps looking.
        return seen->cancelled ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &person);
  ASSERT_TRUE(harness_.click("#print"));
  const bool printed = harness_.pumpUntil([&] { return harness_.eval("window.printed") == "done"; });
  // The source is removed here if it never cancelled, so it cannot fire after person has gone out
  // of scope.
  if (!person.cancelled) g_source_remove(watch);
  ASSERT_TRUE(person.cancelled) << "no print dialog";
  EXPECT_EQ(person.parent, harness_.container().window());
  EXPECT_TRUE(printed);
}

}  // namespace
}  // namespace tw::test
