// Figures for the game's two pieces of work between input and display: evaluating a guess
// over the whole table of codes, and drawing a frame. Run on purpose; not a test.
#include <chrono>
#include <cstdio>

#include "pegsleuth/board.h"
#include "pegsleuth/logic.h"
#include "platform/graphics.h"
#include "platform/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double MicrosPerRun(int runs, F&& work) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; i++) work(i);
  const std::chrono::duration<double, std::micro> took = Clock::now() - start;
  return took.count() / runs;
}

}  // namespace

int main() {
  Machine().Headless = true;
  Machine().ClockFrozen = true;
  GfxRegisterBuiltInDriver();
  GfxAdapter adapter;
  if (GfxInitAutoDetect(adapter, "") != GfxOk) return 1;
  NewGameSetup();

  // The first guess of a game scores every one of the 1296 codes.
  const double evaluate = MicrosPerRun(20000, [](int i) {
    for (Candidate& c : Candidates) c.Possible = true;
    Guess = Candidates[(i * 37) % CodeCount].Pegs;
    EvaluateGuess();
  });
  std::printf("evaluate first guess (1296 codes):  %8.2f us   (target < 100 us)\n", evaluate);

  const double board = MicrosPerRun(500, [](int) { DrawBoard(); });
  std::printf("draw the whole board:               %8.2f us   (target < 2000 us)\n", board);

  const double analysis = MicrosPerRun(5000, [](int i) { DrawAnalysis(1 + i % TurnCount); });
  std::printf("draw one analysis:                  %8.2f us\n", analysis);

  const double peg = MicrosPerRun(20000, [](int i) { DrawPlacedPeg(1 + i % 6, i % 4, 1); });
  std::printf("draw one peg:                       %8.2f us\n", peg);
  return 0;
}
