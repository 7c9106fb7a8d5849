// Temporary files of the save path: a new name in a folder that is ours
// until it is given away, and that is removed when its owner goes, or by
// the signal cleanup when the process is ended first. This module owns the
// cleanup's list of live files (one slot of each kind, os::TemporarySlot)
// and installs the cleanup itself before it makes its first file.
//
// States of one TemporaryFile:
//   empty    nothing made yet, or given away (renameTo), or discarded;
//   held     a name in its folder that the cleanup removes on a fatal
//            signal; create(), moveTo() and moveOver() leave it so;
//   held, with a name to restore (holdBack()): the cleanup renames it
//            back over that name instead of removing it, so that an older
//            backup set aside comes back when the run is ended midway.
// Every change of state is made with the fatal signals held, so the
// cleanup always sees a whole name.
#ifndef WENDRAKE_SAVE_TEMPFILE_H
#define WENDRAKE_SAVE_TEMPFILE_H

#include "platform/process.h"
#include "platform/system.h"
#include "save/failure.h"

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace wendrake {

// Whether name is one that TemporaryFile gives a fresh file:
// ".Wendrake-" and six letters or digits.
bool isTemporaryName(std::string_view name);

class TemporaryFile {
public:
  TemporaryFile(int folder, os::TemporarySlot slot)
      : folder_(folder), slot_(slot) {}
  // Removed, or where it holds a name back (holdBack()), put back.
  ~TemporaryFile() { undo(); }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  // Creates it by make(name), under a fresh ".Wendrake-XXXXXX", trying
  // another where one is taken.
  template <typename Make> std::error_code create(Make make) {
    installCleanup();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = freshName();
      os::FatalSignalsHeld held;
      std::error_code error = make(name);
      if (!error) {
        hold(name);
        return {};
      }
      if (error != std::errc::file_exists)
        return error;
    }
    return std::make_error_code(std::errc::file_exists);
  }

  // Creates it as a new file that holds what fill writes to it, and takes
  // what the old file, open as from, has, as old found it (owner, mode,
  // attributes; a new file's where old is null and from -1); synced and
  // closed. On a failure, nothing is left, or the failure names what is
  // (a folder that takes new names but lets none go).
  SaveFailure write(const std::function<std::error_code(int fd)> &fill,
                    int from, const os::FileStatus *old);
  // As write, with a copy of the bytes of the open file from, read from
  // where it stands; copyAs under name itself, as createAs.
  SaveFailure copy(int from, const os::FileStatus &old);
  SaveFailure copyAs(const std::string &name, int from,
                     const os::FileStatus &old);

  // Creates it by make(name) under name itself, which must be free: a name
  // that says what it holds, for one that may outlive the run (a power
  // cut, SIGKILL) and must then be found by the next.
  template <typename Make>
  std::error_code createAs(const std::string &name, Make make) {
    installCleanup();
    os::FatalSignalsHeld held;
    std::error_code error = make(name);
    if (!error)
      hold(name);
    return error;
  }

  // Renames it to name, which it replaces; it is then no longer ours.
  std::error_code renameTo(const std::string &name);
  // Renames it to name, which must be free (EEXIST where it is not); it is
  // then no longer ours.
  std::error_code renameToNew(const std::string &name);
  // Swaps it with the file at name, in one step: true, and its own name,
  // still ours, holds what name held; false, with nothing done, where the
  // file system cannot swap names.
  ErrorOr<bool> exchangeWith(const std::string &name);
  // Renames it to name, which must be free (EEXIST where it is not), and
  // keeps it ours under that name: a backup made for a replace that has
  // not happened yet is removed again if the run fails or is ended.
  std::error_code moveTo(const std::string &name);
  // As moveTo, but over name where it exists. Where name was another name
  // of the same file, which the rename leaves as it is, its own name goes;
  // one that cannot is the failure, and stays ours.
  std::error_code moveOver(const std::string &name);
  // On a fatal signal, or by undo(), renamed back over name instead of
  // removed.
  void holdBack(const std::string &name);
  // Renames it back over the name holdBack() gave; discards it where none
  // was given. A failure leaves it there, and ours.
  std::error_code undo();
  // Forgets it: the name stays, and is no longer ours.
  void release();
  // Removes it, if it is still ours; a failure leaves it there, and ours.
  std::error_code discard();

  const std::string &name() const { return name_; }

  // The signal (or console) cleanup, installed before the first file it
  // is to remove is made: a temporary file, or the folder's lock file.
  static void installCleanup();

private:
  // write, under name where one is given, under a fresh one otherwise.
  SaveFailure writeNew(const std::string &name,
                       const std::function<std::error_code(int fd)> &fill,
                       int from, const os::FileStatus *old);
  std::string freshName();
  void hold(const std::string &name, const std::string &restore = "");

  int folder_;
  os::TemporarySlot slot_;
  std::string name_;
  std::string restore_; // as holdBack() gave it
  bool held_ = false;
};

} // namespace wendrake

#endif
