/*
 * Turns a backup method's name and a suffix setting into values to use, with fallbacks for missing
 * ones, and reads the number out of a numbered backup's name.
 */
#include "backup.h"

#include <cstring>

namespace {

struct MethodName {
  const char *name;
  BackupMethod method;
};

const MethodName kMethods[] = {
    {"none", BackupMethod::None},         {"off", BackupMethod::None},
    {"numbered", BackupMethod::Numbered}, {"t", BackupMethod::Numbered},
    {"existing", BackupMethod::Existing}, {"nil", BackupMethod::Existing},
    {"simple", BackupMethod::Simple},     {"never", BackupMethod::Simple},
};

} // namespace

std::optional<BackupMethod> backupMethodNamed(const char *value) {
  if (!value || !*value)
    return BackupMethod::Existing;
  std::string_view given(value);
  std::optional<BackupMethod> found;
  for (const MethodName &m : kMethods) {
    std::string_view name(m.name);
    if (name == given)
      return m.method;
    // A beginning that fits names of two methods is ambiguous; one that
    // fits two names of the same method ("n" does not, "ne" does) is not.
    if (name.substr(0, given.size()) == given) {
      if (found && *found != m.method)
        return std::nullopt;
      found = m.method;
    }
  }
  // Still empty when no name begins with the value, unlike a null or empty value, which gives
  // Existing.
  return found;
}

std::string backupSuffix(const char *value) {
  // With a slash in it, the suffix would make the backup's name a path into another folder.
  if (!value || !*value || std::strchr(value, '/'))
    return "~";
  return value;
}

unsigned backupNumber(std::string_view name, std::string_view entry) {
  // The 4 counts ".~", one digit and "~"; "a.sav.~12~" for "a.sav" leaves 10 - 5 - 3 = 2 digits.
  if (entry.size() < name.size() + 4 || entry.substr(0, name.size()) != name ||
      entry.substr(name.size(), 2) != ".~" || entry.back() != '~')
    return 0;
  std::string_view digits =
      entry.substr(name.size() + 2, entry.size() - name.size() - 3);
  if (digits.empty() || digits[0] == '0')
    return 0;
  unsigned number = 0;
  for (char c : digits) {
    // Tested before multiplying, so the number never exceeds 1000000009, which fits 32 bits.
    if (c < '0' || c > '9' || number > 100000000)
      return 0;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number;
}
