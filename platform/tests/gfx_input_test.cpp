/*
 * Checks how keys and mouse events reach a program, from a parsed event script or from a pipe. A
 * script is parsed into events, handed to a ScriptInput and registered as the input device; key
 * and mouse polls then take the events in order, each poll leaving alone what is not its kind. The
 * registered device, the mouse state and the machine options are global, so tests reset them and
 * unregister their device at the end. The mouse counters are also fed directly, without a device.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/graphics.h"
#include "platform/machine.h"
#include "platform/mouse.h"

namespace {

TEST(EventScriptTest, ParsesEveryKindAndSkipsBlanksAndComments) {
  std::vector<ScriptEvent> ev;
  ASSERT_EQ(ParseEventScript("# a comment\n\nclick 1 2\r\npress 3 4\nrelease 5 6\nmove -7 8\n"
                             "key 1\nkey #\nkey  \nkey ENTER\nkey ESC\nkey BACKSPACE\nkey UP\n"
                             "key DOWN\nkey F1\nshot out.png\nidle 3\nidle 0\n",
                             ev),
            "");
  // The script gives four mouse events, nine keys, a shot and one idle.
  ASSERT_EQ(ev.size(), 15u) << "idle 0 is no event";
  EXPECT_EQ(ev[0].What, ScriptEvent::Click);
  EXPECT_EQ(ev[0].Y, 2);
  EXPECT_EQ(ev[3].What, ScriptEvent::Move);
  EXPECT_EQ(ev[3].X, -7);
  // Keys with a character carry it in Code and leave Scan at 0; the arrows and F1 do the reverse,
  // and ReadKey later delivers them as 0 and then the scan code.
  const int codes[] = {'1', '#', ' ', KeyEnter, KeyEsc, KeyBackspace, 0, 0, 0};
  const int scans[] = {0, 0, 0, 0, 0, 0, ScanUp, ScanDown, ScanF1};
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(ev[4 + i].What, ScriptEvent::Key);
    EXPECT_EQ(ev[4 + i].Code, codes[i]) << i;
    EXPECT_EQ(ev[4 + i].Scan, scans[i]) << i;
  }
  EXPECT_EQ(ev[13].File, "out.png");
  EXPECT_EQ(ev[14].Count, 3);
}

// Blank-only lines and comments after blanks are skipped; trailing blanks end no event
// early (but `key` followed by one space is the space key).
TEST(EventScriptTest, BlanksAroundEventsAreNoEvents) {
  std::vector<ScriptEvent> ev;
  ASSERT_EQ(ParseEventScript("  \n\t\n  # comment\n\t#c\nkey ENTER  \nclick 1 2\t\nkey  \n"
                             "  idle 2 \nshot a.png \n",
                             ev),
            "");
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0].Code, KeyEnter);
  EXPECT_EQ(ev[1].What, ScriptEvent::Click);
  EXPECT_EQ(ev[2].Code, ' ');
  EXPECT_EQ(ev[3].Count, 2);
  EXPECT_EQ(ev[4].File, "a.png");
}

TEST(EventScriptTest, NamesTheLineOfABadEvent) {
  // Blank and comment lines count towards the line number. The idle entries give just the start of
  // their message.
  const std::pair<const char*, const char*> cases[] = {
      {"click 1", "line 1: click: expected X Y"},
      {"\n# c\nmove 1 2 3", "line 3: move: expected X Y"},
      {"press a b", "line 1: press: expected X Y"},
      {"click 99999999 1", "line 1: click: expected X Y"},
      {"key", "line 1: key: expected one character"},
      {"key TAB", "line 1: key: expected one character"},
      {"idle -1", "line 1: idle:"},
      {"idle 100001", "line 1: idle:"},
      {"shot", "line 1: shot: expected one file name"},
      {"Click 1 2", "line 1: unknown event 'Click'"},
  };
  for (auto [text, message] : cases) {
    std::vector<ScriptEvent> ev;
    const std::string err = ParseEventScript(text, ev);
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(err.rfind(message, 0), 0u) << text << " -> " << err;
  }
}

class ScriptTest : public ::testing::Test {
 protected:
  std::unique_ptr<ScriptInput> In;
  void SetUp() override {
    Machine() = MachineOptions{};
    Machine().Headless = true;
    // Follows the options, because NoMouse decides whether a mouse is found; it also discards
    // counts and button state left by earlier tests.
    ASSERT_EQ(MouseReset(), 0xFFFF);
  }
  // Parses the text and makes it the current input. In owns the device for as long as it is
  // registered.
  void Use(const char* text) {
    std::vector<ScriptEvent> ev;
    ASSERT_EQ(ParseEventScript(text, ev), "");
    In = std::make_unique<ScriptInput>(std::move(ev));
    SetInputDevice(In.get());
  }
  // Unregisters the device before the fixture is destroyed and In frees it.
  void TearDown() override { SetInputDevice(nullptr); }
};

TEST_F(ScriptTest, EventsAreTakenInOrderByTheRightKindOfPoll) {
  Use("click 10 20\nkey a\nkey UP\npress 30 40\nrelease 50 60\nidle 2\nmove 70 80\n");
  EXPECT_FALSE(KeyWaiting()) << "a key test does not take a mouse event";
  // A click is a press and a release taken by one poll, so the button is already up again.
  auto info = MouseButtonReleases(0);
  EXPECT_EQ(info.Releases, 1);
  EXPECT_EQ(info.X, 10);
  EXPECT_EQ(info.Y, 20);
  EXPECT_EQ(info.Buttons, 0);
  EXPECT_EQ(MouseButtonReleases(0).Releases, 0) << "the next event is a key; the count was cleared";
  EXPECT_TRUE(KeyWaiting());
  EXPECT_TRUE(KeyWaiting()) << "seen, not taken";
  EXPECT_EQ(ReadKey(), 'a');
  // A key without a character takes two reads: 0 first, then its scan code. Until the second read
  // the key still blocks mouse events.
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(MouseButtonReleases(0).Releases, 0) << "the scan code is still to be read";
  EXPECT_EQ(ReadKey(), ScanUp);
  info = MouseButtonReleases(0);
  EXPECT_EQ(info.Buttons, 1) << "pressed";
  EXPECT_EQ(info.Releases, 0);
  info = MouseButtonReleases(0);
  EXPECT_EQ(info.Buttons, 0);
  EXPECT_EQ(info.Releases, 1);
  EXPECT_EQ(info.X, 50);
  EXPECT_FALSE(KeyWaiting()) << "idle, first poll";
  EXPECT_EQ(MouseButtonReleases(0).Releases, 0) << "idle, second poll";
  // Six of seven events are used up; idle 2 took two polls, one for a key and one for the mouse.
  EXPECT_EQ(In->Position(), 6u);
  // Made to take the move event; a move releases nothing, so the result is dropped.
  MouseButtonReleases(0);
  int x, y;
  MousePosition(x, y);
  EXPECT_EQ(x, 70);
  EXPECT_EQ(y, 80);
  EXPECT_TRUE(WindowClosed()) << "used up with its last event: as if the window were closed";
  EXPECT_FALSE(KeyWaiting());
}

TEST_F(ScriptTest, ShotWritesTheScreenAtItsTurn) {
  const std::string path = "/tmp/gfx-input-shot-" + std::to_string(getpid()) + ".png";
  // Graphics mode has to be up before the script runs, since the shot saves the current screen.
  GfxRegisterBuiltInDriver();
  GfxAdapter a;
  ASSERT_EQ(GfxInitAutoDetect(a, ""), GfxOk);
  Use(("shot " + path + "\nkey x\n").c_str());
  EXPECT_FALSE(KeyWaiting()) << "the poll that takes a shot finds nothing";
  EXPECT_EQ(access(path.c_str(), R_OK), 0);
  EXPECT_TRUE(KeyWaiting());
  unlink(path.c_str());
}

TEST_F(ScriptTest, PositionsAreClampedToTheScreen) {
  Use("click -5 900\n");
  auto info = MouseButtonReleases(0);
  EXPECT_EQ(info.X, 0);
  EXPECT_EQ(info.Y, GfxHeight - 1);
}

TEST(MouseTest, ResetCursorLevelAndReleaseCount) {
  Machine() = MachineOptions{};
  Machine().NoMouse = true;
  EXPECT_EQ(MouseReset(), 0);
  // Without a mouse, showing the cursor has no effect.
  MouseShowCursor();
  EXPECT_FALSE(MouseCursorShown());
  EXPECT_EQ(MouseButtonReleases(0).Releases, 0);

  Machine().NoMouse = false;
  EXPECT_EQ(MouseReset(), 0xFFFF);
  EXPECT_FALSE(MouseCursorShown()) << "hidden after reset";
  MouseShowCursor();
  EXPECT_TRUE(MouseCursorShown());
  MouseShowCursor();  // does not go above shown
  // One hide is enough after two shows, which proves that the second show was not counted.
  MouseHideCursor();
  EXPECT_FALSE(MouseCursorShown());
  MouseHideCursor();
  MouseShowCursor();
  EXPECT_FALSE(MouseCursorShown()) << "two hides need two shows";
  MouseShowCursor();
  EXPECT_TRUE(MouseCursorShown());

  // Two full clicks and a third press: the poll must count both releases, give the place of the
  // last one and still report button 0 as down.
  MouseFeedPress(0, 1, 1);
  MouseFeedRelease(0, 5, 6);
  MouseFeedPress(0, 7, 8);
  MouseFeedRelease(0, 9, 10);
  MouseFeedPress(0, 11, 12);
  auto info = MouseButtonReleases(0);
  EXPECT_EQ(info.Releases, 2);
  EXPECT_EQ(info.X, 9) << "the last release";
  EXPECT_EQ(info.Buttons, 1) << "down again now";
  EXPECT_EQ(MouseButtonReleases(0).Releases, 0);
  EXPECT_EQ(MouseButtonReleases(1).Releases, 0) << "the right button is counted apart";
}

TEST(StdinInputTest, KeysFromAPipeThenClosed) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Eight bytes: a digit, CR LF, 7Fh, an up-arrow sequence and a lone ESC. The write leaves out
  // the terminating zero.
  const char bytes[] = "1\r\n\x7f\x1b[A\x1b";
  ASSERT_EQ(write(fds[1], bytes, sizeof bytes - 1), ssize_t(sizeof bytes - 1));
  // With the writer closed the input ends after these bytes, so the last ESC cannot be the start
  // of a longer sequence.
  close(fds[1]);
  StdinInput in(fds[0]);
  Machine() = MachineOptions{};
  MouseReset();
  SetInputDevice(&in);
  std::vector<int> keys;
  // The guard ends the loop after 100 rounds should the input never report itself closed.
  for (int guard = 0; guard < 100 && !WindowClosed(); guard++) {
    // A mouse poll comes before each key test to show that it loses no keys.
    MouseButtonReleases(0);
    if (KeyWaiting()) keys.push_back(ReadKey());
  }
  SetInputDevice(nullptr);
  close(fds[0]);
  // CR LF gives one Enter and the up arrow gives two entries, 0 and ScanUp.
  EXPECT_EQ(keys, (std::vector<int>{'1', KeyEnter, KeyBackspace, 0, ScanUp, KeyEsc}));
  EXPECT_TRUE(in.Closed());
}

}  // namespace
