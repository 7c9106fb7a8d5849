// What each operation of the platform layer promises, as one table run on
// every backend of this build: the real system's (POSIX or Windows) and
// the one held in memory. A row that a system cannot honour is skipped
// there, with its reason.
#include "platform/link_following.h"
#include "platform/memory/memory_system.h"
#include "support/faulty_system.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace wendrake;

namespace {

using os::Access;
using os::kWorkingFolder;
using os::System;

// A backend with an empty working folder of its own.
struct Backend {
  const char *name;
  bool links;   // whether a test can plant a link in it
  bool windows; // the real system is Windows
  // Set for the real system, while memory is set for the other one; exactly one of the two is
  // non-null, so testing either pointer tells which backend this is.
  std::unique_ptr<ScratchFolder> folder;
  std::unique_ptr<os::MemorySystem> memory;
  // Not owned. For the memory backend it points into the object that memory holds, which stays put
  // on the heap when the Backend is moved, but dies with it.
  System *system;

  // Note the order: symlink takes the text first and the name second. With the real system on
  // Windows this plants nothing, so a row must first consult links, through its skip or in its
  // body.
  void plantLink(const std::string &name, const std::string &text) {
    if (memory)
      memory->makeLink(name, text);
#ifndef _WIN32
    else
      ASSERT_EQ(::symlink(text.c_str(), name.c_str()), 0);
#endif
  }
};

// Every row gets a backend from here, so rows can reuse names such as "a" without seeing each
// other's files.
Backend fresh(bool native) {
  Backend b;
  if (native) {
    b.folder = std::make_unique<ScratchFolder>();
    b.system = &os::nativeSystem();
#ifdef _WIN32
    b.name = "Windows";
    b.windows = true;
    b.links = false;
#else
    b.name = "POSIX";
    b.windows = false;
    b.links = true;
#endif
  } else {
    b.memory = std::make_unique<os::MemorySystem>();
    b.system = b.memory.get();
    b.name = "memory";
    b.windows = false;
    b.links = true;
  }
  return b;
}

// A new file name holding bytes, made through the system itself.
void create(System &s, const std::string &name, const std::string &bytes) {
  // CreateNew makes the setup fail if the name is already there. A failed ASSERT leaves this
  // helper but not the row that called it.
  auto fd = s.openFile(kWorkingFolder, name, Access::CreateNew);
  ASSERT_TRUE(fd) << fd.error().message();
  // Calls that return just an error read as false on success, hence ASSERT_FALSE here and for
  // close, rename, link and remove. Calls that return a value or an error, such as openFile, read
  // as true on success.
  ASSERT_FALSE(os::writeAll(*fd, bytes.data(), bytes.size()));
  ASSERT_FALSE(s.close(*fd));
}

// Reads at most 64 bytes, so the rows keep their files short. A failure comes back as its message
// in parentheses, which makes the comparison in the row fail and shows the cause.
std::string contents(System &s, const std::string &name) {
  auto fd = s.openFile(kWorkingFolder, name, Access::Read);
  if (!fd)
    return "(" + fd.error().message() + ")";
  char bytes[64];
  auto got = os::readUpTo(*fd, bytes, sizeof bytes);
  s.close(*fd);
  return got ? std::string(bytes, *got) : "(" + got.error().message() + ")";
}

// Does not follow a link, so a link counts as existing whatever it points to. Any error from
// status, not just a missing name, gives false.
bool exists(System &s, const std::string &name) {
  return bool(s.status(kWorkingFolder, name, false));
}

// The skip is asked before check runs; the text it returns is printed as the reason.
struct Row {
  const char *title;
  // Why the row cannot hold on a backend, or nullptr where it can.
  std::function<const char *(const Backend &)> skip;
  std::function<void(Backend &)> check;
};

const char *never(const Backend &) { return nullptr; }
const char *withoutLinks(const Backend &b) {
  return b.links ? nullptr : "the program follows no link of its own here";
}
const char *onWindows(const Backend &b) {
  return b.windows ? "Windows tells a file's writers by its sharing modes"
                   : nullptr;
}

const Row kRows[] = {
    {"a new file is made once: CreateNew refuses a name that is taken", never,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "a", "first");
       auto again = s.openFile(kWorkingFolder, "a", Access::CreateNew);
       EXPECT_EQ(again.error(), std::errc::file_exists);
       // The refused open must also leave the bytes alone: failing after having emptied the file
       // would break the promise.
       EXPECT_EQ(contents(s, "a"), "first");
     }},
    {"a temporary file stays once renamed, and goes once removed", never,
     [](Backend &b) {
       System &s = *b.system;
       // The loop variable picks the ending: where it holds a name, the temporary file is renamed
       // to it, and otherwise the file is removed. The name "t" must be gone either way.
       for (const char *kept : {"kept", ""}) {
         auto fd = s.openFile(kWorkingFolder, "t", Access::CreateTemporary);
         ASSERT_TRUE(fd) << fd.error().message();
         ASSERT_FALSE(os::writeAll(*fd, "new", 3));
         ASSERT_FALSE(s.close(*fd));
         if (*kept) {
           EXPECT_FALSE(s.rename(kWorkingFolder, "t", kept));
           EXPECT_EQ(contents(s, kept), "new");
         } else {
           EXPECT_FALSE(s.remove(kWorkingFolder, "t"));
         }
         EXPECT_FALSE(exists(s, "t"));
       }
     }},
    {"rename replaces its target in one step", never,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "new", "new");
       create(s, "old", "old");
       EXPECT_FALSE(s.rename(kWorkingFolder, "new", "old"));
       EXPECT_EQ(contents(s, "old"), "new");
       EXPECT_FALSE(exists(s, "new"));
     }},
    {"renameNoReplace gives a free name, and refuses a taken one", never,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "a", "a");
       create(s, "b", "b");
       EXPECT_EQ(s.renameNoReplace(kWorkingFolder, "a", "b"),
                 std::errc::file_exists);
       // A refusal must leave both names as they were, so the source is checked as well as the
       // target.
       EXPECT_EQ(contents(s, "a"), "a");
       EXPECT_EQ(contents(s, "b"), "b");
       EXPECT_FALSE(s.renameNoReplace(kWorkingFolder, "a", "c"));
       EXPECT_EQ(contents(s, "c"), "a");
       EXPECT_FALSE(exists(s, "a"));
     }},
    {"link gives a second name to one file, never over a taken one", never,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "a", "a");
       create(s, "b", "b");
       EXPECT_EQ(s.link(kWorkingFolder, "a", "b"), std::errc::file_exists);
       EXPECT_FALSE(s.link(kWorkingFolder, "a", "c"));
       auto a = s.status(kWorkingFolder, "a", false);
       auto c = s.status(kWorkingFolder, "c", false);
       ASSERT_TRUE(a && c);
       // Equal contents would also fit a copy. The same inode on the same device shows that both
       // names lead to one file.
       EXPECT_EQ(a->inode, c->inode);
       EXPECT_EQ(a->device, c->device);
     }},
    {"a rename onto another name of the same file leaves both",
     [](const Backend &b) -> const char * {
       return b.windows ? "Windows renames onto another name of the same "
                          "file as onto any file: one name is left"
                        : nullptr;
     },
     [](Backend &b) {
       System &s = *b.system;
       create(s, "a", "a");
       ASSERT_FALSE(s.link(kWorkingFolder, "a", "b"));
       // POSIX has rename succeed and do nothing when both names already belong to the same file,
       // so a caller that wants the first name gone has to remove it itself.
       EXPECT_FALSE(s.rename(kWorkingFolder, "a", "b"));
       EXPECT_TRUE(exists(s, "a"));
       EXPECT_TRUE(exists(s, "b"));
     }},
    {"a file opened to read takes no write; one opened to write does", never,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "a", "a");
       for (Access access :
            {Access::Read, Access::ReadNow, Access::ReadStream}) {
         auto fd = s.openFile(kWorkingFolder, "a", access);
         ASSERT_TRUE(fd);
         // The open itself succeeds for all three ways of reading; it is the write that must be
         // refused.
         EXPECT_FALSE(s.write(*fd, "b", 1));
         s.close(*fd);
       }
       EXPECT_EQ(contents(s, "a"), "a");
       auto fd = s.openFile(kWorkingFolder, "a", Access::Write);
       ASSERT_TRUE(fd);
       EXPECT_TRUE(s.write(*fd, "b", 1));
       s.close(*fd);
       // The byte replaces the old one instead of following it: an open for Write starts at the
       // beginning and does not append.
       EXPECT_EQ(contents(s, "a"), "b");
     }},
    {"remove takes a name; a missing one is ENOENT", never,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "a", "a");
       EXPECT_FALSE(s.remove(kWorkingFolder, "a"));
       EXPECT_FALSE(exists(s, "a"));
       EXPECT_EQ(s.remove(kWorkingFolder, "a"),
                 std::errc::no_such_file_or_directory);
     }},
    {"readLink gives a link's text, and none for a file", withoutLinks,
     [](Backend &b) {
       // Reading links is not part of System but of LinkFollowing. The cast throws std::bad_cast
       // on a backend without it.
       auto &s = dynamic_cast<os::LinkFollowing &>(*b.system);
       create(s, "a", "a");
       auto file = s.readLink(kWorkingFolder, "a");
       ASSERT_TRUE(file);
       // There are two layers: the outer result says whether the name could be examined, and the
       // inner one is empty when the name is not a link. A regular file is therefore a success
       // without a text, while a missing name is an error.
       EXPECT_FALSE(*file);
       EXPECT_EQ(s.readLink(kWorkingFolder, "missing").error(),
                 std::errc::no_such_file_or_directory);
       b.plantLink("l", "a");
       auto link = s.readLink(kWorkingFolder, "l");
       ASSERT_TRUE(link && *link);
       EXPECT_EQ((*link)->text, "a");
     }},
    {"locate finds the file behind a name, a new one's name, and a link's",
     never,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "a", "a");
       auto file = s.locate("a");
       ASSERT_TRUE(file) << file.error().message();
       EXPECT_EQ(file->leaf, "a");
       EXPECT_EQ(file->where, "./");
       EXPECT_TRUE(file->folder.valid());
       ASSERT_TRUE(file->seen);
       EXPECT_EQ(file->seen->kind, os::FileKind::Regular);
       EXPECT_FALSE(file->linked || file->inPlace);
       auto missing = s.locate("missing");
       ASSERT_TRUE(missing);
       EXPECT_EQ(missing->leaf, "missing");
       // A missing file is not an error for locate: the result still names the leaf, so that a new
       // file can be made there, and an empty seen tells that nothing exists yet.
       EXPECT_FALSE(missing->seen);
       if (!b.links)
         return;
       b.plantLink("l", "a");
       auto link = s.locate("l");
       ASSERT_TRUE(link);
       // The leaf is the name of the target, "a", not that of the link, "l"; linked records that a
       // link was passed on the way.
       EXPECT_EQ(link->leaf, "a");
       EXPECT_TRUE(link->linked);
       EXPECT_TRUE(link->seen && os::sameFile(*link->seen, *file->seen));
     }},
    {"status follows a link only where asked", withoutLinks,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "a", "a");
       b.plantLink("l", "a");
       EXPECT_EQ(s.status(kWorkingFolder, "l", false)->kind,
                 os::FileKind::Link);
       EXPECT_EQ(s.status(kWorkingFolder, "l", true)->kind,
                 os::FileKind::Regular);
     }},
    {"openFolder refuses a link as its last name", withoutLinks,
     [](Backend &b) {
       System &s = *b.system;
       // The link points to a folder that can be opened, as the call on "." below shows, so the
       // refusal can only come from the link itself.
       b.plantLink("l", ".");
       auto opened = s.openFolder(kWorkingFolder, "l");
       EXPECT_FALSE(opened);
       auto real = s.openFolder(kWorkingFolder, ".");
       ASSERT_TRUE(real);
       s.close(*real);
     }},
    {"a folder's lock is one descriptor's at a time, until it is closed", never,
     [](Backend &b) {
       System &s = *b.system;
       // Two separate opens in one process: the lock belongs to the descriptor, not to the
       // process, so the second one finds it Busy until the first is closed.
       auto first = s.openFolder(kWorkingFolder, ".");
       auto second = s.openFolder(kWorkingFolder, ".");
       ASSERT_TRUE(first && second);
       EXPECT_EQ(*s.tryLock(*first), os::Lock::Taken);
       EXPECT_EQ(*s.tryLock(*second), os::Lock::Busy);
       s.close(*first);
       EXPECT_EQ(*s.tryLock(*second), os::Lock::Taken);
       s.close(*second);
     }},
    {"a folder's lock file is made where it is missing, empty, and its lock "
     "is one descriptor's at a time, until it is closed",
     never,
     [](Backend &b) {
       System &s = *b.system;
       auto folder = s.openFolder(kWorkingFolder, ".");
       ASSERT_TRUE(folder);
       // With false a missing lock file is reported and not made. With true it is made, after
       // which false is enough to open it.
       EXPECT_EQ(s.openLockFile(*folder, false).error(),
                 std::errc::no_such_file_or_directory);
       auto first = s.openLockFile(*folder, true);
       auto second = s.openLockFile(*folder, false);
       ASSERT_TRUE(first && second);
       auto named = s.status(*folder, os::kLockFileName, false);
       ASSERT_TRUE(named);
       EXPECT_EQ(named->kind, os::FileKind::Regular);
       EXPECT_EQ(named->size, 0u);
       // Both descriptors must lead to the file that now bears the name; locks on two different
       // files would not exclude each other.
       EXPECT_TRUE(os::sameFile(*s.statusOf(*first), *named));
       EXPECT_TRUE(os::sameFile(*s.statusOf(*second), *named));
       EXPECT_EQ(*s.tryLockFile(*first), os::Lock::Taken);
       EXPECT_EQ(*s.tryLockFile(*second), os::Lock::Busy);
       s.close(*first);
       EXPECT_EQ(*s.tryLockFile(*second), os::Lock::Taken);
       s.close(*second);
       EXPECT_FALSE(s.remove(*folder, os::kLockFileName));
       s.close(*folder);
     }},
    {"a folder's lock file is never a link, a folder or a FIFO followed",
     withoutLinks,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "elsewhere", "not a lock");
       b.plantLink(os::kLockFileName, "elsewhere");
       auto folder = s.openFolder(kWorkingFolder, ".");
       ASSERT_TRUE(folder);
       // Even when allowed to make the file, the call must not go through the planted link, and
       // the target must keep its bytes.
       EXPECT_FALSE(s.openLockFile(*folder, true));
       EXPECT_EQ(contents(s, "elsewhere"), "not a lock");
       s.close(*folder);
     }},
    {"a watch of a file's writers finds those it has, its own included, "
     "and tells of one that opens it later, whose open is held",
     onWindows,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "a", "a");
       auto writer = s.openFile(kWorkingFolder, "a", Access::Write);
       auto reader = s.openFile(kWorkingFolder, "a", Access::ReadNow);
       ASSERT_TRUE(writer && reader);
       // A writer in this same process counts too. It has to be closed before a watch can report
       // None.
       EXPECT_EQ(*s.watchWriters(*reader), os::Writers::Some);
       s.close(*writer);
       // This second call starts the watch that the rest of the row relies on: writerCame then
       // tells of writers that come after it, and at first there are none.
       EXPECT_EQ(*s.watchWriters(*reader), os::Writers::None);
       EXPECT_FALSE(*s.writerCame(*reader));
       // The kernel holds an open that may wait, and refuses at once one
       // that may not, as this one, which opens without waiting first.
       auto late = s.openFile(kWorkingFolder, "a", Access::Write);
       // A folder is set just for the real system, so the refusal is demanded there. In memory the
       // open may succeed or not; what both must do is report the writer below.
       if (b.folder) {
         EXPECT_EQ(late.error(), std::errc::resource_unavailable_try_again);
       }
       EXPECT_TRUE(*s.writerCame(*reader));
       if (late)
         s.close(*late);
       s.close(*reader);
     }},
    {"exchange swaps two names in one step, or does nothing where it cannot",
     never,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "a", "a");
       create(s, "b", "b");
       auto swapped = s.exchange(kWorkingFolder, "a", "b");
       ASSERT_TRUE(swapped) << swapped.error().message();
       // Being unable to swap is a success that holds false, not an error. A caller must look at
       // the value as well, because both names then still have their old contents.
       EXPECT_EQ(*swapped, !b.windows);
       EXPECT_EQ(contents(s, "a"), *swapped ? "b" : "a");
       EXPECT_EQ(contents(s, "b"), *swapped ? "a" : "b");
     }},
    {"a file's names are counted", never,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "a", "a");
       EXPECT_EQ(s.status(kWorkingFolder, "a", false)->links, 1u);
       ASSERT_FALSE(s.link(kWorkingFolder, "a", "b"));
       EXPECT_EQ(s.status(kWorkingFolder, "a", false)->links, 2u);
     }},
    {"a folder's names are synced, or said to need no sync", never,
     [](Backend &b) {
       System &s = *b.system;
       auto folder = s.openFolder(kWorkingFolder, ".");
       ASSERT_TRUE(folder);
       auto synced = s.syncFolder(*folder);
       EXPECT_FALSE(synced.error());
       // False with no error means that no sync was needed, which is what Windows answers.
       EXPECT_EQ(*synced, !b.windows);
       s.close(*folder);
     }},
    {"a new file takes the old one's protection from writing", never,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "old", "old");
       auto old = s.status(kWorkingFolder, "old", false);
       ASSERT_TRUE(old);
       os::FileStatus readOnly = *old;
       // The mode is changed in a copy of the status, while the file "old" itself is left as it
       // was. The new file can thus turn read-only only if takeMetadata uses the status it is
       // given.
       readOnly.mode = 0444;
       auto from = s.openFile(kWorkingFolder, "old", Access::Read);
       ASSERT_TRUE(from);
       auto fd = s.openFile(kWorkingFolder, "new", Access::CreateNew);
       ASSERT_TRUE(fd);
       EXPECT_FALSE(s.takeMetadata(*fd, *from, &readOnly));
       s.close(*fd);
       s.close(*from);
       auto made = s.status(kWorkingFolder, "new", false);
       ASSERT_TRUE(made);
       // 0222 covers the write bits of owner, group and others, and 0444 has none of them, so all
       // three must be clear.
       EXPECT_EQ(made->mode & 0222, 0u);
       // Windows removes no read-only file with its folder.
       if (b.folder)
         std::filesystem::permissions("new",
                                      std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::add);
     }},
    {"listFolder names every entry", never,
     [](Backend &b) {
       System &s = *b.system;
       create(s, "a", "a");
       create(s, "b", "b");
       auto names = s.listFolder(kWorkingFolder);
       ASSERT_TRUE(names);
       // Entries are searched for one by one, since their order is not promised, and further names
       // in the list would not fail the row.
       for (const char *name : {"a", "b"})
         EXPECT_NE(std::find(names->begin(), names->end(), name), names->end())
             << name;
     }},
};

TEST(SystemContract, EveryBackendKeepsEachOperationsPromise) {
  for (bool native : {true, false}) {
    for (const Row &row : kRows) {
      Backend b = fresh(native);
      SCOPED_TRACE(std::string(b.name) + ": " + row.title);
      if (const char *why = row.skip(b)) {
        // The reason is printed by hand because GTEST_SKIP would return from the whole test, and
        // the rows and backends still to come would not run.
        std::cout << "[ skipped  ] " << b.name << ": " << row.title << ": "
                  << why << "\n";
        continue;
      }
      // Declared after b, so it is destroyed first, while the system it refers to is still alive.
      // Helpers such as writeAll and readUpTo are handed no System, so this must be in place
      // before the row runs.
      SystemInUse use(*b.system); // for the helpers that retry
      // A failed ASSERT returns from the row's own function, so the remaining rows are still
      // checked.
      row.check(b);
    }
  }
}

} // namespace
