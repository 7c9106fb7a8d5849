#include "signals.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

struct Temporary {
  volatile std::sig_atomic_t held;
  int folder;
  char name[32];
};

// Written only while the fatal signals are blocked, so a handler always
// sees a whole entry.
Temporary temporaries[2];

sigset_t fatalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kFatalSignals)
    sigaddset(&set, sig);
  return set;
}

// Only async-signal-safe calls: unlinkat, signal, raise.
extern "C" void removeTemporariesAndDie(int sig) {
  for (Temporary &temporary : temporaries)
    if (temporary.held)
      ::unlinkat(temporary.folder, temporary.name, 0);
  std::signal(sig, SIG_DFL);
  // Delivered once the handler returns, with the default action: the
  // process ends by sig, as whoever sent it expects.
  std::raise(sig);
}

} // namespace

void installSignalCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = removeTemporariesAndDie;
  action.sa_mask = fatalSet();
  for (int sig : kFatalSignals) {
    struct sigaction old;
    // A signal ignored by whoever started us stays ignored, as with nohup.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    ::sigaction(sig, &action, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

FatalSignalsHeld::FatalSignalsHeld() {
  sigset_t set = fatalSet();
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

FatalSignalsHeld::~FatalSignalsHeld() {
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void holdTemporary(TemporarySlot slot, int folder, const char *name) {
  Temporary &temporary = temporaries[static_cast<int>(slot)];
  temporary.folder = folder;
  std::strncpy(temporary.name, name, sizeof temporary.name - 1);
  temporary.name[sizeof temporary.name - 1] = '\0';
  temporary.held = 1;
}

void releaseTemporary(TemporarySlot slot) {
  temporaries[static_cast<int>(slot)].held = 0;
}
