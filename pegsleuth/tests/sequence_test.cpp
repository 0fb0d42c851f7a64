/*
 * Plays whole games by running the built program as a child process on scripted or piped keys,
 * then checks its exit status, its output and the pixels of the PNG screenshots it leaves. Scripts
 * can win or lose at will because RunGame freezes the clock, so the program draws the same secret
 * that this process works out for the fixture. Screenshots are judged with this process's own
 * graphics code: text is drawn again and compared pixel by pixel, and single pixels are turned
 * back into palette indexes.
 */
#include "pegsleuth/board.h"
#include "pegsleuth/game.h"
#include "platform/png.h"
#include "support.h"

namespace {

using pegtest::RunGame;
using pegtest::Tally;

class SequenceTest : public ::testing::Test {
 protected:
  Code Secret = pegtest::SecretForTestClock();
};

// A game enters the tally only once it is won or lost. In the fourth case a win, a loss and a win
// give 2 out of 3, and the fourth game, left by Esc after two pegs, changes neither number.
TEST_F(SequenceTest, TalliesCountFinishedGamesOnly) {
  struct Case {
    const char* Name;
    std::string Script;
    std::string Out;
  } cases[] = {
      {"quit at once with Esc", "key ESC\n", Tally(0, 0)},
      {"quit at once with QUIT", "key 1\nclick 100 345\n", Tally(0, 0)},
      {"two of three, then NO",
       pegtest::WinGame(Secret) + "key Y\n" + pegtest::LoseGame(Secret) + "click 75 365\nidle 1\n" +
           pegtest::WinGame(Secret) + "click 200 365\n",
       Tally(2, 3)},
      {"three games, then quit in the fourth",
       pegtest::WinGame(Secret) + "key y\n" + pegtest::LoseGame(Secret) + "key Y\n" +
           pegtest::WinGame(Secret) + "key Y\nkey 1\nkey 2\nkey ESC\n",
       Tally(2, 3)},
      {"N at the prompt", pegtest::LoseGame(Secret) + "key n\n", Tally(0, 1)},
      {"script used up at the prompt, as a closed window", pegtest::WinGame(Secret), Tally(1, 1)},
      {"script used up during a guess", "key 1\nkey 2\n", Tally(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto r = RunGame(c.Script);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, "");
  }
}

// Compares the region of `text` at (x, y) in the PNG with the same text drawn here.
bool ShowsText(const std::string& rgb, int x, int y, int size, const std::string& text,
               uint8_t colour, uint8_t background) {
  GfxSetMode(VgaHiMode);
  // Filling the whole screen makes the gaps inside and between letters count too: a wrong
  // background fails the comparison just as a wrong letter does.
  GfxSetFillColour(background);
  GfxBar(0, 0, GfxWidth - 1, GfxHeight - 1);
  GfxSetColour(colour);
  GfxSetTextSize(size);
  GfxText(x, y, text);
  for (int yy = y; yy < y + 8 * size; yy++)
    for (int xx = x; xx < x + 8 * size * static_cast<int>(text.size()); xx++) {
      uint8_t r, g, b;
      GfxPaletteRgb(GfxGetPixel(xx, yy), r, g, b);
      // Three bytes a pixel, row after row: on a screen 640 wide, (80, 210) is pixel 210 * 640 +
      // 80 = 134480, at byte 403440. The casts below matter where char is signed, as a byte above
      // 127 would otherwise never equal its uint8_t.
      const size_t at = (static_cast<size_t>(yy) * GfxWidth + xx) * 3;
      if (uint8_t(rgb[at]) != r || uint8_t(rgb[at + 1]) != g || uint8_t(rgb[at + 2]) != b)
        return false;
    }
  return true;
}

uint8_t PaletteIndexAt(const std::string& rgb, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * GfxWidth + x) * 3;
  for (int i = 0; i < 16; i++) {
    uint8_t r, g, b;
    GfxPaletteRgb(i, r, g, b);
    if (uint8_t(rgb[at]) == r && uint8_t(rgb[at + 1]) == g && uint8_t(rgb[at + 2]) == b)
      return static_cast<uint8_t>(i);
  }
  // No palette entry has this colour, and 255 lies outside the 16 indexes.
  return 255;
}

TEST_F(SequenceTest, TenthGuessDecidesBetweenWinAndLoss) {
  struct Case {
    bool Win;
    const char* Message;
  } cases[] = {{true, "You won!!!"}, {false, "You lost!!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    pegtest::TempDir dir;
    std::string script;
    // WrongCode changes the first peg only, to peg % 6 + 1 (3 becomes 4, 6 becomes 1), so these
    // nine guesses are complete and never win.
    for (int i = 0; i < 9; i++) script += pegtest::CodeKeys(pegtest::WrongCode(Secret));
    script += pegtest::CodeKeys(c.Win ? Secret : pegtest::WrongCode(Secret));
    // The picture must be taken before N answers the prompt, while the result and the revealed
    // secret are on the screen.
    script += "shot " + dir.File("result.png") + "\nkey N\n";
    auto r = RunGame(script);
    EXPECT_EQ(r.Out, Tally(c.Win ? 1 : 0, 1));
    std::string rgb;
    int w = 0, h = 0;
    // A failure here must stop the test, since the pixel helpers index rgb as a full 640 by 480
    // picture.
    ASSERT_EQ(ReadPngRgb(dir.File("result.png"), rgb, w, h), "");
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    Machine().Headless = true;
    EXPECT_TRUE(ShowsText(rgb, 80, 210, 2, c.Message, White, LightBlue));
    for (int p = 0; p < 4; p++)
      EXPECT_EQ(PaletteIndexAt(rgb, PegX(p), 40), PegColours[Secret.Peg[p]]) << "secret peg " << p;
    // Peg 0 is the one that tells the two possible last guesses apart; the other three are equal
    // in both.
    const Code last = c.Win ? Secret : pegtest::WrongCode(Secret);
    EXPECT_EQ(PaletteIndexAt(rgb, PegX(0), RowY(10)), PegColours[last.Peg[0]]);
    EXPECT_TRUE(ShowsText(rgb, 112, 265, 3, "PLAY", White, LightBlue)) << "the prompt";
  }
}

TEST_F(SequenceTest, ScreenshotOptionKeepsTheLastFrame) {
  pegtest::TempDir dir;
  auto r = RunGame("key 4\nkey ESC\n", {"--screenshot", dir.File("last.png")});
  EXPECT_EQ(r.Out, Tally(0, 0));
  std::string rgb;
  int w = 0, h = 0;
  ASSERT_EQ(ReadPngRgb(dir.File("last.png"), rgb, w, h), "");
  // Key 4 alone puts down a red peg, and Brown is a hole still empty, so the frame shows the guess
  // as Esc left it.
  EXPECT_EQ(PaletteIndexAt(rgb, PegX(0), RowY(1)), Red);
  EXPECT_EQ(PaletteIndexAt(rgb, PegX(1), RowY(1)), Brown);
}

// A script used up ends the game at the next input wait, as a closed window does: hint
// mode types no further proposal first.
TEST_F(SequenceTest, HintModeEndsWhenTheScriptIsUsedUp) {
  pegtest::TempDir dir;
  auto r = RunGame("key ENTER\n", {"--screenshot", dir.File("last.png")}, "h");
  EXPECT_EQ(r.Out, Tally(0, 0));
  std::string rgb;
  int w = 0, h = 0;
  ASSERT_EQ(ReadPngRgb(dir.File("last.png"), rgb, w, h), "");
  // Row 1 holds the accepted proposal; row 2, where the next would go, is empty.
  EXPECT_NE(PaletteIndexAt(rgb, PegX(0), RowY(1)), PaletteIndexAt(rgb, PegX(0), RowY(2)));
  for (int p = 0; p < 4; p++)
    EXPECT_EQ(PaletteIndexAt(rgb, PegX(p), RowY(2)), PaletteIndexAt(rgb, PegX(p), RowY(3))) << p;
}

TEST_F(SequenceTest, StartUpChecksAdapterBeforeMouse) {
  const std::string vga =
      "\nCould not detect a VGA video adapter!  PegsSleuth\n"
      "requires at least a VGA graphics adapter to play.\n";
  const std::string mouse =
      "\nCould not detect a mouse driver!  PegsSleuth requires a mouse to play.\n";
  // The second case lacks both the adapter and the mouse; getting the adapter's message proves
  // which check comes first.
  struct Case {
    std::vector<std::string> Options;
    std::string Out;
  } cases[] = {
      {{"--video", "ega"}, vga},
      {{"--video", "ega", "--no-mouse"}, vga},
      {{"--video", "none"}, vga},
      {{"--no-mouse"}, mouse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options[c.Options.size() - 1]);
    auto r = RunGame("key ESC\n", c.Options);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, c.Out);
  }
}

// Without a display the game ends with its no-VGA message, also when the window library
// is left to choose its driver (it would fall back to an off-screen one).
TEST_F(SequenceTest, NoDisplayMeansNoVga) {
  const std::vector<std::vector<std::string>> environments = {
      {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11"},
      {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="},
      {"DISPLAY=:7777", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="},  // nothing answers there
  };
  for (const auto& env : environments) {
    SCOPED_TRACE(env[0] + " " + env[2]);
    // Run is called directly because RunGame adds --headless. The settings in env are made in the
    // child, so this process keeps its own.
    auto r = pegtest::Run({PEGSLEUTH_BIN}, "", std::chrono::seconds(30), env);
    EXPECT_EQ(r.Status, 0);
    EXPECT_NE(r.Out.find("Could not detect a VGA video adapter!"), std::string::npos);
  }
}

TEST_F(SequenceTest, HintModeFromTheFirstLetterOfTheFirstParameter) {
  struct Case {
    const char* CommandLine;
    bool Hint;
  } cases[] = {{"", false},    {"x", false},      {"H", true},    {"h", true},
               {"hint", true}, {"Help me", true}, {"x h", false}, {"-h", false}};
  for (const Case& c : cases) {
    // StartHeadless puts all machine options back to their defaults, so the command line must be
    // set after it and before StartUp.
    pegtest::StartHeadless();
    Machine().CommandLine = c.CommandLine;
    StartUp();
    EXPECT_EQ(HintMode, c.Hint) << "'" << c.CommandLine << "'";
  }
  // In a run: Enter alone accepts the typed-in proposal.
  auto r = RunGame("key ENTER\nkey ESC\n", {}, "h");
  EXPECT_EQ(r.Out, Tally(0, 0));
}

TEST_F(SequenceTest, HeadlessKeysFromStandardInput) {
  auto r = pegtest::Run({PEGSLEUTH_BIN, "--headless", "--clock", pegtest::TestClock}, "1234\r\x1b");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, Tally(0, 0));
  // The clock is not frozen here, so the secret is unknown, but two pegs cannot finish a game.
  r = pegtest::Run({PEGSLEUTH_BIN, "--headless"}, "12");
  EXPECT_EQ(r.Out, Tally(0, 0)) << "input ended: as a closed window";
}

TEST_F(SequenceTest, BadScriptIsRefusedBeforeTheGameStarts) {
  struct Case {
    const char* Script;
    const char* Message;
  } cases[] = {
      {"click 1\n", "line 1: click: expected X Y"},
      {"# fine\n\nkey ENTER\nkey SPACEBAR\n", "line 4: key:"},
      {"wiggle 3 4\n", "line 1: unknown event 'wiggle'"},
      {"idle many\n", "line 1: idle:"},
      {"shot /nonexistent-folder/x.png\n", "shot: cannot write"},
  };
  for (const Case& c : cases) {
    auto r = RunGame(c.Script);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
  auto r = RunGame("key ESC\n", {"--screenshot", "/nonexistent-folder/end.png"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("--screenshot: cannot write"), std::string::npos) << r.Err;
}

}  // namespace
