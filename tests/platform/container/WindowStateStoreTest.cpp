/*
 * Checks that WindowStateStore round-trips a WindowState through its JSON file and treats a stored
 * file as untrusted input. Unreadable documents load as nothing, while bad fields are dropped or
 * clamped and the rest are kept.
 */
#include "platform/container/WindowStateStore.h"

#include <gtest/gtest.h>

#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

TEST(WindowStateStoreTest, WhatIsSavedIsReadBackBySomeoneElse) {
  TempDir folder;
  const auto file = folder.path() / "config" / WindowStateStore::kFileName;
  // Nothing has been saved under the config folder yet, so load reports no state rather than a
  // default one.
  EXPECT_EQ(WindowStateStore(file).load(), std::nullopt);
  const WindowState state{800, 600, -20, 40, true, 1.25};
  // A fresh store object is used for every call, so the round trip goes through the file and not
  // through memory.
  ASSERT_TRUE(WindowStateStore(file).save(state).isOk());
  EXPECT_EQ(WindowStateStore(file).load(), state);
  // Without a place (Wayland): none is written or read.
  const WindowState placeless{800, 600, std::nullopt, std::nullopt, false, 1.0};
  ASSERT_TRUE(WindowStateStore(file).save(placeless).isOk());
  EXPECT_EQ(WindowStateStore(file).load(), placeless);
}

TEST(WindowStateStoreTest, AStoredFileIsOutsideInput) {
  TempDir folder;
  const struct {
    const char* text;
    std::optional<WindowState> expected;
  } cases[] = {
      {"not json", std::nullopt},
      {"[1, 2]", std::nullopt},
      {"{}", WindowState{}},
      // A size or place out of bounds, half a place, values of the wrong kind: left out.
      {R"({"width": 50, "height": 600, "x": 10, "maximized": 1, "zoom": "big"})", WindowState{}},
      {R"({"width": 800, "height": 40000, "x": 70000, "y": 0})", WindowState{}},
      {R"({"width": 800.5, "height": 600, "x": -10, "y": -20, "zoom": 1e300})",
       WindowState{0, 0, -10, -20, false, 3.0}},
      {R"({"width": 800, "height": 600, "maximized": true, "zoom": 0.01})", WindowState{800, 600, {}, {}, true, 0.3}},
  };
  // In these cases a width of 800.5 is not whole, so it falls back to 0. A zoom of 1e300 is
  // clamped down to 3.0 and 0.01 up to 0.3, and an x without a y drops the place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto file = folder.write(WindowStateStore::kFileName, c.text);
    EXPECT_EQ(WindowStateStore(file).load(), c.expected);
  }
}

}  // namespace
}  // namespace tw
