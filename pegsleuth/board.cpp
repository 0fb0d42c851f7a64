/*
 * Paints the screen at fixed pixel positions, with palette and buttons on the left half and the
 * rows of guesses on the right. DrawBoard lays down the static picture, and the other drawing
 * calls paint over parts of it, so it has to run before them. Fill colour, line colour and text
 * size stay in force between calls, so the order of the setters matters.
 */
#include "pegsleuth/board.h"

#include <cstdio>
#include <string>

#include "pegsleuth/logic.h"
#include "platform/graphics.h"

// Entry 0 only fills the slot, so that colour numbers 1 to 6 index the table directly.
const uint8_t PegColours[7] = {Black, Black, Blue, Green, Red, Yellow, White};

const Button AcceptButton{15, 190, 280, 240, "ACCEPT", 88, 205};
const Button BackupButton{15, 255, 280, 305, "BACKUP", 88, 270};
const Button QuitButton{15, 320, 280, 370, "QUIT", 112, 335};
const Button YesButton{15, 340, 135, 390, "YES", 39, 355};
const Button NoButton{160, 340, 280, 390, "NO", 196, 355};

namespace {

constexpr const char* Credit = "PegSleuth: crack the code in ten tries";

void SolidBar(uint8_t colour, int x1, int y1, int x2, int y2) {
  GfxSetFillColour(colour);
  GfxBar(x1, y1, x2, y2);
}

// A disc filled with and outlined in one colour.
void Disc(uint8_t colour, int x, int y, int radius) {
  GfxSetFillColour(colour);
  GfxSetColour(colour);
  GfxFilledEllipse(x, y, radius, radius);
}

void DrawButton(const Button& b) {
  SolidBar(LightGray, b.X1, b.Y1, b.X2, b.Y2);
  GfxSetColour(Black);
  GfxRectangle(b.X1, b.Y1, b.X2, b.Y2);
  GfxSetTextSize(3);
  GfxText(b.LabelX, b.LabelY, b.Label);
}

// Sets no line colour: the rings and ellipse outlines take the LightGray that DrawBoard selects
// before its loop. Rows are 40 pixels apart, so row 1 has its peg holes centred at y = 96.
void DrawRow(int r) {
  SolidBar(LightGray, 366, 40 * r + 39, 401, 40 * r + 72);
  SolidBar(Brown, 368, 40 * r + 41, 399, 40 * r + 70);
  for (int k = 0; k < CodeLength; k++) GfxCircle(ScoreHoleX(k), ScoreHoleY(k, r), 6);
  SolidBar(LightGray, 448, 40 * r + 50, 592, 40 * r + 62);
  for (int p = 0; p < CodeLength; p++) {
    const int x = PegX(p);
    const int y = RowY(r);
    GfxSetFillColour(LightGray);
    GfxFilledEllipse(x, y, 18, 18);
    GfxSetFillColour(Brown);
    GfxFilledEllipse(x, y, 14, 14);
    GfxCircle(x, y, 12);
  }
}

}  // namespace

int ScoreHoleX(int k) {
  return 371 + (k % 2 == 0 ? 6 : 20);
}
// Markers 0 and 1 take the lower holes: in row 1 they sit at y = 103, and markers 2 and 3 at y =
// 89.
int ScoreHoleY(int k, int r) {
  return 40 * r + 45 + (k < 2 ? 18 : 4);
}

// Characters are 8 pixels wide at text size 1, so 34 of them take 272 of the 320 pixels and start
// at x = 24.
int MessageX(int length) {
  return (320 - 8 * length) / 2;
}

void DrawBoard() {
  GfxSetMode(VgaHiMode);
  SolidBar(LightBlue, 0, 0, 639, 479);
  GfxSetColour(White);
  GfxSetTextSize(1);
  GfxText(0, 0, Credit);
  for (int i = 1; i <= 3; i++) {
    const int x = 102 * i - 56;
    Disc(PegColours[i], x, DiscY(0), 28);
    Disc(PegColours[i + 3], x, DiscY(1), 28);
    GfxSetColour(LightGray);
    GfxCircle(x, DiscY(0), 30);
    GfxCircle(x, DiscY(1), 30);
  }
  SolidBar(Brown, 320, 14, 639, 479);
  GfxSetColour(LightGray);
  GfxRectangle(320, 14, 639, 479);
  for (int r = 1; r <= TurnCount; r++) DrawRow(r);
  SolidBar(LightGray, 400, 16, 591, 48);
  DrawButton(AcceptButton);
  DrawButton(BackupButton);
  DrawButton(QuitButton);
  GfxSetColour(Brown);
  GfxSetTextSize(2);
  GfxText(408, 24, "PegSleuth");
  GfxSetTextSize(1);
}

void DrawPlacedPeg(int colour, int p, int r) {
  Disc(PegColours[colour], PegX(p), RowY(r), 10);
}

// Radius 10 stays inside the hole's ring of radius 12, so the empty hole is left intact.
void ErasePeg(int p, int r) {
  Disc(Brown, PegX(p), RowY(r), 10);
}

void DrawAnalysis(int r) {
  GfxSetColour(White);
  GfxSetTextSize(1);
  // The message is centred, so a shorter one would leave both ends of a longer one showing if the
  // band were not cleared.
  SolidBar(LightBlue, 0, 400, 319, 407);
  SolidBar(LightBlue, 40, 418, 255, 465);
  const std::string message = std::to_string(RemainingCount) + " possible combination(s) left.";
  GfxText(MessageX(static_cast<int>(message.size())), 400, message);
  for (int p = 0; p < CodeLength; p++)
    for (int c = 1; c <= ColourCount; c++) {
      GfxText(40 + 8 * p, 410 + 8 * c, std::string(1, ExclusionMarks[p][c]));
      char field[16];
      std::snprintf(field, sizeof field, "%4d", ColourFreq[p][c]);
      GfxText(96 + 40 * p, 410 + 8 * c, field);
    }
  // A marker of 0 is painted in the board's brown, which leaves its hole looking empty.
  static constexpr uint8_t MarkerColours[3] = {Brown, White, Black};
  for (int k = 0; k < CodeLength; k++)
    Disc(MarkerColours[AnswerMarkers[k] % 3], ScoreHoleX(k), ScoreHoleY(k, r), 4);
  GfxSetColour(White);
}

void ShowResult(bool won) {
  SolidBar(Brown, 400, 16, 591, 48);
  for (int p = 0; p < CodeLength; p++) {
    GfxSetColour(LightGray);
    GfxCircle(PegX(p), 40, 12);
    Disc(PegColours[SecretCode.Peg[p]], PegX(p), 40, 10);
  }
  // Covers the ACCEPT button; DrawPlayAgainPrompt clears BACKUP and QUIT from y = 255 down.
  SolidBar(LightBlue, 15, 190, 280, 255);
  GfxSetColour(White);
  GfxSetTextSize(2);
  GfxText(80, 210, won ? "You won!!!" : "You lost!!");
}

void DrawPlayAgainPrompt() {
  SolidBar(LightBlue, 15, 255, 280, 370);
  GfxSetColour(White);
  GfxSetTextSize(3);
  GfxText(112, 265, "PLAY");
  GfxText(88, 301, "AGAIN?");
  DrawButton(YesButton);
  DrawButton(NoButton);
}
