// A replace in progress names files of its own in the save's folder. A fatal
// signal must not leave them behind, nor let the process die of a full disk
// quota without a word.
#ifndef WENDRAKE_SIGNALS_H
#define WENDRAKE_SIGNALS_H

#include <csignal>

// Removes any temporary name still held on SIGINT, SIGTERM, SIGHUP, SIGPIPE
// and SIGQUIT, then ends the process by that same signal. Ignores SIGXFSZ,
// so that a write past a file-size limit fails with EFBIG instead.
void installSignalCleanup();

// The temporary files of one replace: the new record, and the link that
// becomes a backup. Each slot holds one name in one folder.
enum class TemporarySlot { Record, Backup };

// Blocks the fatal signals for its lifetime, so that creating or renaming a
// temporary file and telling the cleanup about it happen as one step.
class FatalSignalsHeld {
public:
  FatalSignalsHeld();
  ~FatalSignalsHeld();
  FatalSignalsHeld(const FatalSignalsHeld &) = delete;
  FatalSignalsHeld &operator=(const FatalSignalsHeld &) = delete;

private:
  sigset_t previous_;
};

// Tells the cleanup that name, in the folder open as folder, is ours to
// remove; call with the fatal signals held. name must be shorter than 32.
void holdTemporary(TemporarySlot slot, int folder, const char *name);
// The name is gone, or is the save now: nothing to remove.
void releaseTemporary(TemporarySlot slot);

#endif
