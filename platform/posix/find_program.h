// Where the tool finds the system programs it runs itself (`shutdown`,
// `loginctl`).
#pragma once

#include <cstddef>

// Fills `found` (`size` bytes) with the path of the program called `name` to
// run: the first absolute folder of `search_path` (PATH's form; may be null)
// that holds an executable regular file of that name, otherwise the first such
// in `system_folders` (null-terminated). Empty and relative entries are
// skipped: they mean the working folder, where anyone may have planted a
// program. So is a folder whose path, with "/", the name and its terminating
// zero, would not fit in `size` bytes: it is never cut short, and nothing of
// it is written to `found`. False when there is none.
bool find_program(const char* name, const char* search_path, const char* const system_folders[],
                  char* found, std::size_t size);
