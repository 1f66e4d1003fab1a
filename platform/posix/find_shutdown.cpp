// The search for `shutdown`, apart from the console code so that the unit
// tests can point it at folders of their own.
#include "platform/posix/find_shutdown.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_executable_file(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0;
}

// Looks for `shutdown` in the folder named by the first `length` bytes of
// `folder`, which must be an absolute path.
bool holds_shutdown(const char* folder, std::size_t length, char* found, std::size_t size) {
    static const char name[] = "/shutdown";
    if (length == 0 || folder[0] != '/' || length > size - sizeof name)
        return false;
    std::memcpy(found, folder, length);
    std::memcpy(found + length, name, sizeof name);
    return is_executable_file(found);
}

} // namespace

bool find_shutdown(const char* search_path, const char* const system_folders[], char* found,
                   std::size_t size) {
    if (size < sizeof "/shutdown")
        return false;
    for (const char* entry = search_path; entry != nullptr;) {
        std::size_t length = std::strcspn(entry, ":");
        if (holds_shutdown(entry, length, found, size))
            return true;
        entry = entry[length] == ':' ? entry + length + 1 : nullptr;
    }
    for (const char* const* folder = system_folders; *folder != nullptr; ++folder)
        if (holds_shutdown(*folder, std::strlen(*folder), found, size))
            return true;
    return false;
}
