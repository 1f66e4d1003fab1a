// Files, where every platform opens them alike: writing goes through the C
// runtime in binary mode, and the text-mode translation is done by the caller.
#include "platform/platform.h"

std::FILE* open_file_for_writing(const char* path, bool append) {
    return std::fopen(path, append ? "a+b" : "w+b");
}
