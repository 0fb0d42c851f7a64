// The console's transcript face (standard output not a terminal), its plain-line face,
// and the `--screen` dump.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/machine.h"

namespace {

// Fixture for the transcript face. Text reaches Out when its row leaves the screen, by scrolling
// or by a clear, and ConsoleFinish emits what is still showing. Tests can therefore check Out
// midway and again through Finished.
class TranscriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine() = MachineOptions{};
    ConsoleStartForTests(true, &Out);
  }
  void TearDown() override {
    // The console goes first because it reads ScreenFile while finishing. Resetting the options
    // afterwards keeps one test's dump path out of the next.
    ConsoleFinish();
    Machine() = MachineOptions{};
  }
  // The whole transcript, once the program has ended.
  std::string Finished() {
    ConsoleFinish();
    return Out;
  }
  std::string Out;
};

TEST_F(TranscriptTest, ScrollingEmitsTheTopLine) {
  for (int i = 1; i <= 25; i++) ConWriteLine("line " + std::to_string(i));
  EXPECT_EQ(Out, "line 1\n");
  ConWrite("line 26");
  std::string want;
  for (int i = 1; i <= 26; i++) want += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(Finished(), want);
}

TEST_F(TranscriptTest, ClearEmitsRowsDownToTheLastNonBlank) {
  ConWrite("top   ");
  // The column comes first, so the text starts in column 3 of row 4. That gives two leading
  // spaces, and the untouched rows 2 and 3 become empty lines.
  ConGotoXY(3, 4);
  ConWrite("fourth");
  ConGotoXY(1, 9);
  ConWrite("   ");  // only spaces: still blank
  ConClearScreen();
  EXPECT_EQ(Out, "top\n\n\n  fourth\n");
  EXPECT_EQ(ConWhereX(), 1);
  EXPECT_EQ(ConWhereY(), 1);
  ConClearScreen();  // an empty screen adds nothing
  EXPECT_EQ(Finished(), "top\n\n\n  fourth\n");
}

TEST_F(TranscriptTest, CounterRewrittenInPlaceAppearsOnce) {
  ConWriteLine("Copying clusters");
  ConWrite("Done: ");
  int row = ConWhereY();
  // The last multiple of 7 up to 1000 is 994, padded to five columns. The row never leaves the
  // screen during the loop, so the earlier values are overwritten before any output.
  for (int i = 0; i <= 1000; i += 7) {
    ConGotoXY(7, row);
    ConWriteInt(i, 5);
  }
  ConNewLine();
  ConWriteLine("Finished.");
  EXPECT_EQ(Finished(), "Copying clusters\nDone:   994\nFinished.\n");
}

TEST_F(TranscriptTest, BellTakesNoCellAndCp437IsUtf8) {
  ConWrite("\aError! ");
  ConWriteChar(static_cast<char>(0xC4));
  ConWriteChar(static_cast<char>(0xB3));
  // The bell takes no cell, so "Error! " fills columns 1 to 7 and this byte sits in column 8.
  // Cells keep the CP437 code, and UTF-8 appears only in the output.
  EXPECT_EQ(ConCharAt(8, 1), 0xC4);
  EXPECT_EQ(Finished(), "Error! ─│\n");
}

TEST_F(TranscriptTest, TheEightiethColumnWraps) {
  ConWrite(std::string(80, 'x'));
  EXPECT_EQ(ConWhereY(), 2);
  EXPECT_EQ(ConWhereX(), 1);
  ConWrite("y");
  EXPECT_EQ(Finished(), std::string(80, 'x') + "\ny\n");
}

TEST_F(TranscriptTest, ToggleAttributes) {
  ConGotoXY(1, 3);
  ConWrite("  drive C:  ");
  // The mask is XORed into ten cells from column 2: 07h ^ 77h = 70h. The same call again therefore
  // restores 07h.
  ConToggleAttr(2, 3, 10, 0x77);
  EXPECT_EQ(ConAttrAt(1, 3), 0x07);
  for (int c = 2; c <= 11; c++) EXPECT_EQ(ConAttrAt(c, 3), 0x70) << c;
  EXPECT_EQ(ConAttrAt(12, 3), 0x07);
  EXPECT_EQ(ConRowText(3), "  drive C:");  // characters stay
  ConToggleAttr(2, 3, 10, 0x77);
  for (int c = 1; c <= 12; c++) EXPECT_EQ(ConAttrAt(c, 3), 0x07) << c;
  // Cells beyond the row's end are not touched; rows outside the screen are ignored.
  ConToggleAttr(78, 25, 10, 0x0F);
  // Only columns 78 to 80 exist for that call, and 07h ^ 0Fh = 08h. The excess does not wrap round
  // to column 1.
  EXPECT_EQ(ConAttrAt(80, 25), 0x08);
  EXPECT_EQ(ConAttrAt(1, 25), 0x07);
  ConToggleAttr(1, 26, 5, 0xFF);
  ConToggleAttr(1, 0, 5, 0xFF);
}

TEST_F(TranscriptTest, DeleteLine) {
  for (int r = 1; r <= 5; r++) {
    ConGotoXY(1, r);
    ConWrite("row " + std::to_string(r));
  }
  ConToggleAttr(1, 3, 3, 0x70);
  ConGotoXY(4, 2);
  ConDeleteLine();
  EXPECT_EQ(ConWhereX(), 4);
  EXPECT_EQ(ConWhereY(), 2);
  EXPECT_EQ(ConRowText(2), "row 3");
  EXPECT_EQ(ConAttrAt(1, 2), 0x77);  // attributes move with their row
  EXPECT_EQ(ConRowText(4), "row 5");
  EXPECT_EQ(ConRowText(5), "");
  ConGotoXY(1, 25);
  ConWrite("bottom");
  ConDeleteLine();
  EXPECT_EQ(ConRowText(25), "");
  // Deleted rows are discarded, not emitted, so neither "row 2" nor "bottom" appears in the
  // transcript.
  EXPECT_EQ(Finished(), "row 1\nrow 3\nrow 4\nrow 5\n");
}

TEST_F(TranscriptTest, ScreenDump) {
  char path[] = "/tmp/console_test.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  Machine().ScreenFile = path;
  ConGotoXY(2, 1);
  ConWrite("Source: C:   ");
  ConToggleAttr(1, 1, 2, 0x77);
  ConGotoXY(80, 25);
  ConWriteChar('z');  // the last cell: the screen scrolls once
  ConsoleFinish();
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  unlink(path);
  // 25 text rows, the "attributes" heading, then 25 attribute rows of 80 cells at two hex digits
  // each, hence 160 characters.
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[0], "");
  // The scroll moved 'z' from row 25 to row 24, which is index 23.
  EXPECT_EQ(lines[23], std::string(79, ' ') + "z");
  EXPECT_EQ(lines[24], "");
  EXPECT_EQ(lines[25], "attributes");
  for (int r = 26; r < 51; r++) {
    SCOPED_TRACE(r);
    ASSERT_EQ(lines[static_cast<size_t>(r)].size(), 160u);
    EXPECT_EQ(lines[static_cast<size_t>(r)].find_first_not_of("07"), std::string::npos);
  }
  EXPECT_EQ(Out, " Source: C:\n" + std::string(23, '\n') + std::string(79, ' ') + "z\n");
}

TEST(ConsoleLines, PlainLinesAsTheyGo) {
  std::string out;
  ConsoleStartForTests(false, &out);
  ConWrite("Clstr");
  // The width is a minimum: 42 gets five spaces in front, while 1234567 in a width of 3 is written
  // whole.
  ConWriteInt(42, 7);
  ConWriteInt(-5, 3);
  ConWriteInt(1234567, 3);
  ConWriteInt(0, 0);
  ConWriteChar(':');
  ConNewLine();
  ConWriteReal(3.14159, 2);
  ConWriteLine("");
  // Text already written cannot be taken back here, so clearing and deleting a line leave the
  // output as it was.
  ConClearScreen();
  ConDeleteLine();
  EXPECT_EQ(out, "Clstr     42 -512345670:\n3.14\n");
  ConsoleFinish();
  EXPECT_EQ(out, "Clstr     42 -512345670:\n3.14\n");
}

}  // namespace
