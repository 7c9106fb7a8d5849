// What the POSIX backend offers tests beside the System it implements.
#ifndef WENDRAKE_PLATFORM_POSIX_POSIX_SYSTEM_H
#define WENDRAKE_PLATFORM_POSIX_POSIX_SYSTEM_H

namespace wendrake {

namespace os {

// Every system call the backend makes for an operation passes, by its
// name ("fsync", "renameat2"), through fault, which may have it fail with
// an errno value instead of making it (0 makes it); null lets every call
// through. So a test can fail any one call, and see the soft errors that
// the backend mends inside an operation.
void injectSystemCallFaults(int (*fault)(const char *call));

} // namespace os

} // namespace wendrake

#endif
