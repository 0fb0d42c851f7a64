/*
 * Tests the rules without a screen: scoring, the candidate table, the exclusion marks, the random
 * generator and the proposals. The fixture freezes the clock and starts a new game, so the seed,
 * the secret and the proposals are the same on every run; tests that need other games set another
 * clock value and call NewGameSetup again. Where they can, the tests recompute the expected result
 * in a second way, by counting colours or by scoring each code afresh, and do not rely on stored
 * values alone.
 */
#include <algorithm>
#include <cmath>

#include "pegsleuth/random.h"
#include "support.h"

namespace {

Code C(int a, int b, int c, int d) {
  // The casts are required, because braces do not allow an int variable to narrow to uint8_t.
  return Code{{uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)}};
}

// A game whose secret is `secret`, after the guess `guess`.
void Evaluate(const Code& secret, const Code& guess) {
  SecretCode = secret;
  Guess = guess;
  // Filters the table as it stands, so calls without a NewGameSetup between them add up like the
  // turns of one game.
  EvaluateGuess();
}

class LogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine() = MachineOptions{};
    // Set before NewGameSetup, which seeds the generator from this clock.
    Machine().ClockFrozen = true;
    Machine().ClockCentis = pegtest::TestClockCentis;
    NewGameSetup();
  }
};

// Each pair is scored in both orders, because the filter and the evaluation pass the guess on
// different sides. For 1123 against 3311 nothing is exact; both 1s and the 3 find partners and the
// 2 does not, giving (0, 3).
TEST_F(LogicTest, ScoresTheListedCasesBothWays) {
  struct Case {
    Code A, B;
    int Exact, ColourOnly;
  } cases[] = {
      {C(1, 1, 2, 2), C(1, 2, 1, 2), 2, 2}, {C(1, 2, 3, 4), C(1, 1, 1, 1), 1, 0},
      {C(1, 1, 2, 3), C(3, 3, 1, 1), 0, 3}, {C(1, 2, 3, 4), C(4, 3, 2, 1), 0, 4},
      {C(5, 5, 5, 5), C(5, 5, 5, 5), 4, 0}, {C(6, 1, 6, 1), C(1, 6, 2, 2), 0, 2},
  };
  for (const Case& c : cases) {
    int16_t e, w;
    Score(c.A, c.B, e, w);
    EXPECT_EQ(e, c.Exact);
    EXPECT_EQ(w, c.ColourOnly);
    Score(c.B, c.A, e, w);
    EXPECT_EQ(e, c.Exact);
    EXPECT_EQ(w, c.ColourOnly);
  }
}

// Colour-only = sum over colours of min(count in A, count in B) - exact, for every pair.
TEST_F(LogicTest, ScoreAgreesWithTheCountingRuleOverAllPairs) {
  for (const Candidate& a : Candidates)
    for (const Candidate& b : Candidates) {
      // Seven columns, so that colours 1 to 6 index directly.
      int counts[2][7] = {};
      int exact = 0;
      for (int p = 0; p < 4; p++) {
        counts[0][a.Pegs.Peg[p]]++;
        counts[1][b.Pegs.Peg[p]]++;
        exact += a.Pegs.Peg[p] == b.Pegs.Peg[p];
      }
      int common = 0;
      // For 1122 and 1212 this gives min(2, 2) + min(2, 2) = 4; two are exact, which leaves 2 for
      // colour only.
      for (int c = 1; c <= 6; c++) common += std::min(counts[0][c], counts[1][c]);
      int16_t e, w;
      Score(a.Pegs, b.Pegs, e, w);
      // ASSERT stops at the first wrong pair; with EXPECT a fault could be reported for up to 1296
      // * 1296 of them.
      ASSERT_EQ(e, exact);
      ASSERT_EQ(w, common - exact);
    }
}

TEST_F(LogicTest, NewGameBuildsTheTableInOdometerOrder) {
  auto code = [](int n) { return Candidates[n].Pegs.Peg; };
  EXPECT_TRUE(std::equal(code(0), code(0) + 4, C(1, 1, 1, 1).Peg));
  EXPECT_TRUE(std::equal(code(1), code(1) + 4, C(1, 1, 1, 2).Peg));
  EXPECT_TRUE(std::equal(code(6), code(6) + 4, C(1, 1, 2, 1).Peg));
  EXPECT_TRUE(std::equal(code(1295), code(1295) + 4, C(6, 6, 6, 6).Peg));
  for (int n = 0; n < CodeCount; n++) {
    ASSERT_TRUE(Candidates[n].Possible);
    int value = 0;
    // Reads the code back as a base-6 number: 1121 has the digits 0, 0, 1, 0 and so is entry 6.
    // This also proves that no code is missing or repeated.
    for (int p = 0; p < 4; p++) value = value * 6 + (code(n)[p] - 1);
    ASSERT_EQ(value, n);
  }
  for (auto& row : ExclusionMarks)
    for (int c = 1; c <= 6; c++) EXPECT_EQ(row[c], '.');
}

TEST_F(LogicTest, SecretComesFromTheClockAndMayRepeatAColour) {
  const Code first = SecretCode;
  NewGameSetup();
  EXPECT_TRUE(std::equal(first.Peg, first.Peg + 4, SecretCode.Peg)) << "same clock, same secret";
  bool single = false;
  // Six of the 1296 codes have a single colour, about one draw in 216, so the limit leaves ample
  // room and still ends the loop if none turns up.
  for (uint32_t centis = 0; centis < 20000 && !single; centis++) {
    Machine().ClockCentis = centis;
    NewGameSetup();
    for (uint8_t peg : SecretCode.Peg) ASSERT_TRUE(peg >= 1 && peg <= 6);
    single = std::count(SecretCode.Peg, SecretCode.Peg + 4, SecretCode.Peg[0]) == 4;
  }
  EXPECT_TRUE(single) << "a secret of one colour four times is drawn";
}

TEST(RandomTest, IsUniformEnoughForSixAndForTheTable) {
  // A fixed seed gives the same draws on each run, so the result cannot vary by chance.
  RandomSeed(12345);
  for (int n : {6, 1296}) {
    std::vector<int> hits(static_cast<size_t>(n));
    // Each value is expected 200 times, the figure used in the sum below.
    const int draws = n * 200;
    for (int i = 0; i < draws; i++) {
      int v = Random(n);
      ASSERT_TRUE(v >= 0 && v < n);
      hits[static_cast<size_t>(v)]++;
    }
    double chi = 0;
    for (int h : hits) chi += (h - 200.0) * (h - 200.0) / 200.0;
    // A chi-square sum over n values averages n - 1 with a standard deviation near sqrt(2n). The
    // limit is about 27 for n = 6 and 1602 for n = 1296.
    EXPECT_LT(chi, n + 6 * std::sqrt(2.0 * n)) << "n = " << n;  // far beyond chance
  }
}

// Marks as 24 characters: position 0 colours 1..6, then position 1, ...
std::string Marks() {
  std::string s;
  // Skips the unused column 0. The length is given because the rows have no terminating zero.
  for (auto& row : ExclusionMarks) s.append(row + 1, 6);
  return s;
}

TEST_F(LogicTest, FilterCountsFrequenciesAndMarksForTheListedAnswers) {
  // A Remaining of -1 means that the count is not compared with a listed number. The listed ones
  // can be worked out: 5^4 = 625 codes without colour 1, 4^4 = 256 without 1 and 2, and for (1, 0)
  // four places for the match times 4^3 = 256. In the marks for 1234 answered (0, 4), position 0
  // loses 1 by rule A and 5 and 6 by rule B.
  struct Case {
    Code Secret, Guess;
    int Exact, ColourOnly, Remaining;
    const char* Marks;  // rules applied, by the answer
  } cases[] = {
      // (0, 0): rules A and C
      {C(2, 3, 4, 5), C(1, 1, 1, 1), 0, 0, 625, "X.....X.....X.....X....."},
      // (0, 4): rules A and B
      {C(2, 1, 4, 3), C(1, 2, 3, 4), 0, 4, 9, "X...XX.X..XX..X.XX...XXX"},
      {C(3, 3, 3, 3), C(1, 1, 2, 2), 0, 0, 256, "XX....XX....XX....XX...."},
      // (1, 0): no rule
      {C(1, 3, 3, 3), C(1, 1, 2, 2), 1, 0, 256, "........................"},
      // E = 0, W in 1..3: rule A only
      {C(2, 5, 5, 5), C(1, 2, 3, 4), 0, 1, -1, "X......X......X......X.."},
      // E >= 1 and E + W = 4: rule B
      {C(1, 2, 4, 3), C(1, 2, 3, 4), 2, 2, -1, "....XX....XX....XX....XX"},
      // E >= 1, E + W < 4: no rule
      {C(1, 5, 5, 5), C(1, 2, 3, 4), 1, 0, -1, "........................"},
  };
  for (const Case& c : cases) {
    // Reopens the table and the marks, so that the cases do not filter each other's codes.
    NewGameSetup();
    Evaluate(c.Secret, c.Guess);
    SCOPED_TRACE(testing::Message() << "guess " << int(c.Guess.Peg[0]) << int(c.Guess.Peg[1])
                                    << int(c.Guess.Peg[2]) << int(c.Guess.Peg[3]));
    EXPECT_EQ(ExactCount, c.Exact);
    EXPECT_EQ(ColourOnlyCount, c.ColourOnly);
    EXPECT_EQ(Marks(), c.Marks);
    if (c.Remaining >= 0) {
      EXPECT_EQ(RemainingCount, c.Remaining);
    }
    // Frequencies: every remaining code counted once at each position.
    for (int p = 0; p < 4; p++) {
      int sum = 0;
      for (int col = 1; col <= 6; col++) sum += ColourFreq[p][col];
      EXPECT_EQ(sum, RemainingCount);
    }
    int possible = 0;
    for (const Candidate& cand : Candidates) {
      int16_t e, w;
      Score(cand.Pegs, c.Guess, e, w);
      // Scores each code again, so both wrongly kept and wrongly struck codes are found.
      EXPECT_EQ(cand.Possible, e == c.Exact && w == c.ColourOnly);
      possible += cand.Possible;
    }
    EXPECT_EQ(possible, RemainingCount);
  }
}

TEST_F(LogicTest, AllOnesAnsweredNothingLeavesOnlyOtherColours) {
  Evaluate(C(2, 3, 4, 5), C(1, 1, 1, 1));
  for (int p = 0; p < 4; p++) {
    EXPECT_EQ(ColourFreq[p][1], 0);
    // With one position fixed, the other three each have five colours left: 5^3 = 125.
    for (int c = 2; c <= 6; c++) EXPECT_EQ(ColourFreq[p][c], 125);
  }
}

TEST_F(LogicTest, AllColoursMisplacedLeavesTheNineDerangements) {
  Evaluate(C(2, 1, 4, 3), C(1, 2, 3, 4));
  for (const Candidate& cand : Candidates) {
    if (!cand.Possible) continue;
    Code c = cand.Pegs;
    // Sorting a copy shows that the code uses exactly the colours 1 to 4; the unsorted pegs are
    // then checked for position.
    std::sort(c.Peg, c.Peg + 4);
    EXPECT_TRUE(std::equal(c.Peg, c.Peg + 4, C(1, 2, 3, 4).Peg));
    for (int p = 0; p < 4; p++) EXPECT_NE(cand.Pegs.Peg[p], p + 1);
  }
  EXPECT_EQ(RemainingCount, 9);
}

TEST_F(LogicTest, MarkersAndWin) {
  Evaluate(C(1, 1, 2, 2), C(1, 2, 1, 2));
  EXPECT_EQ(std::vector<int>(AnswerMarkers, AnswerMarkers + 4), (std::vector<int>{2, 2, 1, 1}));
  EXPECT_FALSE(GuessWon());
  // The same secret and the same table as above, so this answer narrows what the first one left.
  Evaluate(C(1, 1, 2, 2), C(3, 4, 5, 6));
  EXPECT_EQ(std::vector<int>(AnswerMarkers, AnswerMarkers + 4), (std::vector<int>{0, 0, 0, 0}));
  Evaluate(C(1, 1, 2, 2), C(1, 1, 2, 2));
  EXPECT_TRUE(GuessWon());
  // An answer of four exact matches fits the guessed code alone.
  EXPECT_EQ(RemainingCount, 1);
}

// Whole games with random guesses: the secret stays possible, marks only close, and the
// table holds exactly the codes that agree with every answer so far.
TEST_F(LogicTest, FilteringAcrossGuessesKeepsExactlyTheConsistentCodes) {
  RandomSeed(99);
  for (int game = 0; game < 20; game++) {
    NewGameSetup();
    SecretCode = Candidates[Random(CodeCount)].Pegs;
    std::vector<std::pair<Code, std::pair<int, int>>> answers;
    for (int turn = 0; turn < 6; turn++) {
      const std::string before = Marks();
      Guess = Candidates[Random(CodeCount)].Pegs;
      EvaluateGuess();
      answers.push_back({Guess, {ExactCount, ColourOnlyCount}});
      const std::string after = Marks();
      // A mark may go from open to closed, never back.
      for (size_t i = 0; i < after.size(); i++) ASSERT_TRUE(before[i] != 'X' || after[i] == 'X');
      for (const Candidate& cand : Candidates) {
        bool agrees = true;
        for (auto& [g, ans] : answers) {
          int16_t e, w;
          Score(cand.Pegs, g, e, w);
          // A code must fit every answer so far and not just the latest, which is what filtering
          // turn by turn has to add up to.
          agrees = agrees && e == ans.first && w == ans.second;
        }
        ASSERT_EQ(cand.Possible, agrees);
      }
      int secretIndex = 0;
      // The secret's own table index, from its base-6 digits: 2134 gives 1 * 216 + 0 * 36 + 2 * 6
      // + 3 = 231.
      for (int p = 0; p < 4; p++) secretIndex = secretIndex * 6 + SecretCode.Peg[p] - 1;
      ASSERT_TRUE(Candidates[secretIndex].Possible);
    }
  }
}

// Types in a whole proposal as guess entry would, and returns its code.
Code Propose() {
  // Set here because the call with four pegs placed clears it, as the check below confirms.
  ProposalActive = true;
  Code c{};
  // Position 0 has to be asked first: that call picks the proposal, and the others read from it.
  for (int p = 0; p < 4; p++) c.Peg[p] = static_cast<uint8_t>(NextProposalColour(p));
  EXPECT_EQ(NextProposalColour(4), 0);
  EXPECT_FALSE(ProposalActive);
  return c;
}

TEST_F(LogicTest, ProposalsAreStillPossibleAndNeverRepeat) {
  for (uint32_t centis = 0; centis < 60; centis++) {
    // Another clock value gives another seed, and with it another secret and other proposals.
    Machine().ClockCentis = centis * 7;
    NewGameSetup();
    for (int turn = 0; turn < 10; turn++) {
      // On the first turn this is left over from the game before, as NewGameSetup does not reset
      // it.
      const int16_t before = ProposalIndex;
      Guess = Propose();
      ASSERT_TRUE(Candidates[ProposalIndex].Possible);
      ASSERT_TRUE(std::equal(Guess.Peg, Guess.Peg + 4, Candidates[ProposalIndex].Pegs.Peg));
      ASSERT_EQ(PrevProposalIndex, before);
      ASSERT_NE(ProposalIndex, PrevProposalIndex);
      EvaluateGuess();
      // After a win the secret is the one code left, so a further proposal would repeat it and
      // fail the check above. After a miss the guess itself has been struck.
      if (GuessWon()) break;
    }
  }
}

// In play the previous proposal is rarely still possible; here it is, beside one other,
// and whatever the random start the other one is proposed.
TEST_F(LogicTest, ProposalSkipsThePreviousWhenAnotherIsPossible) {
  for (uint32_t centis = 0; centis < 200; centis++) {
    Machine().ClockCentis = centis * 13;
    NewGameSetup();
    // Leaves two neighbours. From any start but 778 the search meets 777 first and has to pass
    // over it; starts from 779 up must also wrap round the end of the table.
    for (Candidate& cand : Candidates) cand.Possible = false;
    Candidates[777].Possible = true;
    Candidates[778].Possible = true;
    ProposalIndex = 777;
    Propose();
    ASSERT_EQ(ProposalIndex, 778) << "clock " << centis * 13;
  }
}

TEST_F(LogicTest, ProposalSearchEndsWhenOnlyThePreviousIsPossible) {
  for (Candidate& cand : Candidates) cand.Possible = false;
  Candidates[777].Possible = true;
  ProposalIndex = 777;
  // The search takes at most one step per table entry, so it ends even though the code it finds is
  // the one it tries to avoid.
  Propose();
  EXPECT_EQ(PrevProposalIndex, 777);
  EXPECT_EQ(ProposalIndex, 777) << "the only possible code is proposed again";
}

}  // namespace
