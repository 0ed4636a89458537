// The image editor as a page uses it: the page sends a photo through the bridge, the real GTK editor
// window opens over the web view, a person turns the photo and presses Done, and the page gets the
// edited photo back as Base64 PNG.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "imageeditor/EditImagePlugin.h"
#include "imageeditor/ImageEditorPlugins.h"
#include "platform/Crypto.h"
#include "platform/image/PngEncoder.h"
#include "platform/linux/imageeditor/GtkImageEditorScreenFactory.h"
#include "tests/e2e/ShellTestHarness.h"
#include "tests/imageeditor/ImageFixtures.h"

namespace tw::test {
namespace {

// The editor window as the window list shows it: a visible top-level titled "Edit photo".
GtkWindow* editorWindow() {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
    g_object_unref(window);  // the list keeps its own reference
    const char* title = gtk_window_get_title(window);
    if (title && std::string(title) == "Edit photo" && gtk_widget_get_visible(GTK_WIDGET(window)))
      return window;
  }
  return nullptr;
}

// The button a person sees with this label or tooltip, searched through the widget tree (the
// header bar included, which is not a child of the window's content).
GtkWidget* shownButton(GtkWidget* root, const std::string& name) {
  if (GTK_IS_BUTTON(root) && gtk_widget_get_mapped(root)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(root));
    const char* tooltip = gtk_widget_get_tooltip_text(root);
    if ((label && name == label) || (tooltip && name == tooltip)) return root;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = shownButton(child, name)) return found;
  }
  return nullptr;
}

// Whether the photo area has its size: until then there is no photo on screen to press Done for.
bool photoShown(GtkWidget* root) {
  if (GTK_IS_DRAWING_AREA(root)) return gtk_widget_get_width(root) > 0 && gtk_widget_get_height(root) > 0;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (photoShown(child)) return true;
  }
  return false;
}

void press(GtkWindow* window, const std::string& name) {
  GtkWidget* button = shownButton(GTK_WIDGET(window), name);
  ASSERT_NE(button, nullptr) << "no button \"" << name << "\" on the editor screen";
  g_signal_emit_by_name(button, "clicked");
}

// Waits for the editor window with its photo on screen; null when it never came.
GtkWindow* openedEditor(ShellTestHarness& harness) {
  GtkWindow* window = nullptr;
  const bool shown = harness.pumpUntil([&] {
    window = editorWindow();
    return window && photoShown(GTK_WIDGET(window));
  });
  return shown ? window : nullptr;
}

class EditImageFromThePageTest : public ::testing::Test {
 protected:
  // The fixture app, or the page of the given application on the same server, with the editor.
  void launch(const std::string& application = ShellTestHarness::kApplication) {
    AppConfiguration configuration = harness_.configuration();
    configuration.startPage = "tidewell://" + ShellTestHarness::host() + "/" + application + "/index.html";
    configuration.plugins.push_back(PluginEntry{"EditImagePlugin", "EditImagePlugin", false});
    harness_.launch(configuration,
                    [this](PluginRegistry& registry) { registerImageEditorPlugins(registry, screens_); });
  }

  // Starts an edit from the page; its answer lands in window.edited.
  void editFromThePage(const std::string& base64) {
    harness_.eval("window.edited = undefined; tidewell.exec('EditImagePlugin', 'edit', ['" + base64 +
                  "'], function (png) { window.edited = {ok: png}; },"
                  " function (error) { window.edited = {err: error}; }); 0");
  }
  std::optional<Json> pageAnswer() {
    const auto text = harness_.eval("window.edited === undefined ? null : JSON.stringify(window.edited)");
    return text ? std::optional<Json>(Json::parse(*text)) : std::nullopt;
  }

  GtkImageEditorScreenFactory screens_;
  ShellTestHarness harness_;
};

TEST_F(EditImageFromThePageTest, APhotoTurnedLeftInTheEditorComesBackToThePageUprightAsPng) {
  launch();
  const std::vector<uint8_t> png = encodePng(labelledBitmap(60, 40)).value();
  editFromThePage(base64Encode(png));

  GtkWindow* window = openedEditor(harness_);
  ASSERT_NE(window, nullptr) << "the editor window did not open";
  EXPECT_TRUE(gtk_window_get_modal(window));
  EXPECT_FALSE(pageAnswer()) << "the page heard back before the person finished";

  press(window, "Turn left");
  press(window, "Done");
  std::optional<Json> answer;
  ASSERT_TRUE(harness_.pumpUntil([&] { return (answer = pageAnswer()).has_value(); }));
  ASSERT_TRUE(answer->contains("ok")) << answer->dump();

  const std::optional<Bitmap> shown = bitmapOfBase64Image(answer->at("ok").get<std::string>());
  ASSERT_TRUE(shown);
  const Bitmap& edited = *shown;
  ASSERT_EQ(edited.width, 40u);
  ASSERT_EQ(edited.height, 60u);
  // Turned left, the stored top-right pixel is at the top left (pixels are labelled red = x, green = y).
  EXPECT_EQ(edited.pixelAt(0, 0)[0], 59);
  EXPECT_EQ(edited.pixelAt(0, 0)[1], 0);
  EXPECT_EQ(edited.pixelAt(39, 59)[1], 39);
  EXPECT_TRUE(harness_.pumpUntil([] { return editorWindow() == nullptr; })) << "the editor stayed open";
}

TEST_F(EditImageFromThePageTest, TheDemoPagesPhotoCardShowsThePhotoEditedInTheEditor) {
  ShellTestHarness::server().publish("Demo", std::filesystem::path(TIDEWELL_DEMO_APP) / "www");
  launch("Demo");
  ASSERT_TRUE(harness_.pumpUntil([&] {
    return harness_.eval("document.getElementById('photo-input').disabled") == "false";
  })) << "the photo card was not enabled at deviceready";

  // A person picks a file: the input gets it and announces the change.
  const std::vector<uint8_t> png = encodePng(labelledBitmap(30, 20)).value();
  harness_.eval("var bytes = Uint8Array.from(atob('" + base64Encode(png) +
                "'), function (c) { return c.charCodeAt(0); });"
                " var picked = new DataTransfer(); picked.items.add(new File([bytes], 'tide.png', {type: "
                "'image/png'}));"
                " var input = document.getElementById('photo-input'); input.files = picked.files;"
                " input.dispatchEvent(new Event('change')); 0");
  GtkWindow* window = openedEditor(harness_);
  ASSERT_NE(window, nullptr) << "the editor window did not open";
  EXPECT_EQ(harness_.eval("document.getElementById('photo-status').textContent"),
            "tide.png is open in the editor: Done brings it back here.");

  EXPECT_EQ(harness_.eval("document.getElementById('photo-result').offsetHeight"), "0")
      << "an empty photo shows";

  press(window, "Turn left");
  press(window, "Done");
  ASSERT_TRUE(harness_.pumpUntil(
      [&] { return harness_.eval("document.getElementById('photo-result').hidden") == "false"; }));
  const std::string source = harness_.eval("document.getElementById('photo-result').src").value_or("");
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(source.rfind(prefix, 0), 0u) << source.substr(0, 40);
  const std::optional<Bitmap> edited = bitmapOfBase64Image(source.substr(prefix.size()));
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->width, 20u);
  EXPECT_EQ(edited->height, 30u);
  EXPECT_EQ(harness_.eval("document.getElementById('photo-status').textContent"), "Edited tide.png:");
  EXPECT_TRUE(harness_.pumpUntil([&] {
    return harness_.eval("document.getElementById('photo-result').naturalHeight") == "30";
  })) << "the edited photo is not shown";
}

TEST_F(EditImageFromThePageTest, DataThatIsNoImageIsRefusedAndOpensNoWindow) {
  launch();
  editFromThePage(
      base64Encode(std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}));
  std::optional<Json> answer;
  ASSERT_TRUE(harness_.pumpUntil([&] { return (answer = pageAnswer()).has_value(); }));
  EXPECT_EQ(*answer, (Json{{"err", EditImagePlugin::kInvalidImageData}}));
  EXPECT_EQ(editorWindow(), nullptr);
}

}  // namespace
}  // namespace tw::test
