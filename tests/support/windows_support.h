// The Windows calls of the Windows tests, kept apart: <windows.h> and the
// record's enumerations (INT among them) cannot share a file.
#ifndef WENDRAKE_SUPPORT_WINDOWS_SUPPORT_H
#define WENDRAKE_SUPPORT_WINDOWS_SUPPORT_H

#include <string>

namespace wendrake {

// A file held open as another program would hold it, shared with no one
// or with everyone; with its first byte locked, where asked.
class HeldFile {
public:
  // What the holder shares with other programs: nothing, reading and
  // writing (as most programs open a file), or its deletion too.
  enum Sharing { Nothing, ReadAndWrite, Everything };
  HeldFile(const std::string &name, Sharing sharing);
  ~HeldFile();
  HeldFile(const HeldFile &) = delete;
  HeldFile &operator=(const HeldFile &) = delete;
  bool lockFirstByte();
  bool unlockFirstByte();

private:
  void *handle_;
};

bool setReadOnly(const std::string &name, bool readOnly);
bool setHidden(const std::string &name);
bool isHidden(const std::string &name);
// A symbolic link name to target (under wine, a Unix one); false where it
// cannot be made.
bool makeLink(const std::string &name, const std::string &target);

// Runs the program at path with args, and ends it after the given
// microseconds if it is still running: whether it was ended so.
bool runAndEnd(const std::string &path, const std::string &args,
               unsigned microseconds);
// Runs the program at path with args, waits until it says "ready" on its
// standard output, and ends it there: whether it was ended so.
bool endWhenReady(const std::string &path, const std::string &args);
// Makes the folder name, which may be longer than 260 characters.
bool makeLongFolder(const std::string &name);
// The length of the full path of name, in UTF-16 units.
std::size_t fullPathLength(const std::string &name);

} // namespace wendrake

#endif
