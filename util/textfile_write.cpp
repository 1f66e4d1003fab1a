// The whole-file text writers; util/textfile.h says why they are kept.
#include "util/textfile.h"

#include "platform/platform.h"

namespace {

// Writes `text` to a file as text: each LF as CR LF, every other byte as it
// is. False when a write fails.
bool write_text(std::FILE* file, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n' && std::fputc('\r', file) == EOF)
            return false;
        if (std::fputc(static_cast<unsigned char>(*p), file) == EOF)
            return false;
    }
    return true;
}

// Closing is checked too: buffered bytes reach the file only then, so a full
// disk may show up no sooner.
int write_whole_text(const char* path, const char* text, bool append) {
    std::FILE* file = open_file_for_writing(path, append);
    if (file == nullptr)
        return -1;
    bool written = write_text(file, text);
    bool closed = std::fclose(file) == 0;
    return written && closed ? 0 : -1;
}

} // namespace

int write_text_file(const char* path, const char* text) {
    return write_whole_text(path, text, false);
}

int append_text_file(const char* path, const char* text) {
    return write_whole_text(path, text, true);
}
