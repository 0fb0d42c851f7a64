// Shared by the game's tests: a headless VGA screen, scripted input, and runs of the program.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pegsleuth/logic.h"
#include "platform/events.h"
#include "platform/graphics.h"
#include "platform/machine.h"

namespace pegtest {

constexpr const char* TestClock = "09:41:07.25";
constexpr uint32_t TestClockCentis = ((9 * 60 + 41) * 60 + 7) * 100 + 25;

// An in-process test must never reach the program's end (the exit sequence): that would
// end the test binary with status 0, reading as a pass.
inline void FailOnProgramEnd() {
  std::fprintf(stderr, "test reached the end of the program\n");
  _exit(3);
}

// A headless VGA machine with a mouse, the clock frozen, graphics mode entered.
inline void StartHeadless() {
  static bool guarded = false;
  if (!guarded) AtProgramEnd(FailOnProgramEnd);
  guarded = true;
  Machine() = MachineOptions{};
  Machine().Headless = true;
  Machine().ClockFrozen = true;
  Machine().ClockCentis = TestClockCentis;
  GfxRegisterBuiltInDriver();
  GfxAdapter adapter;
  ASSERT_EQ(GfxInitAutoDetect(adapter, ""), GfxOk);
  GfxSetMode(VgaHiMode);
  ASSERT_EQ(MouseReset(), 0xFFFF);
}

// Installs `text` as the scripted input; returns the device to look at its position.
inline ScriptInput& UseScript(const std::string& text) {
  static std::unique_ptr<ScriptInput> input;
  std::vector<ScriptEvent> events;
  std::string err = ParseEventScript(text, events);
  EXPECT_EQ(err, "");
  SetInputDevice(nullptr);
  input = std::make_unique<ScriptInput>(std::move(events));
  SetInputDevice(input.get());
  return *input;
}

inline size_t ParseCount(const std::string& text) {
  std::vector<ScriptEvent> events;
  ParseEventScript(text, events);
  return events.size();
}

inline std::string CodeKeys(const Code& c) {
  std::string s;
  for (uint8_t peg : c.Peg) s += "key " + std::to_string(peg) + "\n";
  return s + "key ENTER\n";
}

// The secret every game of a run with the test clock draws: each game reseeds from the
// frozen clock.
inline Code SecretForTestClock() {
  MachineOptions saved = Machine();
  Machine().ClockFrozen = true;
  Machine().ClockCentis = TestClockCentis;
  NewGameSetup();
  Machine() = saved;
  return SecretCode;
}

// A code that is not the secret.
inline Code WrongCode(const Code& secret) {
  Code c = secret;
  c.Peg[0] = static_cast<uint8_t>(secret.Peg[0] % 6 + 1);
  return c;
}

inline std::string WinGame(const Code& secret) {
  return CodeKeys(secret);
}
inline std::string LoseGame(const Code& secret) {
  std::string s;
  for (int i = 0; i < 10; i++) s += CodeKeys(WrongCode(secret));
  return s;
}

struct TempDir {
  std::filesystem::path Path;
  TempDir() {
    char tmpl[] = "/tmp/pegsleuth-test-XXXXXX";
    Path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(Path); }
  std::string File(const std::string& name) const { return (Path / name).string(); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name)) << text;
    return File(name);
  }
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RunResult {
  int Status = -1;  // exit status, or -1 when killed (timeout or signal)
  std::string Out;
  std::string Err;
};

// Runs `argv` with standard input from `stdinText`, killing it after `timeout`.
inline RunResult Run(const std::vector<std::string>& argv, const std::string& stdinText = "",
                     std::chrono::seconds timeout = std::chrono::seconds(30),
                     const std::vector<std::string>& env = {}) {
  TempDir dir;
  const std::string in = dir.Write("stdin", stdinText);
  const std::string out = dir.File("stdout");
  const std::string err = dir.File("stderr");
  pid_t pid = fork();
  if (pid == 0) {
    int fdIn = open(in.c_str(), O_RDONLY);
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  RunResult r;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "timed out: " << argv[0];
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) r.Status = WEXITSTATUS(status);
  r.Out = ReadAll(out);
  r.Err = ReadAll(err);
  return r;
}

// Runs the game headless on `script` with the test clock, after `options`.
inline RunResult RunGame(const std::string& script, std::vector<std::string> options = {},
                         const std::string& program = "") {
  TempDir dir;
  std::vector<std::string> argv = {PEGSLEUTH_BIN, "--headless", "--clock",
                                   TestClock,     "--events",   dir.Write("script", script)};
  argv.insert(argv.end(), options.begin(), options.end());
  if (!program.empty()) argv.push_back(program);
  return Run(argv);
}

inline std::string Tally(int won, int played) {
  return "\nYou won " + std::to_string(won) + " out of " + std::to_string(played) +
         " game(s).\nThank you for playing PegSleuth.\n";
}

}  // namespace pegtest
