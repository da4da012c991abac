// Which input events count as the user's presses: sequences of events as GTK delivers them to a
// web view, and the presses counted among them.
#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include <cctype>
#include <string>
#include <vector>

#include "user_presses.hpp"

namespace velun::fw::gtk {
namespace {

// One input event for the filter; time is on the server's 32-bit millisecond clock, and synthetic
// becomes the event's send_event flag.
struct Step {
  GdkEventType type;
  guint keyval = 0;
  guint16 code = 0;
  guint32 time = 0;
  bool modifier = false;
  bool synthetic = false;
};

// Key presses can be flagged as a modifier; neither helper makes a synthetic event.
Step down(guint keyval, guint16 code, guint32 time, bool modifier = false) {
  return {GDK_KEY_PRESS, keyval, code, time, modifier};
}
Step up(guint keyval, guint16 code, guint32 time) { return {GDK_KEY_RELEASE, keyval, code, time}; }

// counted holds the expected result of PressFilter::counts for each step, in the same order.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<bool> counted;  // for each step
};

// The expected results read as follows. A press repeated at the same time is not counted again,
// even after its release or another key. A new press time counts even across the clock's wrap.
// Escape and lone modifiers never count. A held key's repeats do not count. Button presses count
// but the double-click event does not. Synthetic events never count.
const Case kCases[] = {
    {"a key once, handed back by the engine",
     {down(GDK_KEY_x, 53, 100), down(GDK_KEY_x, 53, 100), up(GDK_KEY_x, 53, 180)},
     {true, false, false}},
    {"handed back after its release",
     {down(GDK_KEY_x, 53, 100), up(GDK_KEY_x, 53, 110), down(GDK_KEY_x, 53, 100)},
     {true, false, false}},
    {"handed back after the next key",
     {down(GDK_KEY_x, 53, 100), up(GDK_KEY_x, 53, 110), down(GDK_KEY_y, 29, 120),
      down(GDK_KEY_x, 53, 100)},
     {true, false, true, false}},
    {"two keys at one time", {down(GDK_KEY_x, 53, 100), down(GDK_KEY_y, 29, 100)}, {true, true}},
    {"pressed again",
     {down(GDK_KEY_x, 53, 100), up(GDK_KEY_x, 53, 150), down(GDK_KEY_x, 53, 300)},
     {true, false, true}},
    {"held and repeating",
     {down(GDK_KEY_x, 53, 100), down(GDK_KEY_x, 53, 600), down(GDK_KEY_x, 53, 630),
      up(GDK_KEY_x, 53, 640), down(GDK_KEY_x, 53, 700)},
     {true, false, false, false, true}},
    {"escape and lone modifiers",
     {down(GDK_KEY_Escape, 9, 100), down(GDK_KEY_Shift_L, 50, 200, true),
      down(GDK_KEY_Control_L, 37, 300, true), down(GDK_KEY_F2, 68, 400)},
     {false, false, false, true}},
    {"the server's clock wraps",
     {down(GDK_KEY_x, 53, 0xFFFFFF00u), up(GDK_KEY_x, 53, 0xFFFFFF10u), down(GDK_KEY_x, 53, 5)},
     {true, false, true}},
    {"first key late in the clock", {down(GDK_KEY_x, 53, 0x90000000u)}, {true}},
    {"buttons, and a double click's extra event",
     {{GDK_BUTTON_PRESS}, {GDK_BUTTON_PRESS}, {GDK_2BUTTON_PRESS}, {GDK_BUTTON_RELEASE}},
     {true, true, false, false}},
    {"synthetic events",
     {{GDK_BUTTON_PRESS, 0, 0, 0, false, true}, {GDK_KEY_PRESS, GDK_KEY_x, 53, 100, false, true}},
     {false, false}},
};

class PressFilterTest : public ::testing::TestWithParam<Case> {};

TEST_P(PressFilterTest, CountsEachRealPressOnce) {
  PressFilter filter;
  std::vector<bool> counted;
  for (const Step& step : GetParam().steps) {
    // Zero-initialised, so button events carry only their type and send_event; the key fields are
    // set for key events alone.
    GdkEvent event{};
    event.type = step.type;
    event.any.send_event = step.synthetic ? TRUE : FALSE;
    if (step.type == GDK_KEY_PRESS || step.type == GDK_KEY_RELEASE) {
      event.key.keyval = step.keyval;
      event.key.hardware_keycode = step.code;
      event.key.time = step.time;
      event.key.is_modifier = step.modifier ? 1 : 0;
    }
    counted.push_back(filter.counts(event));
  }
  EXPECT_EQ(counted, GetParam().counted);
}

// Test names may hold only letters, digits and underscores, so "pressed again" becomes
// pressed_again.
INSTANTIATE_TEST_SUITE_P(Sequences, PressFilterTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           std::string name = row.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// After forget_held_keys the same key pressed at a new time counts again, with no release seen in
// between.
TEST(PressFilter, AKeyHeldWhenTheFocusLeftCountsAgain) {
  PressFilter filter;
  GdkEvent event{};
  event.type = GDK_KEY_PRESS;
  event.key.keyval = GDK_KEY_x;
  event.key.hardware_keycode = 53;
  event.key.time = 100;
  EXPECT_TRUE(filter.counts(event));
  filter.forget_held_keys();  // its release went to another window
  event.key.time = 900;
  EXPECT_TRUE(filter.counts(event));
}

}  // namespace
}  // namespace velun::fw::gtk
