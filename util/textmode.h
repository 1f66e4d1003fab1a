// Text-mode reading of files, the same on every platform, for the whole-file
// text readers in util/textfile.cpp (their only user; the writers translate
// in util/textfile_write.cpp, which the tool does not link). Plain C stdio on
// a file the platform opened: no system code of its own.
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
