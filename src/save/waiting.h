// A wait for what another program or run holds: an attempt made again,
// with pauses that grow a little each time, until it is done or a deadline
// passes, by the system's clock.
#ifndef WENDRAKE_SAVE_WAITING_H
#define WENDRAKE_SAVE_WAITING_H

#include "platform/system.h"
#include "save/failure.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace wendrake {

// Makes attempt until it gives what it came to, or deadline passes: then
// timedOut. Where told is given, it is called once the wait has lasted a
// second.
template <typename Attempt>
SaveFailure untilDeadline(std::chrono::steady_clock::time_point deadline,
                          Attempt attempt, SaveFailure timedOut,
                          const std::function<void()> &told = nullptr) {
  const auto started = os::host().now();
  auto pause = std::chrono::milliseconds(1);
  bool tellable = bool(told);
  for (;;) {
    if (std::optional<SaveFailure> done = attempt())
      return *done;
    auto now = os::host().now();
    if (now >= deadline)
      return timedOut;
    if (tellable && now - started >= std::chrono::seconds(1)) {
      tellable = false;
      told();
    }
    os::host().pause(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

} // namespace wendrake

#endif
