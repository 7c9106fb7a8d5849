/*
 * Gives the save path's own failures a std::error_category, so that they travel and compare as
 * std::error_code just as the system's do.
 */
#include "save/failure.h"

#include "platform/system.h"

namespace wendrake {

namespace {

class SaveCategory : public std::error_category {
public:
  const char *name() const noexcept override { return "save"; }
  std::string message(int e) const override {
    switch (static_cast<SaveErrc>(e)) {
    case SaveErrc::locked:
      return "locked by another program or run";
    case SaveErrc::noName:
      return "the file behind its link has no name to be replaced by";
    case SaveErrc::tooLarge:
      // Fixed text, to be changed together with kMaxDocument (1 << 20 bytes).
      return "larger than 1 MiB";
    case SaveErrc::overtaken:
      return "changed since it was read (another program saved it); nothing "
             "written";
    case SaveErrc::othersFifo:
      return "not opening a FIFO or device that another user owns";
    case SaveErrc::movedSaved:
      return "saved, but " + os::folderMoved().message();
    case SaveErrc::caseTwin:
      return "a name that differs only by case, which shares every backup "
             "name with this one on Windows; rename one of the two";
    case SaveErrc::notALockFile:
      return "not an empty file of one name, as a lock file is; remove it "
             "where no program uses it";
    }
    // Reached by a number outside the enum, such as 0.
    return "unknown failure";
  }
};

} // namespace

const std::error_category &saveCategory() {
  // One shared instance, since categories compare by address: with a second, equal codes would
  // differ.
  static SaveCategory category;
  return category;
}

// Lets a SaveErrc convert to an error_code implicitly; its values start at 1, as 0 would test as
// no failure.
std::error_code make_error_code(SaveErrc e) {
  return std::error_code(static_cast<int>(e), saveCategory());
}

} // namespace wendrake
