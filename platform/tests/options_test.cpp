// Machine options: good and bad values, where the program's own arguments begin, how
// they are joined and split into parameters, and the refusals before a program starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace {

using Args = std::vector<std::string>;

TEST(MachineOptions, Defaults) {
  MachineOptions m;
  // A value that is not the default shows that parsing starts by resetting the options, even with
  // no arguments.
  m.XmsKB = 1;
  ASSERT_EQ(ParseMachineOptions({}, m), "");
  EXPECT_TRUE(m.Disks.empty());
  EXPECT_TRUE(m.XmsPresent);
  EXPECT_EQ(m.XmsKB, 65535u);
  EXPECT_EQ(m.Floppies, 0);
  EXPECT_EQ(m.ConvMem, 589824u);
  EXPECT_TRUE(m.FdcPresent);
  EXPECT_EQ(m.FdcVersion, 0x90);
  EXPECT_EQ(m.Video, VideoAdapter::Vga);
  EXPECT_FALSE(m.ClockFrozen);
  EXPECT_EQ(m.CommandLine, "");
}

TEST(MachineOptions, GoodValues) {
  MachineOptions m;
  ASSERT_EQ(
      ParseMachineOptions({"--xms",      "0",          "--floppies", "4",       "--conv-mem",
                           "4294967295", "--fdc",      "Ff",         "--video", "ega",
                           "--no-mouse", "--headless", "--events",   "ev.txt",  "--screenshot",
                           "s.png",      "--screen",   "screen.txt", "--clock", "23:59:59.99"},
                          m),
      "");
  EXPECT_EQ(m.XmsKB, 0u);
  EXPECT_EQ(m.Floppies, 4);
  EXPECT_EQ(m.ConvMem, 4294967295u);
  // The version is hexadecimal without a prefix, in either case: Ff is 255.
  EXPECT_EQ(m.FdcVersion, 0xFF);
  EXPECT_EQ(m.Video, VideoAdapter::Ega);
  EXPECT_TRUE(m.NoMouse);
  EXPECT_TRUE(m.Headless);
  EXPECT_EQ(m.EventsFile, "ev.txt");
  EXPECT_EQ(m.ScreenshotFile, "s.png");
  EXPECT_EQ(m.ScreenFile, "screen.txt");
  EXPECT_TRUE(m.ClockFrozen);
  // Hundredths of a second since midnight: 86399 whole seconds * 100 + 99 = 8639999.
  EXPECT_EQ(m.ClockCentis, 8639999u);

  // Parses into the same m again, so the present flags must follow the new arguments and not the
  // previous call.
  ASSERT_EQ(ParseMachineOptions({"--no-xms", "--fdc", "none", "--video", "none", "--fdc", "0"}, m),
            "");
  EXPECT_FALSE(m.XmsPresent);
  EXPECT_TRUE(m.FdcPresent);  // the later --fdc wins
  EXPECT_EQ(m.FdcVersion, 0);
  EXPECT_EQ(m.Video, VideoAdapter::None);
  ASSERT_EQ(ParseMachineOptions({"--fdc", "none"}, m), "");
  EXPECT_FALSE(m.FdcPresent);
}

// The path is the text before the first comma. The failing ranges accumulate when repeated, and
// the two disks keep their settings apart.
TEST(MachineOptions, DiskSubOptions) {
  MachineOptions m;
  ASSERT_EQ(ParseMachineOptions({"--disk",
                                 "a.img,heads=255,sectors=63,cylinders=1024,noedd,readonly,"
                                 "failread=5,failread=10-20,failwrite=0-4294967295",
                                 "--disk", "b.img,format=vhdx,volume,timeout=3600"},
                                m),
            "");
  ASSERT_EQ(m.Disks.size(), 2u);
  // The references d and e point into m.Disks; another parse into m would leave them dangling.
  const DiskOption& d = m.Disks[0];
  EXPECT_EQ(d.Path, "a.img");
  EXPECT_EQ(d.Heads, 255);
  EXPECT_EQ(d.Sectors, 63);
  EXPECT_EQ(d.Cylinders, 1024);
  EXPECT_TRUE(d.NoEdd);
  EXPECT_TRUE(d.ReadOnly);
  ASSERT_EQ(d.FailRead.size(), 2u);
  // A single number is a range of one sector, 5 to 5.
  EXPECT_EQ(d.FailRead[0].First, 5u);
  EXPECT_EQ(d.FailRead[0].Last, 5u);
  EXPECT_EQ(d.FailRead[1].First, 10u);
  EXPECT_EQ(d.FailRead[1].Last, 20u);
  ASSERT_EQ(d.FailWrite.size(), 1u);
  EXPECT_EQ(d.FailWrite[0].Last, 4294967295u);
  const DiskOption& e = m.Disks[1];
  EXPECT_EQ(e.Path, "b.img");
  // Zero stands for a value not given. It cannot be confused with a given one, since heads=0 and
  // timeout=0 are refused.
  EXPECT_EQ(e.Heads, 0);
  EXPECT_FALSE(e.NoEdd);
  EXPECT_FALSE(e.ReadOnly);
  EXPECT_EQ(e.Format, "vhdx");
  EXPECT_TRUE(e.Volume);
  EXPECT_EQ(e.Timeout, 3600);
  EXPECT_EQ(d.Timeout, 0);
  EXPECT_EQ(d.Format, "");
  EXPECT_FALSE(d.Volume);
}

// Every refusal names the option (or sub-option) and what is wrong with it.
TEST(MachineOptions, BadValuesAreNamed) {
  // Names is text that has to occur somewhere in the error message, not the whole message.
  struct Case {
    Args In;
    const char* Names;
  };
  // Many cases lie one step past a limit accepted elsewhere: heads 256 after 255, --conv-mem
  // 4294967296 after 4294967295, and --fdc 100, which is hexadecimal and no longer fits a byte. A
  // trailing comma, as in "a,", leaves an empty sub-option, which is refused as unknown.
  const Case cases[] = {
      {{"--xms", "65536"}, "--xms"},
      {{"--xms", "-1"}, "--xms"},
      {{"--xms", "1k"}, "--xms"},
      {{"--xms"}, "--xms: a value is missing"},
      {{"--floppies", "5"}, "--floppies"},
      {{"--conv-mem", "4294967296"}, "--conv-mem"},
      {{"--conv-mem", ""}, "--conv-mem"},
      {{"--fdc", "100"}, "--fdc"},
      {{"--fdc", "0x90"}, "--fdc"},
      {{"--fdc", "g"}, "--fdc"},
      {{"--fdc", "+9"}, "--fdc"},
      {{"--fdc", ""}, "--fdc"},
      {{"--fdc", "None"}, "--fdc"},
      {{"--video", "cga"}, "--video"},
      {{"--clock", "24:00:00.00"}, "--clock"},
      {{"--clock", "12:60:00.00"}, "--clock"},
      {{"--clock", "12:00:60.00"}, "--clock"},
      {{"--clock", "1:00:00.00"}, "--clock"},
      {{"--clock", "12:00:00.0x"}, "--clock"},
      {{"--clock", "12:00:00.-1"}, "--clock"},
      {{"--clock", "12-00-00.00"}, "--clock"},
      {{"--screen", ""}, "--screen"},
      {{"--events"}, "--events"},
      {{"--disk", ""}, "--disk"},
      {{"--disk", ",heads=4"}, "--disk"},
      {{"--disk", "a,heads=0"}, "heads"},
      {{"--disk", "a,heads=256"}, "heads"},
      {{"--disk", "a,heads="}, "heads"},
      {{"--disk", "a,sectors=0"}, "sectors"},
      {{"--disk", "a,sectors=64"}, "sectors"},
      {{"--disk", "a,cylinders=1025"}, "cylinders"},
      {{"--disk", "a,failread=5-3"}, "failread"},
      {{"--disk", "a,failread=x"}, "failread"},
      {{"--disk", "a,failread=-3"}, "failread"},
      {{"--disk", "a,failwrite=4294967296"}, "failwrite"},
      {{"--disk", "a,noedd=1"}, "noedd=1"},
      {{"--disk", "a,"}, "--disk: unknown sub-option"},
      {{"--disk", "a,bogus"}, "bogus"},
      {{"--disk", "a,format=vhd"}, "format"},
      {{"--disk", "a,format=QCOW2"}, "format"},
      {{"--disk", "a,format"}, "format"},
      {{"--disk", "a,volume=1"}, "volume=1"},
      {{"--disk", "a,timeout=0"}, "timeout"},
      {{"--disk", "a,timeout=3601"}, "timeout"},
      {{"--bogus"}, "--bogus"},
      {{"--Disk", "a"}, "--Disk"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Brackets make an empty argument visible in the failure trace, as in [--xms][].
    for (const auto& a : c.In) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    MachineOptions m;
    std::string err = ParseMachineOptions(c.In, m);
    EXPECT_NE(err, "");
    EXPECT_NE(err.find(c.Names), std::string::npos) << err;
  }
}

TEST(MachineOptions, AtMostEightDisks) {
  Args args;
  // The braces build a string of two characters, so the paths are d0 to d7. They need not exist,
  // as a missing file is refused by StartMachine and not by the parser.
  for (char i = '0'; i < '8'; i++) args.insert(args.end(), {"--disk", std::string{'d', i}});
  MachineOptions m;
  ASSERT_EQ(ParseMachineOptions(args, m), "");
  EXPECT_EQ(m.Disks.size(), 8u);
  args.insert(args.end(), {"--disk", "d8"});
  std::string err = ParseMachineOptions(args, m);
  EXPECT_NE(err.find("--disk"), std::string::npos);
  EXPECT_NE(err.find("8"), std::string::npos);
}

// Machine options end at the first argument that does not start with two dashes, or at a bare --,
// which is itself dropped. From there on arguments are the program's, even if they look like
// options.
TEST(MachineOptions, ProgramArguments) {
  struct Case {
    Args In;
    const char* CommandLine;
    size_t Disks;
  };
  // Arguments are joined by one space and keep their own blanks: "a", "b  c" and "" give "a b  c "
  // with a space at the end. After the first -- a second one is ordinary text.
  const Case cases[] = {
      {{"--disk", "hd.img", "c:"}, "c:", 1},
      {{"--disk", "a.img", "--disk", "b.img", "x"}, "x", 2},
      {{"--", "--disk", "x"}, "--disk x", 0},
      {{"--fdc", "80", "--", "--", "a"}, "-- a", 0},
      {{"c", "--disk", "x"}, "c --disk x", 0},  // options come first
      {{"-x", "y"}, "-x y", 0},
      {{"-"}, "-", 0},
      {{"a", "b  c", ""}, "a b  c ", 0},
      {{"--"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CommandLine);
    MachineOptions m;
    ASSERT_EQ(ParseMachineOptions(c.In, m), "");
    EXPECT_EQ(m.CommandLine, c.CommandLine);
    EXPECT_EQ(m.Disks.size(), c.Disks);
  }
  MachineOptions m;
  using Request = MachineOptions::Request;
  // Parsing stops at --help, so the unknown option after it is not refused.
  EXPECT_EQ(ParseMachineOptions({"--help", "--bogus"}, m), "");
  EXPECT_EQ(m.Asked, Request::Help);
  EXPECT_EQ(ParseMachineOptions({"--version"}, m), "");
  EXPECT_EQ(m.Asked, Request::Version);
  EXPECT_EQ(ParseMachineOptions({"x", "--help"}, m), "");
  // Asked was Version from the call before; it is back to Run because each parse resets it, and
  // this --help comes after a program argument.
  EXPECT_EQ(m.Asked, Request::Run);
  EXPECT_EQ(m.CommandLine, "x --help");
}

// `--option=value` is the same as `--option value`; a flag takes no value.
TEST(MachineOptions, ValueInTheSameArgument) {
  MachineOptions m;
  // The first = alone ends the option's name, so --disk=a.img,heads=16 passes on "a.img,heads=16"
  // with its own = intact.
  ASSERT_EQ(
      ParseMachineOptions({"--xms=12", "--disk=a.img,heads=16", "--clock=01:02:03.04", "c:"}, m),
      "");
  EXPECT_EQ(m.XmsKB, 12u);
  ASSERT_EQ(m.Disks.size(), 1u);
  EXPECT_EQ(m.Disks[0].Path, "a.img");
  EXPECT_EQ(m.Disks[0].Heads, 16);
  EXPECT_TRUE(m.ClockFrozen);
  EXPECT_EQ(m.CommandLine, "c:");
  EXPECT_EQ(ParseMachineOptions({"--no-xms=1"}, m), "--no-xms: takes no value");
  EXPECT_EQ(ParseMachineOptions({"--help=x"}, m), "--help: takes no value");
  // An = with nothing after it is an empty value, not a missing one, so the option's own check
  // writes the message.
  EXPECT_EQ(ParseMachineOptions({"--disk="}, m), "--disk: no file name given");
  EXPECT_EQ(ParseMachineOptions({"--xms="}, m), "--xms: KB must be 0 to 65535, not ''");
  EXPECT_EQ(ParseMachineOptions({"--bogus=1"}, m),
            "--bogus: unknown machine option (--help lists them)");
}

// Parameters are runs of characters above the space.
TEST(MachineOptions, Parameters) {
  // Parses into the global Machine(), whose command line ParamCount and ParamStr read. The joined
  // text splits at spaces and at the tab, so the blanks inside and around the arguments, and the
  // empty argument, add no parameters.
  ASSERT_EQ(ParseMachineOptions({"--", " c:", "two\tthree ", "", "4"}, Machine()), "");
  EXPECT_EQ(ParamCount(), 4);
  EXPECT_EQ(ParamStr(1), "c:");
  EXPECT_EQ(ParamStr(2), "two");
  EXPECT_EQ(ParamStr(3), "three");
  EXPECT_EQ(ParamStr(4), "4");
  // An index past the last parameter, like index 0, gives an empty string.
  EXPECT_EQ(ParamStr(5), "");
  EXPECT_EQ(ParamStr(0), "");
  ASSERT_EQ(ParseMachineOptions({}, Machine()), "");
  EXPECT_EQ(ParamCount(), 0);
  EXPECT_EQ(ParamStr(1), "");
}

TEST(MachineOptions, FreeMemoryIsTheConvMemOption) {
  // The value has to go into Machine(), because FreeMemory takes no options of its own.
  ASSERT_EQ(ParseMachineOptions({"--conv-mem", "123456"}, Machine()), "");
  EXPECT_EQ(FreeMemory(), 123456u);
}

// What StartMachine does with the options before the program runs.
using StartMachineDeathTest = ::testing::Test;

// Calls StartMachine as main would and ends the process with 42 if it returns. That code differs
// from the 2 of a refusal and the 0 of --help, so a test can tell a start from both. It does not
// return and has to run inside EXPECT_EXIT.
void Start(Args args) {
  // The name goes in before the pointers are taken; a later insert could move the strings and
  // leave argv dangling.
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // The closing null follows the convention for argv and is not part of the count passed on.
  argv.push_back(nullptr);
  StartMachine(static_cast<int>(args.size()), argv.data(), {"prog", ConsoleKind::Lines, true});
  std::exit(42);  // started
}

// A refusal ends with exit code 2 and a message on standard error, which EXPECT_EXIT matches as a
// pattern. An empty pattern checks the exit code alone.
TEST(StartMachineDeathTest, Refusals) {
  EXPECT_EXIT(Start({"--disk", "/nonexistent/missing.img"}), ::testing::ExitedWithCode(2),
              "prog: --disk: cannot open '/nonexistent/missing.img'");
  EXPECT_EXIT(Start({"--xms", "x"}), ::testing::ExitedWithCode(2), "prog: --xms");
  // This path and the next one exist but are no usable disk images, so being able to find a path
  // is not enough.
  EXPECT_EXIT(Start({"--disk", "/dev/null"}), ::testing::ExitedWithCode(2), "/dev/null");
  EXPECT_EXIT(Start({"--disk", "/tmp"}), ::testing::ExitedWithCode(2), "'/tmp'");
  EXPECT_EXIT(Start({"--events", "/nonexistent/ev"}), ::testing::ExitedWithCode(2),
              "--events: cannot open '/nonexistent/ev'");
  EXPECT_EXIT(Start({"--help"}), ::testing::ExitedWithCode(0), "");
  // Valid options followed by a program argument reach the exit after StartMachine.
  EXPECT_EXIT(Start({"--fdc", "81", "arg"}), ::testing::ExitedWithCode(42), "");
}

TEST(StartMachineDeathTest, SameFileTwice) {
  // mkstemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char path[] = "/tmp/options_test.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Gives the empty file 100 whole sectors of zeros, 51200 bytes.
  ASSERT_EQ(ftruncate(fd, 512 * 100), 0);
  close(fd);
  // The message names the first attachment, disk 80h, as the one in conflict.
  EXPECT_EXIT(Start({"--disk", path, "--disk", path}), ::testing::ExitedWithCode(2),
              "already attached as disk 80h");
  // The same file attached once starts, so the refusal above comes from the repetition and not
  // from the file.
  EXPECT_EXIT(Start({"--disk", path}), ::testing::ExitedWithCode(42), "");
  unlink(path);
}

}  // namespace
