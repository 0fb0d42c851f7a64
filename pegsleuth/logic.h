// The game logic: the secret code, scoring, the table of codes still possible with its
// colour frequencies, the exclusion marks, and the proposals of hint mode.
#pragma once

#include <cstdint>

constexpr int CodeLength = 4;
constexpr int ColourCount = 6;
constexpr int CodeCount = 1296;  // 6^4: colours may repeat

// Colour numbers 1..6 at positions 0..3, shown left to right on the board.
struct Code {
  uint8_t Peg[CodeLength];
};

struct Candidate {
  Code Pegs;
  bool Possible;
};

// Answer marker values.
constexpr uint8_t MarkerNone = 0;
constexpr uint8_t MarkerColourOnly = 1;  // drawn white
constexpr uint8_t MarkerExact = 2;       // drawn black

constexpr char MarkOpen = '.';
constexpr char MarkExcluded = 'X';

extern Code SecretCode;
extern Code Guess;  // filled in by guess entry, positions 0..3 in order
extern int16_t ExactCount;
extern int16_t ColourOnlyCount;
extern uint8_t AnswerMarkers[CodeLength];  // exact markers first, then colour-only ones
// Entry n holds the code whose colours are the base-6 digits of n (most significant first),
// each plus one.
extern Candidate Candidates[CodeCount];
extern int16_t RemainingCount;
// [position][colour number]: still-possible codes with that colour there; column 0 unused.
extern int16_t ColourFreq[CodeLength][ColourCount + 1];
// [position][colour number]: MarkExcluded when the colour cannot be there; column 0 unused.
extern char ExclusionMarks[CodeLength][ColourCount + 1];

extern bool HintMode;        // set once at start-up
extern bool ProposalActive;  // a proposal is being typed in for the player
extern int16_t ProposalIndex;
extern int16_t PrevProposalIndex;

// Start of every game: seeds the generator from the clock, opens every mark, makes every code
// possible and draws the secret.
void NewGameSetup();

// Exact matches, and matches of colour only, between two codes. Symmetric.
void Score(const Code& a, const Code& b, int16_t& exact, int16_t& colourOnly);

// Scores the accepted guess against the secret, applies the deduction rules to the marks,
// filters the table and recomputes the remaining count, the frequencies and the markers.
void EvaluateGuess();

// True when the latest guess found the secret: its fourth marker is exact.
bool GuessWon();

// The colour to enter next for the proposal, given the pegs placed so far (0..4): a new
// proposal starts at 0. Returns 0 and ends the proposal at 4.
int NextProposalColour(int placed);
