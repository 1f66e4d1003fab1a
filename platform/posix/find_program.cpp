// The search for the system programs the tool runs, apart from the code that
// runs them so that the unit tests can point it at folders of their own.
#include "platform/posix/find_program.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_executable_file(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0;
}

// Looks for `name` in the folder named by the first `length` bytes of
// `folder`, which must be an absolute path.
bool holds_program(const char* name, const char* folder, std::size_t length, char* found,
                   std::size_t size) {
    std::size_t name_length = std::strlen(name);
    // The folder, "/", the name and the terminating zero.
    if (length == 0 || folder[0] != '/' || size < name_length + 2 ||
        length > size - name_length - 2)
        return false;
    std::memcpy(found, folder, length);
    found[length] = '/';
    std::memcpy(found + length + 1, name, name_length + 1);
    return is_executable_file(found);
}

} // namespace

bool find_program(const char* name, const char* search_path, const char* const system_folders[],
                  char* found, std::size_t size) {
    for (const char* entry = search_path; entry != nullptr;) {
        std::size_t length = std::strcspn(entry, ":");
        if (holds_program(name, entry, length, found, size))
            return true;
        entry = entry[length] == ':' ? entry + length + 1 : nullptr;
    }
    for (const char* const* folder = system_folders; *folder != nullptr; ++folder)
        if (holds_program(name, *folder, std::strlen(*folder), found, size))
            return true;
    return false;
}
