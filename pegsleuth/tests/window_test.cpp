// One game in a real window under a virtual X server, played by clicking with xdotool.
#include <poll.h>

#include "pegsleuth/board.h"
#include "platform/png.h"
#include "support.h"

namespace {

bool OnPath(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a tool on the display `env` names, with a bound on its time; returns its output.
std::string Shell(const std::string& env, const std::string& command, int* status = nullptr) {
  auto r =
      pegtest::Run({"/bin/sh", "-c", "timeout 20 " + command}, "", std::chrono::seconds(30), {env});
  if (status) *status = r.Status;
  return r.Out;
}

struct Child {
  pid_t Pid = -1;
  ~Child() { Stop(); }
  void Stop() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    Pid = -1;
  }
};

pid_t Spawn(const std::vector<std::string>& argv, const std::string& out,
            const std::vector<std::string>& env) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for `pid` to end within `limit`; its exit status, or -1.
int Wait(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WindowTest, PlaysAGuessWithTheMouseInARealWindow) {
  if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  pegtest::TempDir dir;
  // Xvfb picks a free display number itself and tells it through a pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Child xvfb;
  xvfb.Pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                    "-nolisten", "tcp"},
                   dir.File("xvfb.log"), {});
  close(fds[1]);
  std::string number;
  for (pollfd p{fds[0], POLLIN, 0}; poll(&p, 1, 10000) > 0;) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  ASSERT_FALSE(number.empty()) << pegtest::ReadAll(dir.File("xvfb.log"));
  const std::string name = ":" + number;
  const std::string env = "DISPLAY=" + name;
  bool up = false;
  for (int i = 0; i < 100 && !up; i++) {
    int status = -1;
    Shell(env, "xdotool getmouselocation", &status);
    up = status == 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(up) << pegtest::ReadAll(dir.File("xvfb.log"));

  Child game;
  const std::string shot = dir.File("window.png");
  game.Pid = Spawn({PEGSLEUTH_BIN, "--clock", pegtest::TestClock, "--screenshot", shot},
                   dir.File("game.out"),
                   // The display libraries keep a few allocations of their own past exit;
                   // the sanitizer build checks our code for leaks in the headless runs.
                   {env, "SDL_VIDEODRIVER=x11", "LSAN_OPTIONS=detect_leaks=0"});
  int status = -1;
  std::string id = Shell(env, "xdotool search --sync --onlyvisible --name PegSleuth", &status);
  ASSERT_EQ(status, 0) << pegtest::ReadAll(dir.File("game.out"));
  id = id.substr(0, id.find('\n'));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first frame

  // Black, blue, green, red from the palette, then ACCEPT.
  const int clicks[][2] = {{46, 58}, {148, 58}, {250, 58}, {46, 136}, {140, 215}};
  for (const auto& xy : clicks) {
    Shell(env, "xdotool mousemove --window " + id + " " + std::to_string(xy[0]) + " " +
                   std::to_string(xy[1]) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // A request to close the window (as the window system's close button, or Ctrl-C, makes):
  // the game leaves through its exit sequence at its next wait.
  kill(game.Pid, SIGTERM);
  ASSERT_EQ(Wait(game.Pid, std::chrono::seconds(20)), 0) << pegtest::ReadAll(dir.File("game.out"));
  game.Pid = -1;
  EXPECT_EQ(pegtest::ReadAll(dir.File("game.out")), pegtest::Tally(0, 0));

  std::string rgb;
  int w = 0, h = 0;
  ASSERT_EQ(ReadPngRgb(shot, rgb, w, h), "");
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  auto index = [&](int x, int y) {
    const size_t at = (static_cast<size_t>(y) * GfxWidth + x) * 3;
    for (int i = 0; i < 16; i++) {
      uint8_t r, g, b;
      GfxPaletteRgb(i, r, g, b);
      if (uint8_t(rgb[at]) == r && uint8_t(rgb[at + 1]) == g && uint8_t(rgb[at + 2]) == b) return i;
    }
    return -1;
  };
  const int expected[4] = {Black, Blue, Green, Red};
  for (int p = 0; p < 4; p++) EXPECT_EQ(index(PegX(p), RowY(1)), expected[p]) << "peg " << p;
  EXPECT_EQ(index(PegX(0), RowY(2)), Brown) << "row 2 still empty";
  bool message = false;  // the analysis of the accepted guess
  for (int x = 0; x < 320 && !message; x++)
    for (int y = 400; y <= 407; y++) message = message || index(x, y) == White;
  EXPECT_TRUE(message);
}

}  // namespace
