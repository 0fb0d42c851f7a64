// The state of the user's terminal: raw key input while a program reads keys, and the
// guarantee that the terminal is given back as it was, also after Ctrl-C, Ctrl-Z or a
// fatal error. Also the signals that end a program in order (SIGINT, SIGTERM, SIGHUP):
// their handler only takes note, and the program ends at the next safe point.
#pragma once

// Standard input to raw keys without echo (Ctrl-C still interrupts). Ctrl-Z gives the
// terminal back while the program is stopped and takes it again on `fg`.
void TerminalRawInput();
// What to write to `fd` when the terminal is given back (attributes reset, cursor shown
// and placed below the screen). Kept until replaced; safe to replace at any time.
void TerminalSetOutputRestore(int fd, const char* text);
// Gives the terminal back; safe to call more than once.
void TerminalRestore();

// SIGTSTP/SIGCONT and SIGWINCH noted for the console's terminal face.
void TerminalWatchScreen();
// True once after the program came back from a stop or the terminal changed size.
bool TerminalTakeRedraw();

// SIGINT, SIGTERM and SIGHUP end the program at the next CheckEndSignal (a second one
// ends it at once, giving the terminal back).
void InstallEndSignals();
// Called where the program may end: a key wait, a console flush, a disk transfer.
void CheckEndSignal();
