// The page's backend: a browser gives a program no files, signals or
// terminal of its own, so the system in use is one held in memory, which
// the page fills with the files the player opens and empties into
// downloads or the files the player lets it write.
#include "platform/memory/memory_system.h"
#include "platform/process.h"
#include "platform/system.h"

namespace wendrake {

namespace os {

const char *const kManual = "the README of the Wendrake sources";

System &nativeSystem() {
  static MemorySystem memory;
  return memory;
}

// A page has no standard descriptors to guard, and no standard input: a
// document is opened by the player, never read from a pipe.
void guardStandardDescriptors() {}
bool standardInputWasClosed() { return true; }

// Nothing ends a page's program by a signal: a temporary file's owner
// always removes it.
void installSignalCleanup() {}
void removeSignalCleanup() {}
FatalSignalsHeld::FatalSignalsHeld() {}
FatalSignalsHeld::~FatalSignalsHeld() {}
void holdTemporary(TemporarySlot, int, const char *, const char *) {}
void releaseTemporary(TemporarySlot) {}

bool isTerminal(int) { return false; }
bool startedInAWindowOfItsOwn() { return false; }
void waitForAKey() {}
bool localeIsUtf8() { return true; }
// A page has no environment: its settings are the binding's.
std::optional<std::string> environmentValue(const char *) {
  return std::nullopt;
}

} // namespace os

} // namespace wendrake
