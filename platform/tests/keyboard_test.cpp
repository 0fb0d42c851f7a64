// Keys from a pipe: the decoder's rules for line ends, Backspace, Esc and cursor-key
// sequences, and ReadKey/KeyWaiting over a real pipe on standard input.
#include "platform/keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace {

using Keys = std::vector<int>;

// Every key the decoder gives for `bytes`, fed at once.
Keys Decode(const std::string& bytes, bool inputEnded = true) {
  KeyDecoder d;
  d.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  Keys out;
  for (int k; (k = d.Next(inputEnded)) >= 0;) out.push_back(k);
  return out;
}

TEST(KeyDecoder, PipeBytes) {
  struct Case {
    const char* Name;
    std::string In;
    Keys Out;
  };
  const Case cases[] = {
      {"letters and digits", "aZ3 ", {'a', 'Z', '3', ' '}},
      {"CR LF is one Enter", "\r\n", {13}},
      {"lone CR", "\rx", {13, 'x'}},
      {"lone LF", "\nx", {13, 'x'}},
      {"LF CR is two", "\n\r", {13, 13}},
      {"CR CR LF is two", "\r\r\n", {13, 13}},
      {"CR LF LF is two", "\r\n\n", {13, 13}},
      {"7Fh is Backspace", "\x7f", {8}},
      {"08h stays Backspace", "\b", {8}},
      {"up arrow", "\x1b[A", {0, 0x48}},
      {"down arrow, SS3 form", "\x1bOB", {0, 0x50}},
      {"up arrow, SS3 form", "\x1bOA", {0, 0x48}},
      {"right and left", "\x1b[C\x1b[D", {0, 0x4D, 0, 0x4B}},
      {"a sequence with parameters", "\x1b[1;5A", {0, 0x48}},
      {"F1", "\x1bOP", {0, 0x3B}},
      {"page down", "\x1b[6~", {0, 0x51}},
      {"an unknown sequence is one key", "\x1b[99~x", {0, 0xFF, 'x'}},
      {"lone ESC at the end is Esc", "a\x1b", {'a', 27}},
      {"ESC then a letter", "\x1bx", {27, 'x'}},
      {"ESC ESC [ A", "\x1b\x1b[A", {27, 0, 0x48}},
      {"unfinished sequence at the end is dropped", "a\x1b[12", {'a'}},
      {"unfinished SS3 at the end is dropped", "a\x1bO", {'a'}},
      {"an overlong sequence is Esc and bytes", "\x1b[" + std::string(40, '1') + "A",
       [] {
         Keys k{27, '['};
         k.insert(k.end(), 40, '1');
         k.push_back('A');
         return k;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Decode(c.In), c.Out);
  }
}

// Bytes arrive in pieces: the decoder waits for a sequence's end while the input lasts,
// and a CR at the end of one piece still swallows the LF that starts the next.
TEST(KeyDecoder, BytesInPieces) {
  KeyDecoder d;
  auto feed = [&](const char* s) {
    d.Feed(reinterpret_cast<const uint8_t*>(s), static_cast<int>(std::string(s).size()));
  };
  feed("x\x1b[");
  EXPECT_EQ(d.Next(false), 'x');
  EXPECT_FALSE(d.HoldsKey(false));
  EXPECT_EQ(d.Next(false), -1);
  feed("B\r");
  EXPECT_TRUE(d.HoldsKey(false));
  EXPECT_EQ(d.Next(false), 0);
  EXPECT_TRUE(d.HoldsKey(false));  // the scan code half
  EXPECT_EQ(d.Next(false), 0x50);
  EXPECT_EQ(d.Next(false), 13);
  EXPECT_EQ(d.Next(false), -1);
  feed("\ny");
  EXPECT_EQ(d.Next(false), 'y');
  EXPECT_EQ(d.Next(false), -1);
}

TEST(KeyDecoder, HoldsKeyDoesNotTakeIt) {
  KeyDecoder d;
  d.Feed(reinterpret_cast<const uint8_t*>("q"), 1);
  EXPECT_TRUE(d.HoldsKey(false));
  EXPECT_TRUE(d.HoldsKey(false));
  EXPECT_EQ(d.Next(false), 'q');
  EXPECT_FALSE(d.HoldsKey(true));
}

// Standard input replaced by a pipe; `writer` is left open when `keepOpen`.
void PipeStdin(const std::string& bytes, bool keepOpen) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  if (!keepOpen) close(fds[1]);
  dup2(fds[0], 0);
  close(fds[0]);
}

// Each in a child process: the keyboard's state is the program's own.
TEST(KeyboardDeathTest, InputEndsOnlyInAWaitingRead) {
  auto run = [] {
    PipeStdin("a\r\n\x1b[A", false);
    std::string seen;
    while (KeyWaiting()) seen += std::to_string(ReadKey()) + ",";
    std::fprintf(stderr, "keys %s waiting %d\n", seen.c_str(), KeyWaiting());
    ReadKey();
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "keys 97,13,0,72, waiting 0\ninput ended");
}

TEST(KeyboardDeathTest, EscWithNothingReadableAfterItIsEsc) {
  auto run = [] {
    PipeStdin("\x1b", true);  // the writer stays open: nothing more is readable
    int k = ReadKey();
    std::fprintf(stderr, "key %d waiting %d\n", k, KeyWaiting());
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "key 27 waiting 0");
}

}  // namespace
