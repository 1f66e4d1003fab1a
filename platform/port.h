// What each platform supplies (platform/posix/ or platform/windows/, chosen by
// the build) for the shared output code. Only the files that define or call
// these include this header: each platform's console.cpp and
// platform/output.cpp (and the unit tests' stand-in); the tool itself calls
// what platform/platform.h shows.
//
// Besides the functions below, each platform defines init_console,
// read_local_clock, pause_seconds and open_file_for_reading as declared in
// platform/platform.h. Everything else there is shared code built on these
// primitives, so that every platform writes the same bytes.
#pragma once

#include "platform/platform.h"

#include <cstddef>

// True when standard output is a terminal or console.
bool stdout_is_terminal();

// Writes bytes that are already translated to standard output, all of them
// unless the device fails.
void write_stdout(const char* bytes, std::size_t count);

// Carries a command line out through the command interpreter and waits for
// it; the result is ignored. Pending output is flushed first by run_command,
// its only caller.
void run_interpreter(const char* command_line);
