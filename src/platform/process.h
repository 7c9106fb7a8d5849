// What each backend defines at link time, for its platform: how a path
// separates its names, the names the program gives files, and the
// process's own (its command line, standard descriptors, console, locale,
// and the cleanup of temporary files on a fatal signal).
#ifndef WENDRAKE_PLATFORM_PROCESS_H
#define WENDRAKE_PLATFORM_PROCESS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace wendrake {

namespace os {

// Where the last separator of folders in path stands ('/', and on Windows
// also '\\' and the ':' of a drive), or npos.
std::size_t lastSeparator(const std::string &path);

// Where the manual is, as --help names it; and the suffix of a simple
// backup where SIMPLE_BACKUP_SUFFIX gives none ("~", and on Windows
// ".bak": a name that "*.sav" matches neither in full nor in its 8.3 form).
extern const char *const kManual;
extern const char *const kSimpleBackupSuffix;

// Whether the system takes two names that differ only by case for one
// (Windows), and whether a and b are such names. A folder that tells case
// apart (wine's, on Linux) may hold both, as two files: every name derived
// from one, its backups among them, would then meet the other's.
extern const bool kNamesFoldCase;
bool sameNameIgnoringCase(const std::string &a, const std::string &b);

// The program's arguments, in UTF-8 (on Windows, read as the system passed
// them, in UTF-16, rather than from argv).
std::vector<std::string> commandLine(int argc, char **argv);

// Opens any of descriptors 0, 1 and 2 that is closed on the null device,
// so that no file the program opens takes their place. Call first.
void guardStandardDescriptors();
// Whether standard input was closed when the program started.
bool standardInputWasClosed();
// Removes the temporary files on every signal whose default action ends
// the process, then ends it by that signal; ignores SIGXFSZ, so that a
// write past a file-size limit fails with EFBIG instead. On Windows: on
// Ctrl-C, Ctrl-Break and the closing of the console. Installed by the
// temporary files (save/tempfile.h) before they make their first, once;
// removed at the end of a run (cli/walk.cpp), which puts back each action
// it found, so that a run leaves its process as it found it (a fuzzer's
// own timer among them).
void installSignalCleanup();
void removeSignalCleanup();
bool isTerminal(int fd);
// Whether the program was started with a console window of its own, as a
// double-click in Explorer starts it (Windows); and a wait, in that
// window, for a key, so that what it shows can be read before it closes.
bool startedInAWindowOfItsOwn();
void waitForAKey();
// Whether the user's locale (LC_ALL, LC_CTYPE, LANG, the first that is
// set) writes UTF-8.
bool localeIsUtf8();
// The value of the environment variable name, where it is set.
std::optional<std::string> environmentValue(const char *name);
constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// The temporary files of one replace: the new record, the backup (under
// a temporary name, then under its own until the replace is done), and an
// older backup set aside until then; and the folder's lock file while the
// run holds it, which goes last. Each slot holds one name in one folder.
enum class TemporarySlot { Record, Backup, Older, Lock };
constexpr int kTemporarySlots = 4;

// Keeps the cleanup from running for its lifetime (blocks the fatal
// signals, or on Windows holds the console handler off), so that creating
// or renaming a temporary file and telling the cleanup about it happen as
// one step.
class FatalSignalsHeld {
public:
  FatalSignalsHeld();
  ~FatalSignalsHeld();
  FatalSignalsHeld(const FatalSignalsHeld &) = delete;
  FatalSignalsHeld &operator=(const FatalSignalsHeld &) = delete;
};

// Tells the cleanup that name, in the folder open as folder, is ours: it
// is removed, or where restore is given, renamed back over restore. Call
// with the fatal signals held; both names are single names in folder.
void holdTemporary(TemporarySlot slot, int folder, const char *name,
                   const char *restore = nullptr);
// The name is gone, or is the save now: nothing to remove.
void releaseTemporary(TemporarySlot slot);

} // namespace os

} // namespace wendrake

#endif
