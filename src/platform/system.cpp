#include "platform/system.h"

#include "platform/forwarding.h"

namespace wendrake {

namespace os {
namespace {

// The system in use, each call made again for as long as a signal
// interrupts it: the one place where the program retries an interrupted
// call.
class Retrying : public Forwarding {
public:
  // Not made again: an interrupted close has closed the descriptor all the
  // same, and what it held was synced before.
  std::error_code close(int fd) override {
    std::error_code error = inner().close(fd);
    return error == std::errc::interrupted ? std::error_code() : error;
  }

private:
  std::error_code pass(const char *,
                       const std::function<std::error_code()> &call) override {
    for (;;) {
      std::error_code error = call();
      if (error != std::errc::interrupted)
        return error;
    }
  }
};

Retrying retrying;

} // namespace

std::error_code inUse() {
  class InUse : public std::error_category {
  public:
    const char *name() const noexcept override { return "in use"; }
    std::string message(int) const override {
      return "in use by another program";
    }
  };
  static InUse category;
  return std::error_code(1, category);
}

namespace {
// The program's own reasons a name cannot be a save.
enum class NameErrc { deviceName = 1, streamName, forbiddenCharacter };
class NameCategory : public std::error_category {
public:
  const char *name() const noexcept override { return "name"; }
  std::string message(int e) const override {
    switch (static_cast<NameErrc>(e)) {
    case NameErrc::deviceName:
      return "a Windows device name";
    case NameErrc::streamName:
      return "the name of a stream of a file, not of a file";
    case NameErrc::forbiddenCharacter:
      break;
    }
    return "a name Windows takes for no file: it holds one of \" * < > ? | "
           "or a control character";
  }
};
const NameCategory nameCategory;
std::error_code nameError(NameErrc e) {
  return std::error_code(static_cast<int>(e), nameCategory);
}
} // namespace

std::error_code windowsDeviceName() { return nameError(NameErrc::deviceName); }

std::error_code attributesNotKept(int reason) {
  class NotKept : public std::error_category {
  public:
    const char *name() const noexcept override { return "attributes"; }
    std::string message(int e) const override {
      return "cannot keep the file's access list: " +
             std::generic_category().message(e);
    }
  };
  static NotKept category;
  return std::error_code(reason, category);
}
namespace {
enum class KeepingErrc { owner = 1, access };
class KeepingCategory : public std::error_category {
public:
  const char *name() const noexcept override { return "keeping"; }
  std::string message(int e) const override {
    return static_cast<KeepingErrc>(e) == KeepingErrc::owner
               ? "cannot keep the file's owner"
               : "cannot keep who may use the file: the new one would let "
                 "others use it more";
  }
};
const KeepingCategory keepingCategory;
} // namespace

std::error_code ownerNotKept() {
  return std::error_code(static_cast<int>(KeepingErrc::owner), keepingCategory);
}
std::error_code accessNotKept() {
  return std::error_code(static_cast<int>(KeepingErrc::access),
                         keepingCategory);
}

std::error_code streamName() { return nameError(NameErrc::streamName); }
std::error_code forbiddenCharacter() {
  return nameError(NameErrc::forbiddenCharacter);
}

namespace {
// What locating a file meets, whether the system's locate or the save path's
// look after it: one value each, whoever finds it.
enum class LocateErrc { untrustedLink = 1, swappedIn, folderMoved };
class LocateCategory : public std::error_category {
public:
  const char *name() const noexcept override { return "locate"; }
  std::string message(int e) const override {
    switch (static_cast<LocateErrc>(e)) {
    case LocateErrc::untrustedLink:
      return "not following a link that another user owns";
    case LocateErrc::swappedIn:
      return "changed during the run";
    case LocateErrc::folderMoved:
      break;
    }
    return "its folder was renamed or moved during the run";
  }
};
const LocateCategory locateCategory;
std::error_code locateError(LocateErrc e) {
  return std::error_code(static_cast<int>(e), locateCategory);
}
} // namespace

std::error_code untrustedLink() {
  return locateError(LocateErrc::untrustedLink);
}
std::error_code swappedIn() { return locateError(LocateErrc::swappedIn); }
std::error_code folderMoved() { return locateError(LocateErrc::folderMoved); }

ErrorOr<Location> locatedAt(Descriptor dir, const std::string &name,
                            const std::string &leaf, const std::string &where,
                            bool linked) {
  System &s = host();
  // A name with no file after its folder ("saves/"), or one that names a
  // folder: what the system makes of it, as in place.
  std::string fixed = leaf;
  if (leaf.empty() || leaf == "." || leaf == "..") {
    auto given = s.status(kWorkingFolder, name, true);
    if (!given)
      return given.error();
    dir.close();
    fixed = name;
  }
  auto real = s.status(dir.valid() ? dir.get() : kWorkingFolder, fixed, false);
  if (!real && real.error() != std::errc::no_such_file_or_directory)
    return real.error();
  // A link whose text names no file, as a descriptor link to a pipe
  // ("pipe:[...]") does, leads where the system says.
  if (!real && linked) {
    auto given = s.status(kWorkingFolder, name, true);
    if (!given && given.error() != std::errc::no_such_file_or_directory)
      return given.error();
    if (given && given->kind != FileKind::Regular) {
      dir.close();
      fixed = name;
      real = given;
    }
  }
  // Locating found no link at this name a moment ago: one now was swapped
  // in, and is not followed.
  if (real && real->kind == FileKind::Link && !linked)
    return swappedIn();
  Location found;
  if (real && real->kind != FileKind::Regular) {
    // Devices and FIFOs are written where they are; making a regular file
    // of them would break whatever reads them.
    found.inPlace = true;
    found.folder = std::move(dir);
    found.leaf = fixed;
    found.seen = *real;
    return found;
  }
  if (!dir.valid()) {
    auto working = s.openFolder(kWorkingFolder, ".");
    if (!working)
      return working.error();
    dir = Descriptor(*working);
  }
  found.folder = std::move(dir);
  found.leaf = leaf;
  found.where = where.empty() ? "./" : where;
  found.linked = linked;
  if (real)
    found.seen = *real;
  return found;
}

System &host() {
  if (!retrying.forwarding())
    retrying.forwardTo(nativeSystem());
  return retrying;
}

void useSystem(System &s) { retrying.forwardTo(s); }

std::error_code writeAll(int fd, const void *bytes, std::size_t size) {
  const unsigned char *at = static_cast<const unsigned char *>(bytes);
  while (size > 0) {
    ErrorOr<std::size_t> n = host().write(fd, at, size);
    if (!n)
      return n.error();
    if (*n == 0) // no progress, and none to be had
      return std::make_error_code(std::errc::io_error);
    at += *n;
    size -= *n;
  }
  return {};
}

ErrorOr<std::size_t> readUpTo(int fd, void *bytes, std::size_t size) {
  unsigned char *at = static_cast<unsigned char *>(bytes);
  std::size_t got = 0;
  while (got < size) {
    ErrorOr<std::size_t> n = host().read(fd, at + got, size - got);
    // A pipe opened to be read without waiting holds no more.
    if (n.error() == std::errc::resource_unavailable_try_again)
      break;
    if (!n)
      return n.error();
    if (*n == 0)
      break;
    got += *n;
  }
  return got;
}

} // namespace os

} // namespace wendrake
