// The console dialogue shared by the five calculators: prompts without a line end, answers read
// as whitespace-separated decimal numbers from standard input, and the closing key wait, which
// reads one key straight from the controlling terminal.
#pragma once

#include <cstdio>
#include <string_view>

namespace console {

// Writes text to standard output without a line end and flushes it, so that the prompt stands
// before the answer even when standard output is a pipe.
void Prompt(std::string_view text);

// Reads one whitespace-separated answer from standard input. When input ends or the next word is
// not a number of the asked kind, a message naming what was expected goes to standard error and
// the program ends with exit status 2 (it never loops on input it cannot use).
int ReadInt(std::string_view what);
double ReadDouble(std::string_view what);
// A single-precision answer, rounded once from its decimal text (as strtof does), not through a
// double. Out-of-range magnitudes become infinity or zero, as strtof gives them.
float ReadFloat(std::string_view what);

// Non-exiting forms for callers (and tests) that handle the failure themselves: return false
// and leave the value alone on end of input or a word that is not a number.
bool TryReadInt(std::FILE* in, int& value);
bool TryReadDouble(std::FILE* in, double& value);
bool TryReadFloat(std::FILE* in, float& value);

// Waits for one key press on the controlling terminal (/dev/tty), without echo and without Enter,
// and restores the terminal settings afterwards. Returns at once when the process has no
// controlling terminal (a pipe, CI, setsid). Standard input is not touched.
void WaitForKey();

// The same on an already open terminal descriptor; returns false at once when fd is not a
// terminal. Exposed for tests that drive a pseudo-terminal.
bool WaitForKeyOn(int fd);

} // namespace console
