#!/bin/sh
# No object of the program but the platform layer's calls the system: the
# undefined symbols of each are checked against the C library's system
# calls and the functions that stand for them. COUNT is how many objects
# the program has; fewer read is a failure, not a pass.
#
#   sh system_calls_test.sh COUNT OBJECT...
set -eu
expected=$1
shift
calls='^(open|openat|open64|creat|close|read|write|pread|pwrite|readv|writev|lseek|fsync|fdatasync|stat|lstat|fstat|fstatat|newfstatat|statx|access|faccessat|readlink|readlinkat|link|linkat|symlink|symlinkat|rename|renameat|renameat2|unlink|unlinkat|mkdir|mkdirat|rmdir|chmod|fchmod|fchmodat|chown|fchown|lchown|fchownat|umask|flock|fcntl|ioctl|dup|dup2|dup3|pipe|mmap|munmap|opendir|fdopendir|readdir|closedir|getxattr|lgetxattr|fgetxattr|setxattr|lsetxattr|fsetxattr|listxattr|llistxattr|flistxattr|sigaction|signal|raise|kill|sigprocmask|pthread_sigmask|isatty|getrandom|getpid|getuid|geteuid|getgid|getegid|newlocale|freelocale|nl_langinfo|nl_langinfo_l|setlocale|fopen|fread|fwrite|fclose|mkstemp|mkdtemp|syscall|execve|fork|waitpid)(64)?$'
status=0
read=0
for object in "$@"; do
  [ -f "$object" ] || {
    echo "no such object: $object"
    exit 1
  }
  read=$((read + 1))
  case $(basename "$object") in
  linux_system.cpp.o) continue ;;
  esac
  found=$(nm -u "$object" | awk '{ print $2 }' | grep -E "$calls" || true)
  if [ -n "$found" ]; then
    echo "$(basename "$object") calls the system: $found"
    status=1
  fi
done
if [ "$read" -ne "$expected" ]; then
  echo "read $read objects of $expected"
  exit 1
fi
exit $status
