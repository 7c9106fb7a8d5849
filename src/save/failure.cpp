#include "save/failure.h"

namespace wendrake {

namespace {

class SaveCategory : public std::error_category {
public:
  const char *name() const noexcept override { return "save"; }
  std::string message(int e) const override {
    switch (static_cast<SaveErrc>(e)) {
    case SaveErrc::locked:
      return "locked by another process";
    case SaveErrc::noName:
      return "the file behind its link has no name to be replaced by";
    case SaveErrc::moved:
      return "its folder was renamed or moved during the run";
    case SaveErrc::plantedLink:
      return "not following a link that another user owns";
    case SaveErrc::tooLarge:
      return "larger than 1 MiB";
    case SaveErrc::changed:
      return "changed during the run";
    case SaveErrc::overtaken:
      return "changed since it was read (another program saved it); nothing "
             "written";
    }
    return "unknown failure";
  }
};

} // namespace

const std::error_category &saveCategory() {
  static SaveCategory category;
  return category;
}

std::error_code make_error_code(SaveErrc e) {
  return std::error_code(static_cast<int>(e), saveCategory());
}

} // namespace wendrake
