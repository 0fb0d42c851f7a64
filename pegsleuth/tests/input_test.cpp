/*
 * Drives guess entry and the play-again prompt with scripted keys and clicks, then checks the
 * resulting guess, the pegs on the screen and how much of the script was read. The fixture gives
 * each test a new game and a drawn board, since pegs are checked by pixel. In the scripts, clicks
 * at (46, 58), (148, 58), (250, 58) and (46, 136) pick colours 1 to 4, and those at (148, 136) and
 * (250, 136) pick 5 and 6.
 */
#include "pegsleuth/input.h"

#include "pegsleuth/board.h"
#include "platform/png.h"
#include "support.h"

namespace {

std::string Digits(const Code& c) {
  std::string s;
  for (uint8_t peg : c.Peg) s += static_cast<char>('0' + peg);
  return s;
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pegtest::StartHeadless();
    // A global that one of the tests turns on, so it is reset for each.
    HintMode = false;
    NewGameSetup();
    DrawBoard();
    MouseShowCursor();
  }
  // Detaches the script, so that no later test reads from it.
  void TearDown() override { SetInputDevice(nullptr); }
};

// Each script ends with a complete guess and Enter; a click or key that acted when it
// should not shows in the guess, or leaves part of the script unread. A click directly
// followed by a key is lost to it (both come in one pass), hence the idles.
TEST_F(InputTest, GuessEntryFollowsTheRulesOfEachControl) {
  // Two traces. In the backup case 1 and 2 are both taken back, then 6, disc 5, 3 and 3 give 6533.
  // In the distance case (67, 78) is 21 and 20 pixels off, 441 + 400 = 841, a hit; (67, 79) gives
  // 882, a miss.
  struct Case {
    const char* Name;
    const char* Script;
    const char* Guess;
  } cases[] = {
      {"accept with fewer than four pegs",
       "key 1\nkey ENTER\nclick 100 215\nidle 1\nkey 2\nkey 3\nkey 4\n", "1234"},
      {"backup with no pegs", "key BACKSPACE\nclick 100 280\nidle 1\nkey 1\nkey 2\nkey 3\nkey 4\n",
       "1234"},
      {"palette with four pegs", "key 1\nkey 2\nkey 3\nkey 4\nkey 5\nclick 250 136\n", "1234"},
      {"backup takes back the last peg",
       "key 1\nkey 2\nclick 100 280\nidle 1\nkey BACKSPACE\nkey 6\nclick 148 136\nidle 1\nkey "
       "3\nkey 3\n",
       "6533"},
      {"outlines and gaps",
       "key 1\nkey 2\nkey 3\nkey 4\n"
       "click 15 215\nclick 280 215\nclick 100 190\nclick 100 240\nclick 100 247\n"
       "click 100 255\nclick 100 305\nclick 100 312\nclick 100 320\nclick 100 370\n"
       "click 14 345\nclick 281 345\n",
       "1234"},
      {"29 pixels from a disc centre hits it, 30 does not",
       "click 75 58\nclick 76 58\nclick 67 78\nclick 67 79\nclick 250 165\nclick 250 166\n"
       "click 148 107\n",
       "1165"},
      {"the release position counts",
       "press 46 58\nidle 3\nmove 250 58\nrelease 148 58\nidle 1\nkey 3\n"
       "key 4\nkey 5\n",
       "2345"},
      {"letters, function and cursor keys do nothing",
       "key a\nkey F1\nkey UP\nkey Z\nkey  \nclick 46 58\nidle 1\nkey 2\nkey 3\nkey 4\n", "1234"},
      {"a key and a click in one pass: the key acts", "click 46 58\nkey 2\nkey 3\nkey 4\nkey 5\n",
       "2345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the pegs that the case before left in row 1.
    DrawBoard();
    // The idle keeps a script's final click from being lost to the Enter.
    const std::string script = std::string(c.Script) + "idle 1\nkey ENTER\n";
    ScriptInput& in = pegtest::UseScript(script);
    EnterGuess(1);
    EXPECT_EQ(Digits(Guess), c.Guess);
    EXPECT_EQ(PlacedCount, 4);
    // A shorter count would mean that a guess was accepted before the script's end.
    EXPECT_EQ(in.Position(), pegtest::ParseCount(script));
    for (int p = 0; p < 4; p++)
      EXPECT_EQ(GfxGetPixel(PegX(p), RowY(1)), PegColours[c.Guess[p] - '0']);
  }
}

TEST_F(InputTest, AcceptButtonAcceptsFourPegsAndPegsGoToTheTurnsRow) {
  pegtest::UseScript("click 46 58\nclick 148 58\nclick 250 58\nclick 46 136\nclick 100 215\n");
  EnterGuess(7);
  EXPECT_EQ(Digits(Guess), "1234");
  EXPECT_EQ(GfxGetPixel(PegX(3), RowY(7)), Red);
  EXPECT_EQ(GfxGetPixel(PegX(3), RowY(1)), Brown);
}

TEST_F(InputTest, HintModeTypesAProposalThenWaitsAndDoesNotProposeAgain) {
  pegtest::TempDir dir;
  HintMode = true;
  // Five BACKUP clicks for four pegs: the fifth finds none to take back. The row is then empty,
  // which must not start a second proposal.
  pegtest::UseScript("shot " + dir.File("proposed.png") +
                     "\nclick 100 280\nclick 100 280\nclick 100 280\nclick 100 280\n"
                     "click 100 280\nidle 2\nkey 1\nkey 1\nkey 1\nkey 1\nkey ENTER\n");
  EnterGuess(1);
  EXPECT_FALSE(ProposalActive);
  EXPECT_EQ(Digits(Guess), "1111");
  // Still the proposal that was shown, because ProposalIndex changes only when a new one is
  // chosen.
  const Code proposed = Candidates[ProposalIndex].Pegs;
  // The shot is taken by the first poll, made once all four proposed pegs are in.
  std::string rgb;
  int w = 0, h = 0;
  ASSERT_EQ(ReadPngRgb(dir.File("proposed.png"), rgb, w, h), "");
  for (int p = 0; p < 4; p++) {
    uint8_t r, g, b;
    GfxPaletteRgb(PegColours[proposed.Peg[p]], r, g, b);
    // Three bytes per pixel, row after row from the top.
    const size_t at = (static_cast<size_t>(RowY(1)) * GfxWidth + PegX(p)) * 3;
    EXPECT_EQ(uint8_t(rgb[at]), r);
    EXPECT_EQ(uint8_t(rgb[at + 1]), g);
    EXPECT_EQ(uint8_t(rgb[at + 2]), b);
  }
}

TEST_F(InputTest, PlayAgainIgnoresOtherKeysAndClicks) {
  DrawPlayAgainPrompt();
  ScriptInput& in = pegtest::UseScript(
      "key a\nkey 1\nkey ENTER\nkey ESC\nclick 140 365\nclick 75 339\nclick 75 390\n"
      "click 160 365\nclick 100 215\nkey y\n");
  AskPlayAgain();
  // All ten events were read, so none of the nine before the y was taken as an answer. Among them
  // are clicks just above and below the buttons and one on the edge of NO.
  EXPECT_EQ(in.Position(), 10u);
  // The corner pixel of YES: the prompt wants x > 15 and y > 340.
  ScriptInput& yes = pegtest::UseScript("click 16 341\n");
  AskPlayAgain();
  EXPECT_EQ(yes.Position(), 1u);
}

TEST_F(InputTest, DoubleClickOnYesIsOneAnswerAndItsSecondReleaseIsDropped) {
  DrawPlayAgainPrompt();
  // Had the second release reached the new board, it would have hit QUIT there.
  ScriptInput& in = pegtest::UseScript(
      "click 75 365\nclick 75 365\nidle 1\nclick 46 58\nidle 1\nkey 2\nkey 2\nkey 2\nkey ENTER\n");
  AskPlayAgain();
  // Both clicks and the idle have been read, and nothing after them.
  EXPECT_EQ(in.Position(), 3u) << "the palette click waits for the new board";
  DrawBoard();
  EnterGuess(1);
  // The leading 1 is the palette click, which shows that it was kept for the new board.
  EXPECT_EQ(Digits(Guess), "1222");
}

}  // namespace
