// The drive selection bar and the yes/no question, on the transcript console with scripted
// keys.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "copyfront/copyfront.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"

namespace {

constexpr int Up = 0x148;  // 0 then the scan code, written as one entry below
constexpr int Down = 0x150;

// Keys from a list; a function or cursor key is 0 followed by its scan code.
struct ScriptedKeys : KeySource {
  explicit ScriptedKeys(const std::vector<int>& keys) {
    for (int k : keys) {
      if (k > 0xFF) {
        Codes.push_back(0);
        Codes.push_back(k & 0xFF);
      } else {
        Codes.push_back(k);
      }
    }
  }
  bool Waiting() override { return Next < Codes.size(); }
  int Read() override { return Next < Codes.size() ? Codes[Next++] : -1; }
  std::vector<int> Codes;
  size_t Next = 0;
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine() = MachineOptions{};
    ConsoleStartForTests(true, &Out);
  }
  void TearDown() override {
    SetKeySource(nullptr);
    ConsoleFinish();
  }
  // The rows from `row` on whose attributes are not all 07h, each with the attribute of
  // its first cell, and checks that a lit row is lit exactly on columns 1 to `width`.
  std::vector<std::pair<int, int>> LitRows(int width) {
    std::vector<std::pair<int, int>> lit;
    for (int r = 1; r <= ScreenRows; r++) {
      uint8_t a = ConAttrAt(1, r);
      if (a == NormalAttr) {
        for (int c = 1; c <= ScreenCols; c++)
          EXPECT_EQ(ConAttrAt(c, r), NormalAttr) << r << "," << c;
        continue;
      }
      for (int c = 1; c <= ScreenCols; c++)
        EXPECT_EQ(ConAttrAt(c, r), c <= width ? a : NormalAttr) << "row " << r << " column " << c;
      lit.emplace_back(r, a);
    }
    return lit;
  }
  std::string Out;
};

struct SelectCase {
  const char* Name;
  int16_t Items;
  int16_t Excluded;
  std::vector<int> Keys;
  int16_t Result;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const SelectCase& c, std::ostream* os) {
  *os << c.Name;
}

class SelectDriveTest : public ConsoleTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectDriveTest, ReturnsTheItemAndLeavesItsBarLit) {
  const SelectCase& c = GetParam();
  ScriptedKeys keys(c.Keys);
  SetKeySource(&keys);
  int16_t got = SelectDrive(1, 6, 59, c.Items, 0x18, c.Excluded);
  EXPECT_EQ(got, c.Result);
  EXPECT_EQ(keys.Next, keys.Codes.size()) << "every key is read, none after Enter or ESC";
  std::vector<std::pair<int, int>> lit = LitRows(59);
  if (c.Result > 0) {
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_EQ(lit[0].first, 6 + c.Result - 1);
    EXPECT_EQ(lit[0].second, 0x1F);  // light grey on black XOR 18h: bright white on blue
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SelectDriveTest,
    ::testing::Values(SelectCase{"EnterTakesTheFirst", 4, 0, {13}, 1},
                      SelectCase{"DownMoves", 4, 0, {Down, 13}, 2},
                      SelectCase{"UpWrapsToTheLast", 4, 0, {Up, 13}, 4},
                      SelectCase{"DownWrapsToTheFirst", 4, 0, {Down, Down, Down, Down, 13}, 1},
                      SelectCase{"StartsAfterAnExcludedFirst", 4, 1, {13}, 2},
                      SelectCase{"UpSkipsTheExcludedFirstAndWraps", 4, 1, {Up, 13}, 4},
                      SelectCase{"DownSkipsTheExcluded", 4, 2, {Down, 13}, 3},
                      SelectCase{"UpSkipsTheExcluded", 4, 2, {Down, Up, 13}, 1},
                      SelectCase{"UpWrapsPastAnExcludedLast", 4, 4, {Up, 13}, 3},
                      SelectCase{"DownWrapsPastAnExcludedLast", 4, 4, {Down, Down, Down, 13}, 1},
                      SelectCase{"TwoItemsOneExcludedStays", 2, 1, {Down, Up, Down, 13}, 2},
                      SelectCase{"LetterMovesWithoutChoosing", 4, 0, {'e', Down, 13}, 4},
                      SelectCase{"UpperCaseLetter", 4, 0, {'F', 13}, 4},
                      SelectCase{"LetterBeyondTheListIgnored", 4, 0, {'d', 'g', 'q', 'Z', 13}, 2},
                      SelectCase{"ExcludedLetterIgnored", 4, 3, {'e', 13}, 1},
                      SelectCase{"LettersBelowCIgnored", 4, 0, {'d', 'a', 'B', '1', ' ', 13}, 2},
                      SelectCase{
                          "OtherFunctionKeysIgnored", 4, 0, {Down, 0x13B, 0x14B, 0x14D, 13}, 2},
                      SelectCase{"EscCancels", 4, 0, {Down, 27}, -100}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.Name); });

TEST_F(ConsoleTest, TwoBarsShowBothColours) {
  ScriptedKeys keys({Down, 13, 13});
  SetKeySource(&keys);
  EXPECT_EQ(SelectDrive(1, 6, 59, 3, 0x18, 0), 2);
  // The destination's bar starts on the first item that is not the source's.
  EXPECT_EQ(SelectDrive(1, 6, 59, 3, 0x48, 2), 1);
  std::vector<std::pair<int, int>> lit = LitRows(59);
  ASSERT_EQ(lit.size(), 2u);
  EXPECT_EQ(lit[0], std::make_pair(6, 0x4F));  // bright white on red
  EXPECT_EQ(lit[1], std::make_pair(7, 0x1F));
}

TEST_F(ConsoleTest, ToggleBarUsesTheMaskLowByteAndNothingBelowWidthOne) {
  ToggleBar(3, 2, 4, 0x118);
  for (int c = 1; c <= 8; c++) EXPECT_EQ(ConAttrAt(c, 2), c >= 3 && c <= 6 ? 0x1F : 0x07) << c;
  ToggleBar(3, 2, 4, 0x18);
  ToggleBar(1, 3, 0, 0x18);
  ToggleBar(1, 3, -5, 0x18);
  EXPECT_TRUE(LitRows(80).empty());
}

TEST_F(ConsoleTest, YesNoWaitsForYOrNAndEchoesIt) {
  // A cursor key's scan code 4Eh is the code of 'N': it must not answer the question.
  ScriptedKeys keys({'x', 13, 27, 0x14E, 'y', 'n'});
  SetKeySource(&keys);
  EXPECT_TRUE(AskYesNo("Transfer unused clusters? "));
  EXPECT_FALSE(AskYesNo("Again? "));
  ConsoleFinish();
  EXPECT_EQ(Out, "Transfer unused clusters? Y\nAgain? N\n");
}

}  // namespace
