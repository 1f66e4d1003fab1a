// Text-mode translation of files, the same on every platform, for the
// whole-file text helpers in util/textfile.cpp and util/textfile_write.cpp
// (their only users). Plain C stdio on a file the platform opened: no system
// code of its own.
#pragma once

#include <cstddef>
#include <cstdio>

// Reads a file opened by open_file_for_reading as text: every CR byte is
// dropped and the first Ctrl-Z ends the text.
struct TextReader {
    std::FILE* file;
    std::size_t pos;
    std::size_t len;
    bool ended;  // end of file, Ctrl-Z or a read error
    bool failed; // a read error
    unsigned char block[4096];
};

void start_text_reader(TextReader& reader, std::FILE* file);

// The next character of the text (0-255), or -1 at its end.
int read_text_char(TextReader& reader);

// Writes `text` to a file as text: each LF as CR LF, every other byte as it
// is. False when a write fails.
bool write_text(std::FILE* file, const char* text);
