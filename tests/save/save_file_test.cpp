// SaveFile called directly: what it reads, and what one write leaves in
// the folder, byte for byte.
#include "save/savefile.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace wendrake;

namespace {

// One read, and one write, each by a file object of its own.
saveData load(const std::string &fn, std::error_code &ec) {
  // A fresh object for each read, so nothing an earlier call left in one can shape the result. The
  // record is returned even when ec holds an error, which lets a test check both.
  SaveFile file;
  saveData record;
  ec = file.open(fn, record).code;
  return record;
}

std::error_code save(const std::string &fn, const saveData &record) {
  SaveFile file;
  // The object has to know its file before write is called, since write takes only the record.
  file.switchTo(fn);
  return file.write(record).failure.code;
}

// While it lives, no file may grow past 0 bytes.
class NoRoomToWrite {
public:
  // setFileSizeLimit hands back the limit it replaces, and the destructor sets that again. The
  // limit holds for the whole process, so an object should live only as long as the write it is
  // meant to stop.
  NoRoomToWrite() : old_(setFileSizeLimit(0)) {}
  ~NoRoomToWrite() { setFileSizeLimit(old_); }

private:
  rlim_t old_;
};

mode_t modeOf(const std::string &path) {
  struct stat st;
  // lstat looks at the entry itself, so a link left where a file belongs would show the link's own
  // mode.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

struct LoadCase {
  const char *title;
  // Tells a missing file from an empty one, as contents is "" for both.
  bool exists;
  std::string contents;
  std::string record; // the 598 bytes load gives
};

TEST(Load, FillsTheRecordFromTheFrontOfTheFile) {
  std::string sample = bytesOf(sampleRecord());
  std::string zeros(kRecordSize, '\0');
  std::string tenBytes = "0123456789";
  // Short contents are filled up with zeros (10 + 588 = 598), and of a file of 598 + 102 = 700
  // bytes the last 102 are left out.
  const LoadCase cases[] = {
      {"missing file", false, "", zeros},
      {"empty file", true, "", zeros},
      {"ten bytes", true, tenBytes, tenBytes + std::string(588, '\0')},
      {"whole record", true, sample, sample},
      {"longer file", true, sample + std::string(102, 'z'), sample},
  };
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    if (c.exists)
      writeFile("a.sav", c.contents);
    std::error_code ec;
    saveData record = load("a.sav", ec);
    // A missing file is no error: it loads as zeros, just as an empty one does.
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(bytesOf(record), c.record);
  }
}

TEST(Load, ReadsAPipeUpToTheRecordAndNoFurther) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string sample = bytesOf(sampleRecord());
  std::string rest = "after the record";
  std::string sent = sample + rest;
  // The 598 + 16 = 614 bytes fit in the pipe's buffer, so this write returns with no reader at
  // work. Closing the end afterwards lets a read past the data find the end instead of waiting.
  ASSERT_EQ(::write(ends[1], sent.data(), sent.size()),
            static_cast<ssize_t>(sent.size()));
  ::close(ends[1]);

  std::error_code ec;
  saveData record = load("/dev/fd/" + std::to_string(ends[0]), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(bytesOf(record), sample);

  char left[64];
  // Bytes read from a pipe are gone from it, so had load read ahead by even one byte, the 16 bytes
  // of rest would come back short.
  ssize_t n = ::read(ends[0], left, sizeof left);
  ::close(ends[0]);
  EXPECT_EQ(std::string(left, n > 0 ? n : 0), rest);
}

TEST(Load, ReportsAFileThatExistsButCannotBeRead) {
  ScratchFolder folder;
  makeFiles({{"a.sav", kFolder}});
  std::error_code ec;
  saveData record = load("a.sav", ec);
  // Only a missing file passes for an empty save. A folder is reported, and the record still comes
  // back as zeros, not half filled.
  EXPECT_EQ(ec, std::errc::is_a_directory);
  EXPECT_EQ(bytesOf(record), bytesOf(zeroRecord()));
}

TEST(Save, WritesTheWholeRecordMarkedAsLoaded) {
  ScratchFolder folder;
  // Longer than the record, so that writing over the front of it without cutting it would leave
  // 402 bytes of x behind.
  writeFile("a.sav", std::string(1000, 'x'));
  saveData record = sampleRecord();
  ASSERT_FALSE(save("a.sav", record));
  // Cut to the record, with what it held kept.
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", saved(record)},
                                 {"a.sav~", std::string(1000, 'x')}}));

  std::error_code ec;
  EXPECT_EQ(bytesOf(load("a.sav", ec)), saved(record));
}

TEST(Save, NewFileGetsTheUsualPermissions) {
  ScratchFolder folder;
  // A new file asks for 0666, and 0666 without the bits of 027 is 0640. The old mask is put back
  // before the first ASSERT, which would leave the function and let 027 reach later tests.
  mode_t mask = ::umask(027);
  std::error_code ec = save("a.sav", zeroRecord());
  ::umask(mask);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(modeOf("a.sav") & 07777, 0640u);
}

TEST(Save, KeepsThePermissionBitsOfTheFileItReplaces) {
  for (mode_t mode : {0600u, 0604u, 02751u, 0444u}) {
    // The trace prints the mode in decimal: 0600 shows as 384.
    SCOPED_TRACE(mode);
    // Only root may replace a save that its owner cannot write; others are
    // refused, as the tests of a player's permissions show.
    if (!(mode & S_IWUSR) && ::geteuid() != 0)
      continue;
    ScratchFolder folder;
    writeFile("a.sav", "old");
    // chmod sets the bits exactly, whereas those of a file just created depend on the umask.
    ASSERT_EQ(::chmod("a.sav", mode), 0);
    ASSERT_FALSE(save("a.sav", sampleRecord()));
    EXPECT_EQ(modeOf("a.sav") & 07777, mode);
    EXPECT_EQ(readFile("a.sav"), saved(sampleRecord()));
  }
}

TEST(Save, ReplacesTheFileBehindSymbolicLinks) {
  ScratchFolder folder;
  makeFiles({{"saves", kFolder}, {"saves/real.sav", "old"}});
  ASSERT_EQ(::symlink("saves/real.sav", "first.sav"), 0);
  ASSERT_EQ(::symlink("first.sav", "second.sav"), 0);
  // A link's text is read from the folder the link is in, so this one names saves/missing.sav, the
  // file the second save has to create.
  ASSERT_EQ(::symlink("missing.sav", "saves/dangling.sav"), 0);

  ASSERT_FALSE(save("second.sav", sampleRecord()));
  ASSERT_FALSE(save("saves/dangling.sav", zeroRecord()));

  std::string link = kLink;
  EXPECT_EQ(filesIn("."), (Files{{"first.sav", link + "saves/real.sav"},
                                 {"second.sav", link + "first.sav"},
                                 {"saves", kFolder}}));
  // "old" was no save, and is kept beside the real file.
  EXPECT_EQ(filesIn("saves"), (Files{{"real.sav", saved(sampleRecord())},
                                     {"real.sav~", "old"},
                                     {"dangling.sav", link + "missing.sav"},
                                     {"missing.sav", saved(zeroRecord())}}));
}

TEST(Save, HandlesANameOfTheLongestLength) {
  ScratchFolder folder;
  // 255 bytes is the usual limit for one name, so a temporary name made by adding to this one
  // would be refused.
  std::string name(255, 'n');
  ASSERT_FALSE(save(name, sampleRecord()));
  EXPECT_EQ(filesIn("."), (Files{{name, saved(sampleRecord())}}));
}

struct FailureCase {
  const char *title;
  std::string target;
  // Both the files made before the save and those expected after it, since a failed save may
  // change nothing.
  Files before;
  std::errc error;
  bool fileSizeLimit;
};

TEST(Save, FailureLeavesEveryFileAsItWas) {
  // 602 bytes, four more than a record, so a file cut to the record before the failure would show.
  std::string old = bytesOf(sampleRecord()) + "tail";
  const FailureCase cases[] = {
      {"missing folder",
       "missing/a.sav",
       {{"a.sav", old}},
       std::errc::no_such_file_or_directory,
       false},
      {"folder as target",
       "a.sav",
       {{"a.sav", kFolder}},
       std::errc::is_a_directory,
       false},
      {"write fails partway",
       "a.sav",
       {{"a.sav", old}},
       std::errc::file_too_large,
       true},
      {"new file cannot be written",
       "b.sav",
       {{"a.sav", old}},
       std::errc::file_too_large,
       true},
      {"name too long",
       std::string(256, 'n'),
       {{"a.sav", old}},
       std::errc::filename_too_long,
       false},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    makeFiles(c.before);
    std::error_code ec;
    if (c.fileSizeLimit) {
      // Set only after makeFiles, which has to write too, and lifted at the end of this block,
      // before the next case makes its files.
      NoRoomToWrite limit;
      ec = save(c.target, zeroRecord());
    } else {
      ec = save(c.target, zeroRecord());
    }
    EXPECT_EQ(ec, c.error) << ec.message();
    // Also shows a new b.sav left behind empty.
    EXPECT_EQ(filesIn("."), c.before);
  }
}

// A FIFO is written where it is, and never waited on to be opened: one
// with no reader is refused at once, as the system refuses it.
TEST(Save, WritesAFifoInPlace) {
  ScratchFolder folder;
  ASSERT_EQ(::mkfifo("pipe.sav", 0644), 0);
  std::error_code ec = save("pipe.sav", sampleRecord());
  EXPECT_EQ(ec, std::errc::no_such_device_or_address) << ec.message();

  // O_NONBLOCK lets the reading end open with no writer there. Without it this open would wait for
  // a writer that only this same thread could supply.
  int reader = ::open("pipe.sav", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ec = save("pipe.sav", sampleRecord());
  EXPECT_FALSE(ec) << ec.message();
  // One byte more than a record, so that anything sent after it would show.
  char received[kRecordSize + 1];
  ssize_t n = ::read(reader, received, sizeof received);
  ::close(reader);
  EXPECT_EQ(std::string(received, n > 0 ? n : 0), saved(sampleRecord()));
  EXPECT_EQ(filesIn("."), (Files{{"pipe.sav", kFifo}}));
}

TEST(Save, WritesAPipeReachedThroughALinkInPlace) {
  ScratchFolder folder;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // /dev/fd/N is a link whose text ("pipe:[...]") names no file.
  std::error_code ec = save("/dev/fd/" + std::to_string(ends[1]), zeroRecord());
  ::close(ends[1]);
  EXPECT_FALSE(ec) << ec.message();
  char received[kRecordSize + 1];
  ssize_t n = ::read(ends[0], received, sizeof received);
  ::close(ends[0]);
  EXPECT_EQ(std::string(received, n > 0 ? n : 0), saved(zeroRecord()));
  // A save that followed the link's text as a path would have left a file of that name here.
  EXPECT_EQ(filesIn("."), Files{});
}

TEST(Save, WritesADeviceInPlace) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "making a device needs root";
  ScratchFolder folder;
  // The same device as /dev/null: it takes every write.
  ASSERT_EQ(::mknod("null.sav", S_IFCHR | 0666, makedev(1, 3)), 0);
  std::error_code ec = save("null.sav", sampleRecord());
  EXPECT_FALSE(ec) << ec.message();
  // Renaming a new file over the name would have made it a regular file.
  EXPECT_EQ(filesIn("."), (Files{{"null.sav", kDevice}}));
}

} // namespace
