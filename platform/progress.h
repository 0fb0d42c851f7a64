// What a program is doing, for the user: the step it is in and, during a long step, how
// far it is. The console shows it on the status line below the copiers' screen (or in the
// terminal's title), never in the transcript or the `--screen` dump; a signal that ends
// the program names the step, and the destination when something was written.
#pragma once

#include <cstdint>
#include <string>

// The step the program is in now (a name such as "Xfer_Clusters").
void StepBegin(const char* name);
// The drive a copier writes to, once chosen (such as "D:").
void DestinationChosen(const std::string& drive);

// A long step: `total` units of `unit` ("clusters"; "MiB" counts bytes and shows MiB).
void ProgressBegin(int64_t total, const char* unit);
// `done` units so far, `bytes` moved so far (for the rate).
void ProgressAt(int64_t done, int64_t bytes);
void ProgressEnd();

// The status line now: the progress of the step, or the disks and their files.
std::string StatusText();
// The line for standard error when `sig` ends the program.
std::string EndSignalMessage(int sig, const char* program);
