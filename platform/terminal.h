// The state of the user's terminal: raw key input while a program reads keys, and the
// guarantee that the terminal is given back as it was, also after Ctrl-C or a fatal error.
#pragma once

// Standard input to raw keys without echo (Ctrl-C still interrupts).
void TerminalRawInput();
// What to write to standard output when the terminal is given back (attributes reset,
// cursor shown and placed below the screen). Kept until replaced.
void TerminalSetOutputRestore(const char* text);
// Gives the terminal back; safe to call more than once.
void TerminalRestore();
