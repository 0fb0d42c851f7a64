/*
 * Holds the secret, the guess and a table of the codes that agree with the answers so far.
 * NewGameSetup refills the table; after each guess EvaluateGuess scores it, closes marks, strikes
 * the codes that no longer fit and sets the markers that GuessWon reads. Struck codes stay struck
 * until the next game, so the filtering accumulates from turn to turn. Hint mode draws its
 * proposals from what is left.
 */
#include "pegsleuth/logic.h"

#include "pegsleuth/random.h"

Code SecretCode;
Code Guess;
int16_t ExactCount;
int16_t ColourOnlyCount;
uint8_t AnswerMarkers[CodeLength];
Candidate Candidates[CodeCount];
int16_t RemainingCount;
int16_t ColourFreq[CodeLength][ColourCount + 1];
char ExclusionMarks[CodeLength][ColourCount + 1];

bool HintMode = false;
bool ProposalActive = false;
int16_t ProposalIndex = 0;
int16_t PrevProposalIndex = 0;

namespace {

void MarkAtGuessedPositions() {  // rule A
  for (int p = 0; p < CodeLength; p++) ExclusionMarks[p][Guess.Peg[p]] = MarkExcluded;
}

bool InGuess(int colour) {
  for (int p = 0; p < CodeLength; p++)
    if (Guess.Peg[p] == colour) return true;
  return false;
}

// Rule B (the colours absent from the guess) or rule C (those present): out everywhere.
void MarkEverywhere(bool present) {
  for (int c = 1; c <= ColourCount; c++)
    if (InGuess(c) == present)
      for (int p = 0; p < CodeLength; p++) ExclusionMarks[p][c] = MarkExcluded;
}

void ApplyDeductionRules() {
  // Must come before the general ExactCount == 0 branch, which would apply rule A without rule B.
  if (ColourOnlyCount == 4) {
    MarkAtGuessedPositions();
    MarkEverywhere(false);
  } else if (ExactCount == 0 && ColourOnlyCount == 0) {
    MarkAtGuessedPositions();
    MarkEverywhere(true);
  } else if (ExactCount == 0) {
    MarkAtGuessedPositions();
  } else if (ExactCount + ColourOnlyCount == 4) {
    // All four pegs are accounted for, so no colour outside the guess can be in the secret.
    MarkEverywhere(false);
  }
}

void FilterCandidates() {
  RemainingCount = 0;
  for (auto& row : ColourFreq)
    for (auto& f : row) f = 0;
  for (Candidate& cand : Candidates) {
    if (!cand.Possible) continue;
    int16_t e, w;
    Score(cand.Pegs, Guess, e, w);
    // A code stays possible only if, taken as the secret, it would have given this same answer.
    if (e == ExactCount && w == ColourOnlyCount) {
      RemainingCount++;
      for (int p = 0; p < CodeLength; p++) ColourFreq[p][cand.Pegs.Peg[p]]++;
    } else {
      cand.Possible = false;
    }
  }
}

void SetMarkers() {
  // One exact and two colour-only matches give 2, 1, 1, 0.
  for (int k = 0; k < CodeLength; k++)
    AnswerMarkers[k] = k < ExactCount                     ? MarkerExact
                       : k < ExactCount + ColourOnlyCount ? MarkerColourOnly
                                                          : MarkerNone;
}

// The first still-possible entry at or after a random start that is not the previous
// proposal. When the previous proposal is the only one still possible, it is proposed again.
void ChooseProposal() {
  PrevProposalIndex = ProposalIndex;
  const int start = Random(CodeCount);
  int fallback = -1;
  for (int step = 0; step < CodeCount; step++) {
    const int i = (start + step) % CodeCount;
    if (!Candidates[i].Possible) continue;
    if (i != PrevProposalIndex) {
      ProposalIndex = static_cast<int16_t>(i);
      return;
    }
    // Only the previous proposal can get here.
    fallback = i;
  }
  ProposalIndex = static_cast<int16_t>(fallback >= 0 ? fallback : start);
}

}  // namespace

void NewGameSetup() {
  RandomizeFromClock();
  for (auto& row : ExclusionMarks)
    for (auto& m : row) m = MarkOpen;
  Code odometer{{1, 1, 1, 1}};
  for (Candidate& cand : Candidates) {
    cand.Pegs = odometer;
    cand.Possible = true;
    // The last peg turns fastest: after 1116 it passes 6, returns to 1 and carries, giving 1121.
    for (int p = CodeLength - 1; p >= 0; p--) {
      if (++odometer.Peg[p] <= ColourCount) break;
      odometer.Peg[p] = 1;
    }
  }
  for (int p = 0; p < CodeLength; p++)
    SecretCode.Peg[p] = static_cast<uint8_t>(Random(ColourCount) + 1);
}

void Score(const Code& a, const Code& b, int16_t& exact, int16_t& colourOnly) {
  bool matchedA[CodeLength] = {};
  bool matchedB[CodeLength] = {};
  exact = 0;
  colourOnly = 0;
  // Exact matches are claimed first, so that the second pass cannot spend their pegs on
  // colour-only matches. For 1122 against 1212, positions 0 and 3 are exact and the middle pegs
  // pair crosswise: (2, 2).
  for (int i = 0; i < CodeLength; i++)
    if (a.Peg[i] == b.Peg[i]) {
      exact++;
      matchedA[i] = matchedB[i] = true;
    }
  for (int k = 0; k < CodeLength; k++) {
    if (matchedA[k]) continue;
    for (int l = 0; l < CodeLength; l++)
      if (!matchedB[l] && a.Peg[k] == b.Peg[l]) {
        matchedA[k] = matchedB[l] = true;
        colourOnly++;
        break;
      }
  }
}

void EvaluateGuess() {
  // Comes first, because the three steps below read the counts it stores.
  Score(Guess, SecretCode, ExactCount, ColourOnlyCount);
  ApplyDeductionRules();
  FilterCandidates();
  SetMarkers();
}

bool GuessWon() {
  // Exact markers fill from the front, so the last is exact only when all four are.
  return AnswerMarkers[CodeLength - 1] == MarkerExact;
}

int NextProposalColour(int placed) {
  if (placed >= CodeLength) {
    ProposalActive = false;
    return 0;
  }
  // Later pegs read the same ProposalIndex, so a proposal has to begin with a call at 0.
  if (placed <= 0) ChooseProposal();
  return Candidates[ProposalIndex].Pegs.Peg[placed];
}
