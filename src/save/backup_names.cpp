/*
 * Chooses a backup method and suffix from text, and tells which entries belong to a name: a simple
 * backup is the name plus the suffix, a numbered one is name.~N~. isRunsName builds on isBackupOf,
 * which builds on backupNumber. Numbers stay decimal strings, so they cannot overflow, but
 * numberBelow relies on backupNumber refusing leading zeros.
 */
#include "save/backup_names.h"

#include "save/tempfile.h"

#include <cstring>

namespace wendrake {

namespace {

struct MethodName {
  const char *name;
  BackupMethod method;
};

// No word here may begin two earlier words of different methods, or the search would call it
// ambiguous before reaching its exact match.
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
  return found;
}

std::string backupSuffix(const char *value, const char *fallback) {
  if (!value || !*value || std::strpbrk(value, "/\\"))
    return fallback;
  return value;
}

bool isBackupOf(std::string_view name, std::string_view entry,
                std::string_view suffix) {
  // An empty suffix is refused, since otherwise the name would count as its own backup.
  bool simple = !suffix.empty() &&
                entry.size() == name.size() + suffix.size() &&
                entry.substr(0, name.size()) == name &&
                entry.substr(name.size()) == suffix;
  return simple || !backupNumber(name, entry).empty();
}

std::string_view backupNumber(std::string_view name, std::string_view entry) {
  if (entry.size() < name.size() + 4 || entry.substr(0, name.size()) != name ||
      entry.substr(name.size(), 2) != ".~" || entry.back() != '~')
    return {};
  // For name "a" and entry "a.~12~", this takes 6 - 1 - 3 = 2 characters from position 3: "12".
  std::string_view digits =
      entry.substr(name.size() + 2, entry.size() - name.size() - 3);
  if (digits.empty() || digits[0] == '0' ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return {};
  return digits;
}

bool numberBelow(std::string_view a, std::string_view b) {
  // Without leading zeros, the shorter number is the smaller.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string nextNumber(std::string number) {
  // Carries from the last digit: "199" becomes "200", while "99" runs out of digits as "00" and
  // gains a leading 1.
  for (std::size_t k = number.size(); k-- > 0;) {
    if (number[k] != '9') {
      ++number[k];
      return number;
    }
    number[k] = '0';
  }
  return "1" + number;
}

bool isRunsName(std::string_view name, std::string_view entry,
                std::string_view suffix) {
  if (entry == name || isBackupOf(name, entry, suffix) ||
      isTemporaryName(entry))
    return true;
  std::string_view aside(kSetAside);
  // The size test comes first because substr throws when its start lies past the end.
  return entry.size() == name.size() + suffix.size() + aside.size() &&
         entry.substr(0, name.size()) == name &&
         entry.substr(name.size(), suffix.size()) == suffix &&
         entry.substr(name.size() + suffix.size()) == aside;
}

} // namespace wendrake
