// What the Linux backend offers tests beside the System it implements.
#ifndef WENDRAKE_PLATFORM_LINUX_LINUX_SYSTEM_H
#define WENDRAKE_PLATFORM_LINUX_LINUX_SYSTEM_H

namespace wendrake {

namespace os {

// Every system call the backend makes for an operation passes, by its
// name ("fsync", "renameat2"), through fault, which may have it fail with
// an errno value instead of making it (0 makes it); null lets every call
// through. So a test can fail any one call, and see the soft errors that
// the backend mends inside an operation. Only these pass by it: the calls
// that cannot fail (umask, geteuid, getpid, the clock and the pause); the
// calls of a folder's listing past its open (fdopendir, readdir,
// closedir), which give no errno of their own to fake; and the process's
// own set-up and cleanup (the standard descriptors guarded at the start,
// the signal handlers and what they remove), made before a test could
// fail any call, or in a signal handler.
void injectSystemCallFaults(int (*fault)(const char *call));

} // namespace os

} // namespace wendrake

#endif
