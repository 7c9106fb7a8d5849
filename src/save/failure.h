// How the save path fails: a SaveFailure, the one shape of a failure of
// the program's files, which carries the step that failed where it is worth
// telling, and the reason as a std::error_code: the system's, or one of
// our own below. What a write came to, the record in the file or not, is a
// WriteOutcome.
#ifndef WENDRAKE_SAVE_FAILURE_H
#define WENDRAKE_SAVE_FAILURE_H

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace wendrake {

// Failures of our own, beside the system's errno values and locating's
// (os::untrustedLink(), os::swappedIn(), os::folderMoved()), which the save
// path meets too and tells by the same values.
enum class SaveErrc {
  locked = 1,   // a lock of the folder is held past the wait
  noName,       // a link leads to a file that has no name to replace it by
  tooLarge,     // a document larger than any save's
  overtaken,    // the file was written by another program since the run read it
  othersFifo,   // a FIFO or device at the save's name, owned by another user
  movedSaved,   // moved, as above, once the run had written the save
  notALockFile, // the lock file's name holds bytes, or a file of more names
  caseTwin,     // another file's name differs from the save's only by case
};
const std::error_category &saveCategory();
std::error_code make_error_code(SaveErrc e);

} // namespace wendrake

template <>
struct std::is_error_code_enum<wendrake::SaveErrc> : std::true_type {};

namespace wendrake {

// Why a file could not be read or written: the step, when it is worth
// telling ("cannot create a temporary file in its folder"), and the reason.
struct [[nodiscard]] SaveFailure {
  std::string step;
  std::error_code code;
  // Names in the file's folder that the failure could not take away again,
  // each to be told: nothing of the run's is left unnamed. Paths from the
  // working folder once they leave the save path...
  std::vector<std::string> left;
  // ...but where the folder was moved, the folder's own names: they are in
  // it, wherever it went, and no path from here leads to them.
  bool leftInMovedFolder = false;
  explicit operator bool() const { return bool(code); }
};

inline SaveFailure failed(std::error_code code, std::string step = "") {
  return {std::move(step), code, {}, false};
}
inline SaveFailure failed(std::errc e, std::string step = "") {
  return failed(std::make_error_code(e), std::move(step));
}

// What a replace kept of a file that was no save (longer or shorter than
// one), which the record alone would have lost.
struct KeptFile {
  std::uint64_t size;
  std::string backup; // its name, as a path from the working folder
  bool throughLink;   // its folder is the one behind a link
};

// A simple backup made by number, as its name was held by an older backup
// that could not be set aside; both as paths from the working folder.
struct NumberedInstead {
  std::string backup; // the numbered name
  std::string older;  // the simple one, which the older backup keeps
};

// What a write of the record came to: whether the record is in the file,
// and what is to be told of it.
struct WriteOutcome {
  enum State {
    Replaced,        // the record is in the file, and nothing is left to tell
    ReplacedButLeft, // the record is in the file; failure tells what is not
                     // done (a folder not synced, a name left behind)
    Refused,         // the record is not in the file; failure tells why
  };
  State state = Replaced;
  SaveFailure failure;
  // A save of another program's that came out of the file's place while
  // the run put its record there, and was kept under this name (a path
  // from the working folder) rather than removed: the program saved again
  // meanwhile, and its newer save is in the file.
  std::string keptOthers;
  std::optional<KeptFile> kept; // the file the write replaced, a non-save
  std::optional<NumberedInstead> numberedInstead;

  bool saved() const { return state != Refused; }
};

inline WriteOutcome refused(SaveFailure why) {
  WriteOutcome outcome;
  outcome.state = WriteOutcome::Refused;
  outcome.failure = std::move(why);
  return outcome;
}
// Replaced, or where why holds a failure, replaced but with that to tell.
inline WriteOutcome replaced(SaveFailure why = {}) {
  WriteOutcome outcome;
  outcome.state = why || !why.left.empty() ? WriteOutcome::ReplacedButLeft
                                           : WriteOutcome::Replaced;
  outcome.failure = std::move(why);
  return outcome;
}

} // namespace wendrake

#endif
