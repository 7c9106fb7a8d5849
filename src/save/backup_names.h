// Backups named the way GNU cp --backup names them: the method that
// VERSION_CONTROL chooses, the suffix that SIMPLE_BACKUP_SUFFIX gives, and
// the numbers of NAME.~N~. Names only: which file is kept, and when, is the
// save path's (savefile.h).
#ifndef WENDRAKE_SAVE_BACKUP_NAMES_H
#define WENDRAKE_SAVE_BACKUP_NAMES_H

#include <optional>
#include <string>
#include <string_view>

namespace wendrake {

enum class BackupMethod {
  None,     // none, off
  Numbered, // numbered, t: NAME.~1~, NAME.~2~, ...
  Existing, // existing, nil: numbered where NAME has numbered backups
  Simple,   // simple, never: NAME followed by the suffix
};

struct BackupPolicy {
  BackupMethod method = BackupMethod::None;
  std::string suffix = "~";
};

// The method a VERSION_CONTROL value names: a method's name or an
// unambiguous beginning of one, as GNU tools take it. An unset or empty
// value is the default, existing. Nothing for a value that is no method.
std::optional<BackupMethod> backupMethodNamed(const char *value);

// The suffix SIMPLE_BACKUP_SUFFIX gives: the system's own (fallback) when
// it is unset or empty, or when it holds a "/" or "\\", which would put the
// backup in another folder.
std::string backupSuffix(const char *value, const char *fallback = "~");

// Backup numbers are decimal text, so that they may have any length, as
// GNU cp's do.
//
// The number of a numbered backup of name (entry is "name.~N~"), or "".
std::string_view backupNumber(std::string_view name, std::string_view entry);

// Whether entry is a backup of name: its simple backup (name and suffix)
// or one of its numbered ones.
bool isBackupOf(std::string_view name, std::string_view entry,
                std::string_view suffix);

// Whether the number a is below b; "" is below every number.
bool numberBelow(std::string_view a, std::string_view b);

// The number after number ("1" after "").
std::string nextNumber(std::string number);

// What follows the name of an older simple backup set aside while a run
// replaces it ("a.sav~.Wendrake-older"), until the replace is done; found
// and settled by the next run that writes that save where the run was cut
// short.
constexpr const char *kSetAside = ".Wendrake-older";

// Whether entry is a name that a run gives a file beside the save name,
// whose simple backups end in suffix: the save itself, its backups, the
// set-aside name of its simple backup, or a temporary file's name.
bool isRunsName(std::string_view name, std::string_view entry,
                std::string_view suffix);

} // namespace wendrake

#endif
