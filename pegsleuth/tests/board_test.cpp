/*
 * Checks the drawn board by reading pixels back. The fixture starts a new game and draws the board
 * before each test; the tests then call the drawing functions and look at single pixels, at
 * rectangles of one colour (AreaIs) or for a colour somewhere in a rectangle (AreaHas). Some
 * positions come from the board's own helpers such as PegX and RowY, others are literal
 * coordinates that pin the layout.
 */
#include "pegsleuth/board.h"

#include <vector>

#include "platform/font.h"
#include "support.h"

namespace {

// Copies the framebuffer, one byte per pixel, so that the screen at two moments can be compared
// with ==.
std::vector<uint8_t> Snapshot() {
  return std::vector<uint8_t>(GfxFramebuffer(), GfxFramebuffer() + GfxWidth * GfxHeight);
}

// Both corners belong to the rectangle, here and in AreaHas.
bool AreaIs(int x1, int y1, int x2, int y2, uint8_t colour) {
  for (int y = y1; y <= y2; y++)
    for (int x = x1; x <= x2; x++)
      if (GfxGetPixel(x, y) != colour) return false;
  return true;
}

// Suits text, where the test asks only that something was drawn and not which pixels the font
// lights.
bool AreaHas(int x1, int y1, int x2, int y2, uint8_t colour) {
  for (int y = y1; y <= y2; y++)
    for (int x = x1; x <= x2; x++)
      if (GfxGetPixel(x, y) == colour) return true;
  return false;
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pegtest::StartHeadless();
    NewGameSetup();
    DrawBoard();
  }
};

TEST_F(BoardTest, BackgroundBoardTitleAndEmptyAnalysis) {
  EXPECT_EQ(GfxGetPixel(5, 470), LightBlue);
  EXPECT_EQ(GfxGetPixel(300, 180), LightBlue);
  EXPECT_TRUE(AreaHas(0, 0, 319, 7, White)) << "credit line";
  EXPECT_EQ(GfxGetPixel(330, 470), Brown);
  EXPECT_EQ(GfxGetPixel(320, 300), LightGray) << "board outline";
  EXPECT_EQ(GfxGetPixel(639, 14), LightGray);
  EXPECT_EQ(GfxGetPixel(402, 18), LightGray) << "title box";
  EXPECT_TRUE(AreaHas(408, 24, 551, 39, Brown)) << "title";
  // The analysis areas stay blank until a guess has been evaluated and drawn.
  EXPECT_TRUE(AreaIs(0, 400, 319, 407, LightBlue)) << "message line";
  EXPECT_TRUE(AreaIs(40, 418, 255, 465, LightBlue)) << "table area";
  // The size must be back at 1 after the board's labels, whatever sizes they used.
  EXPECT_EQ(GfxTextSizeNow(), 1);
}

TEST_F(BoardTest, EveryRowHasEmptyWellsScoreHolesAndRail) {
  for (int r = 1; r <= 10; r++) {
    SCOPED_TRACE(r);
    const int y = RowY(r);
    for (int p = 0; p < 4; p++) {
      const int x = PegX(p);
      // Steps outward from the centre: brown up to 11 pixels, the ring at 12, brown again at 13.
      EXPECT_EQ(GfxGetPixel(x, y), Brown) << "well";
      EXPECT_EQ(GfxGetPixel(x + 11, y), Brown);
      EXPECT_EQ(GfxGetPixel(x + 12, y), LightGray) << "ring of radius 12";
      EXPECT_EQ(GfxGetPixel(x - 13, y), Brown);
      EXPECT_EQ(GfxGetPixel(x, y - 14), LightGray) << "collar";
      EXPECT_EQ(GfxGetPixel(x, y + 18), LightGray);
      EXPECT_EQ(GfxGetPixel(x, y - 19), Brown);
    }
    // The rail shows between the pegs but does not run on past the last one.
    EXPECT_EQ(GfxGetPixel(PegX(0) + 24, y), LightGray) << "rail";
    EXPECT_EQ(GfxGetPixel(PegX(3) + 19, y), Brown);
    // Score box: a light gray frame two pixels wide around four light gray holes.
    EXPECT_EQ(GfxGetPixel(366, 40 * r + 50), LightGray);
    EXPECT_EQ(GfxGetPixel(367, 40 * r + 72), LightGray);
    EXPECT_EQ(GfxGetPixel(368, 40 * r + 41), Brown);
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(GfxGetPixel(ScoreHoleX(k), ScoreHoleY(k, r)), Brown);
      EXPECT_EQ(GfxGetPixel(ScoreHoleX(k) + 6, ScoreHoleY(k, r)), LightGray);
    }
  }
  // The holes are numbered from the lower left to the upper right. Since y grows downward, hole 3
  // has the smaller y: 89 against 103.
  EXPECT_EQ(ScoreHoleX(0), 377);
  EXPECT_EQ(ScoreHoleY(0, 1), 103);
  EXPECT_EQ(ScoreHoleX(3), 391);
  EXPECT_EQ(ScoreHoleY(3, 1), 89);
}

TEST_F(BoardTest, PaletteDiscsAndButtons) {
  for (int n = 1; n <= 6; n++) {
    // The inverse of the numbering that guess entry uses: disc 5 is column 4 % 3 = 1, row 4 / 3 =
    // 1.
    const int x = DiscX((n - 1) % 3);
    const int y = DiscY((n - 1) / 3);
    SCOPED_TRACE(n);
    EXPECT_EQ(GfxGetPixel(x, y), PegColours[n]);
    // The disc is solid to 28 pixels, then comes a gap at 29, a ring at 30 and background from 31.
    EXPECT_EQ(GfxGetPixel(x + 28, y), PegColours[n]);
    EXPECT_EQ(GfxGetPixel(x + 29, y), LightBlue);
    EXPECT_EQ(GfxGetPixel(x, y - 30), LightGray);
    EXPECT_EQ(GfxGetPixel(x + 31, y), LightBlue);
  }
  for (const Button* b : {&AcceptButton, &BackupButton, &QuitButton}) {
    SCOPED_TRACE(b->Label);
    EXPECT_EQ(GfxGetPixel(b->X1, (b->Y1 + b->Y2) / 2), Black);
    EXPECT_EQ(GfxGetPixel(b->X2, b->Y2), Black);
    EXPECT_EQ(GfxGetPixel(b->X1 + 2, b->Y1 + 2), LightGray);
    // Looks only at a 24x24 area at the label's start, which is enough to show that it was drawn
    // there.
    EXPECT_TRUE(AreaHas(b->LabelX, b->LabelY, b->LabelX + 24, b->LabelY + 23, Black));
  }
  EXPECT_EQ(GfxGetPixel(100, 247), LightBlue) << "gap between buttons";
}

// The leftmost lit column of the first glyph, to find where a text begins.
int FirstInk(char c) {
  // A glyph with no lit pixel gives 8. Bit 0x80 is the leftmost column.
  int first = 8;
  for (int row = 0; row < 8; row++)
    for (int col = 0; col < 8; col++)
      if (FontGlyph(c)[row] & (0x80 >> col)) first = std::min(first, col);
  return first;
}

int LeftmostWhite(int y1, int y2) {
  for (int x = 0; x < 320; x++)
    if (AreaHas(x, y1, x, y2, White)) return x;
  return -1;
}

TEST_F(BoardTest, MessageIsCentredOverTheLeftHalf) {
  struct Case {
    int Remaining, X;
  } cases[] = {{1, 36}, {625, 28}, {1296, 24}};
  for (const Case& c : cases) {
    RemainingCount = static_cast<int16_t>(c.Remaining);
    DrawAnalysis(1);
    const std::string message = std::to_string(c.Remaining) + " possible combination(s) left.";
    EXPECT_EQ(MessageX(static_cast<int>(message.size())), c.X);
    // The first glyph may have blank columns on its left, so the first white pixel can lie right
    // of the text's start.
    EXPECT_EQ(LeftmostWhite(400, 407), c.X + FirstInk(message[0])) << c.Remaining;
  }
}

TEST_F(BoardTest, AnalysisShowsMarksFrequenciesAndMarkers) {
  SecretCode = Code{{1, 2, 3, 4}};
  Guess = Code{{1, 3, 2, 5}};  // answered (1, 2)
  EvaluateGuess();
  DrawAnalysis(3);
  // One exact and two colour-only matches fill holes 0 to 2 and leave hole 3 empty.
  EXPECT_EQ(GfxGetPixel(ScoreHoleX(0), ScoreHoleY(0, 3)), Black) << "lower left";
  EXPECT_EQ(GfxGetPixel(ScoreHoleX(1), ScoreHoleY(1, 3)), White) << "lower right";
  EXPECT_EQ(GfxGetPixel(ScoreHoleX(2), ScoreHoleY(2, 3)), White) << "upper left";
  EXPECT_EQ(GfxGetPixel(ScoreHoleX(3), ScoreHoleY(3, 3)), Brown) << "upper right";
  EXPECT_EQ(GfxGetPixel(ScoreHoleX(3) + 6, ScoreHoleY(3, 3)), LightGray) << "hole ring kept";
  // The mark grid and the frequency table, each a 8x8 cell per entry, in white.
  for (int p = 0; p < 4; p++)
    for (int c = 1; c <= 6; c++) {
      EXPECT_TRUE(AreaHas(40 + 8 * p, 410 + 8 * c, 47 + 8 * p, 417 + 8 * c, White));
      // Tests just the last cell of each number, x 120 to 127 for position 0, where even a
      // one-digit count must show.
      EXPECT_TRUE(AreaHas(96 + 40 * p + 24, 410 + 8 * c, 127 + 40 * p, 417 + 8 * c, White));
    }
  EXPECT_EQ(GfxColourNow(), White);
}

TEST_F(BoardTest, ErasedAndReplacedPegLeavesNoTrace) {
  const auto empty = Snapshot();
  DrawPlacedPeg(4, 2, 5);
  EXPECT_EQ(GfxGetPixel(PegX(2), RowY(5)), Red);
  EXPECT_EQ(GfxGetPixel(PegX(2) + 10, RowY(5)), Red);
  ErasePeg(2, 5);
  // Comparing the whole screen also catches damage to the rail and the collar around the well.
  EXPECT_EQ(Snapshot(), empty);
  DrawPlacedPeg(6, 2, 5);
  const auto replaced = Snapshot();
  // A peg drawn where another was erased must look the same as one drawn on a fresh board.
  DrawBoard();
  DrawPlacedPeg(6, 2, 5);
  EXPECT_EQ(Snapshot(), replaced);
}

TEST_F(BoardTest, ResultRevealsTheSecretAndPromptOffersYesAndNo) {
  SecretCode = Code{{5, 1, 2, 6}};
  ShowResult(false);
  for (int p = 0; p < 4; p++) {
    EXPECT_EQ(GfxGetPixel(PegX(p), 40), PegColours[SecretCode.Peg[p]]);
    EXPECT_EQ(GfxGetPixel(PegX(p), 40 - 12), LightGray);
  }
  EXPECT_EQ(GfxGetPixel(402, 18), Brown) << "title box cleared";
  // Ten pixels from the centre is still inside the peg, and the secret's fourth colour, 6, is
  // white.
  EXPECT_EQ(GfxGetPixel(PegX(3) + 10, 40), White) << "fourth peg reaches onto the board";
  EXPECT_EQ(GfxGetPixel(20, 195), LightBlue) << "ACCEPT cleared";
  EXPECT_TRUE(AreaHas(80, 210, 239, 225, White));
  DrawPlayAgainPrompt();
  EXPECT_EQ(GfxGetPixel(20, 260), LightBlue) << "BACKUP cleared";
  EXPECT_TRUE(AreaHas(112, 265, 207, 288, White)) << "PLAY";
  EXPECT_TRUE(AreaHas(88, 301, 231, 324, White)) << "AGAIN?";
  for (const Button* b : {&YesButton, &NoButton}) {
    EXPECT_EQ(GfxGetPixel(b->X1, b->Y1), Black);
    EXPECT_EQ(GfxGetPixel(b->X1 + 2, b->Y2 - 2), LightGray);
    EXPECT_TRUE(AreaHas(b->LabelX, b->LabelY, b->LabelX + 24, b->LabelY + 23, Black));
  }
  // The gap matters to the prompt, which takes clicks below x = 135 as YES and above 160 as NO.
  EXPECT_EQ(GfxGetPixel(140, 365), LightBlue) << "between YES and NO";
}

}  // namespace
