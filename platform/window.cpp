#include "platform/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/graphics.h"

namespace {

constexpr const char* Title = "PegSleuth";
constexpr int PollWaitMs = 10;  // a mouse query that finds nothing waits this long at most
constexpr int KeyWaitMs = 5;    // likewise a key-waiting test
constexpr Uint32 SettleQuietMs = 300;
constexpr Uint32 SettleLimitMs = 2000;
constexpr int KeyQueueSize = 64;

// The driver's default cursor, hot spot at the tip: B black edge, W white inside.
constexpr const char* CursorShape[] = {
    "B          ", "BB         ", "BWB        ", "BWWB       ", "BWWWB      ", "BWWWWB     ",
    "BWWWWWB    ", "BWWWWWWB   ", "BWWWWWWWB  ", "BWWWWWWWWB ", "BWWWWWBBBBB", "BWWBWWB    ",
    "BWB BWWB   ", "BB  BWWB   ", "B    BWWB  ", "     BWWB  ", "      BB   ",
};

SDL_Window* Win = nullptr;
SDL_Renderer* Ren = nullptr;
SDL_Texture* Tex = nullptr;
int Scale = 1;
bool QuitSeen = false;

uint64_t ShownVersion = 0;
bool ShownAnything = false;
bool ShownCursor = false;
int ShownX = -1;
int ShownY = -1;
uint32_t Pixels[GfxWidth * GfxHeight];

int Keys[KeyQueueSize];
int KeyHead = 0;
int KeyCount = 0;

void PushKey(int code) {
  if (KeyCount == KeyQueueSize) return;  // typed far ahead of the game: dropped
  Keys[(KeyHead + KeyCount) % KeyQueueSize] = code;
  KeyCount++;
}

int PopKey() {
  int code = Keys[KeyHead];
  KeyHead = (KeyHead + 1) % KeyQueueSize;
  KeyCount--;
  return code;
}

void PushSpecial(int scan) {
  PushKey(0);
  PushKey(scan);
}

void HandleKeyDown(const SDL_Keysym& k) {
  switch (k.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      PushKey(KeyEnter);
      return;
    case SDLK_ESCAPE:
      PushKey(KeyEsc);
      return;
    case SDLK_BACKSPACE:
      PushKey(KeyBackspace);
      return;
    case SDLK_UP:
      PushSpecial(ScanUp);
      return;
    case SDLK_DOWN:
      PushSpecial(ScanDown);
      return;
    case SDLK_LEFT:
      PushSpecial(ScanLeft);
      return;
    case SDLK_RIGHT:
      PushSpecial(ScanRight);
      return;
    default:
      if (k.sym >= SDLK_F1 && k.sym <= SDLK_F10) PushSpecial(ScanF1 + (k.sym - SDLK_F1));
      return;  // printable keys arrive as text
  }
}

int ButtonIndex(Uint8 sdlButton) {
  if (sdlButton == SDL_BUTTON_LEFT) return 0;
  if (sdlButton == SDL_BUTTON_RIGHT) return 1;
  return -1;
}

// Hands one window event to the driver or the key queue; true when it was a button release.
bool Handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      QuitSeen = true;
      return false;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) QuitSeen = true;
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED) ShownAnything = false;
      return false;
    case SDL_MOUSEMOTION:
      MouseFeedMove(e.motion.x, e.motion.y);
      return false;
    case SDL_MOUSEBUTTONDOWN:
      MouseFeedPress(ButtonIndex(e.button.button), e.button.x, e.button.y);
      return false;
    case SDL_MOUSEBUTTONUP: {
      int b = ButtonIndex(e.button.button);
      MouseFeedRelease(b, e.button.x, e.button.y);
      return b >= 0;
    }
    case SDL_KEYDOWN:
      HandleKeyDown(e.key.keysym);
      return false;
    case SDL_TEXTINPUT:
      for (const char* p = e.text.text; *p; p++)
        if (*p >= ' ' && *p <= '~') PushKey(*p);
      return false;
    default:
      return false;
  }
}

// Takes the window's pending events, stopping after a button release so that each query
// of the driver sees at most one new click, however fast the player clicks.
bool Pump() {
  SDL_Event e;
  while (SDL_PollEvent(&e))
    if (Handle(e)) return true;
  return false;
}

// Waits up to `ms` for an event and takes it with any that follow.
void WaitAndPump(int ms) {
  SDL_Event e;
  if (SDL_WaitEventTimeout(&e, ms) && !Handle(e)) Pump();
}

void DrawCursor(int x, int y) {
  uint8_t r, g, b;
  for (int row = 0; row < static_cast<int>(std::size(CursorShape)); row++)
    for (int col = 0; CursorShape[row][col]; col++) {
      char c = CursorShape[row][col];
      if (c == ' ' || x + col >= GfxWidth || y + row >= GfxHeight) continue;
      GfxPaletteRgb(c == 'B' ? Black : White, r, g, b);
      Pixels[(y + row) * GfxWidth + x + col] = 0xFF000000u | r << 16 | g << 8 | b;
    }
}

class WindowInput : public InputDevice {
 public:
  bool Waiting() override {
    if (KeyCount == 0 && Win) {
      Pump();
      if (KeyCount == 0) WaitAndPump(KeyWaitMs);
      WindowPresent();
    }
    return KeyCount > 0;
  }

  int Read() override {
    while (KeyCount == 0) {
      if (QuitSeen || !Win) return -1;
      WaitAndPump(50);
      WindowPresent();
    }
    return PopKey();
  }

  void PollMouse() override {
    if (!Win) {
      SDL_Delay(PollWaitMs);
      return;
    }
    if (!Pump()) WaitAndPump(PollWaitMs);
    WindowPresent();
  }

  bool Closed() override { return QuitSeen; }

  void Settle() override {
    if (!Win) return;
    const Uint32 start = SDL_GetTicks();
    Uint32 lastAction = start;
    for (;;) {
      const Uint32 now = SDL_GetTicks();
      if (QuitSeen || now - start >= SettleLimitMs) break;
      const bool down = SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK;
      if (!down && now - lastAction >= SettleQuietMs) break;
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, PollWaitMs)) {
        if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) lastAction = now;
        Handle(e);
      }
      WindowPresent();
    }
    for (int button = 0; button < 2; button++) MouseButtonReleases(button);
  }
};

WindowInput TheWindowInput;

}  // namespace

// SDL opens a session-bus connection when video starts and keeps it to the end of the
// process on purpose; the leak checker of the sanitizer build is told so.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

bool WindowOpen() {
  if (Win) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    SDL_Quit();
    return false;
  }
  // With no display to open a window on, the library falls back to its off-screen or dummy
  // driver: the game would run unseen. That is no display.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    return false;
  }
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_Rect usable{0, 0, GfxWidth, GfxHeight};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, GfxWidth, GfxHeight};
  // The largest integer scale the usable screen holds, less what a window manager's frame
  // really takes (nothing where none draws one).
  Scale = std::max(1, std::min(usable.w / GfxWidth, usable.h / GfxHeight));
  Win = SDL_CreateWindow(Title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, GfxWidth * Scale,
                         GfxHeight * Scale, SDL_WINDOW_SHOWN);
  int top = 0, left = 0, bottom = 0, right = 0;
  if (Win && SDL_GetWindowBordersSize(Win, &top, &left, &bottom, &right) == 0) {
    int fits = Scale;
    while (fits > 1 && (GfxWidth * fits + left + right > usable.w ||
                        GfxHeight * fits + top + bottom > usable.h))
      fits--;
    if (fits != Scale) {
      Scale = fits;
      SDL_SetWindowSize(Win, GfxWidth * Scale, GfxHeight * Scale);
      SDL_SetWindowPosition(Win, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
  }
  if (Win) Ren = SDL_CreateRenderer(Win, -1, 0);
  if (Win && !Ren) Ren = SDL_CreateRenderer(Win, -1, SDL_RENDERER_SOFTWARE);
  // The picture keeps 640x480 logical pixels at a whole scale whatever size the window is
  // given from outside, and mouse positions arrive in those pixels.
  if (Ren) {
    SDL_RenderSetLogicalSize(Ren, GfxWidth, GfxHeight);
    SDL_RenderSetIntegerScale(Ren, SDL_TRUE);
  }
  if (Ren)
    Tex = SDL_CreateTexture(Ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, GfxWidth,
                            GfxHeight);
  if (!Tex) {
    WindowShut();
    return false;
  }
  SDL_ShowCursor(SDL_DISABLE);  // the driver draws its own
  SDL_StartTextInput();
  ShownAnything = false;
  WindowPresent();
  return true;
}

void WindowShut() {
  if (Tex) SDL_DestroyTexture(Tex);
  if (Ren) SDL_DestroyRenderer(Ren);
  if (Win) {
    SDL_DestroyWindow(Win);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
  }
  Tex = nullptr;
  Ren = nullptr;
  Win = nullptr;
}

bool WindowIsOpen() {
  return Win != nullptr;
}

void WindowPresent() {
  if (!Tex) return;
  int x, y;
  MousePosition(x, y);
  const bool cursor = MouseCursorShown();
  if (ShownAnything && ShownVersion == GfxFrameVersion() && cursor == ShownCursor &&
      (!cursor || (x == ShownX && y == ShownY)))
    return;
  const uint8_t* frame = GfxFramebuffer();
  uint32_t palette[16];
  for (int i = 0; i < 16; i++) {
    uint8_t r, g, b;
    GfxPaletteRgb(i, r, g, b);
    palette[i] = 0xFF000000u | r << 16 | g << 8 | b;
  }
  for (int i = 0; i < GfxWidth * GfxHeight; i++) Pixels[i] = palette[frame[i]];
  if (cursor) DrawCursor(x, y);
  SDL_UpdateTexture(Tex, nullptr, Pixels, GfxWidth * 4);
  SDL_RenderClear(Ren);
  SDL_RenderCopy(Ren, Tex, nullptr, nullptr);
  SDL_RenderPresent(Ren);
  ShownAnything = true;
  ShownVersion = GfxFrameVersion();
  ShownCursor = cursor;
  ShownX = x;
  ShownY = y;
}

void WindowRefresh() {
  if (!Win) return;
  SDL_Event e;
  while (SDL_PollEvent(&e))
    if (e.type == SDL_QUIT || e.type == SDL_WINDOWEVENT) Handle(e);
  WindowPresent();
}

bool WindowCloseRequested() {
  return QuitSeen;
}

InputDevice* WindowInputDevice() {
  return &TheWindowInput;
}
