// Running a program and waiting for it, as the command interpreter and the
// power-off do.
#pragma once

// How a program that was to be run ended.
struct ProgramResult {
    int start_error; // 0 when it started; otherwise the error that kept it from starting
    bool succeeded;  // it started and exited with status 0
};

// Starts the program at `path` with `argv` (null-terminated), the tool's
// environment, standard streams and working folder, and waits for it to end.
// The child gets the default SIGPIPE handling back, which the tool itself
// ignores.
ProgramResult spawn_and_wait(const char* path, const char* const argv[]);
