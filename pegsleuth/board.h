// Drawing every screen of the game on the 640x480 graphics screen: the board, the pegs, the
// analysis after each guess, the result and the play-again prompt.
#pragma once

#include <cstdint>

constexpr int TurnCount = 10;

// Screen colour of colour number n (1..6).
extern const uint8_t PegColours[7];

// Geometry of the board, shared with the hit tests of the input.
inline int RowY(int r) {
  return 40 * r + 56;
}  // centre of row r's peg holes (1..10)
inline int PegX(int p) {
  return 448 + 48 * p;
}  // peg column p (0..3)
inline int DiscX(int column) {
  return 102 * (column + 1) - 56;
}  // palette column 0..2
inline int DiscY(int row) {
  return row == 0 ? 58 : 136;
}  // palette row 0..1
// Score hole of marker k (0..3) in row r: lower left, lower right, upper left, upper right.
int ScoreHoleX(int k);
int ScoreHoleY(int k, int r);

struct Button {
  int X1, Y1, X2, Y2;
  const char* Label;
  int LabelX, LabelY;
};
extern const Button AcceptButton;
extern const Button BackupButton;
extern const Button QuitButton;
extern const Button YesButton;
extern const Button NoButton;

void DrawBoard();
void DrawPlacedPeg(int colour, int p, int r);
void ErasePeg(int p, int r);
void DrawAnalysis(int r);
void ShowResult(bool won);
void DrawPlayAgainPrompt();

// Where an analysis message of `length` characters starts: centred over the left half.
int MessageX(int length);
