// Files, where every platform opens them alike: writing goes through the C
// runtime in binary mode, and the text-mode translation is done by the caller.
// Only the writers (util/textfile_write.cpp) write files, so this is built
// with them into timer_spare, which the tool does not link.
#include "platform/platform.h"

std::FILE* open_file_for_writing(const char* path, bool append) {
    return std::fopen(path, append ? "a+b" : "w+b");
}
