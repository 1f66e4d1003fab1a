// What the tool calls of the system: output, command lines, the clock, the
// pause and files. app/ and util/ include this header and nothing else of
// platform/; what each platform must supply on top of it is in
// platform/port.h.
#pragma once

#include <cstdio>
#include <ctime>

// The command lines the tool hands to the command interpreter. Where there is
// no interpreter that knows them, the platform carries them out itself.
inline constexpr char clear_screen_command[] = "cls";
inline constexpr char set_colours_command[] = "COLOR B";
inline constexpr char power_off_command[] = "shutdown -s -t 1";

// Prepares standard output; called once, before anything is written.
void init_console();

// printf-style output to standard output. Each LF goes out as CR LF. Written
// at once when standard output is a terminal, otherwise in 512-byte blocks.
void print(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Writes out everything print has buffered.
void flush_output();

// Flushes pending output, then carries the command line out through the
// command interpreter and waits for it; the result is ignored.
void run_command(const char* command_line);

// The current local wall-clock time, broken down. False when the clock cannot
// be read or converted; `reading` is then unspecified.
bool read_local_clock(std::tm& reading);

// Sleeps for whole seconds, resuming after interruptions by signals.
void pause_seconds(unsigned seconds);

// Opens a file for reading, in binary. Null when the path cannot be opened or
// does not name a regular file (a directory counts as "cannot be opened").
std::FILE* open_file_for_reading(const char* path);

// Opens a file for writing, in binary: created or emptied, or with `append`
// created if missing and written at its end. Null when it cannot be opened.
// Shared by every platform (platform/files.cpp) and built with the writers,
// its only callers, into timer_spare: the tool has no use for it.
std::FILE* open_file_for_writing(const char* path, bool append);
