/*
 * Builds what a test starts from and turns what it leaves into values that compare with ==. A
 * scratch folder becomes the working folder, so relative names in makeFiles and filesIn land
 * there; folders become maps from name to contents, and records become strings of bytes. The
 * sample record is the base from which saved and sampleWithHp derive the bytes an edit should
 * write.
 */
#include "support/support.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace wendrake {

namespace fs = std::filesystem;

// These markers share the map's values with real contents and are compared as text, so a regular
// file holding exactly "<folder>" could not be told from a folder.
const char *const kFolder = "<folder>";
const char *const kFifo = "<fifo>";
const char *const kDevice = "<device>";
const char *const kLink = "<link to>";

// The old working folder is noted before the change, for the destructor to return to.
ScratchFolder::ScratchFolder() : previous_(fs::current_path().u8string()) {
  static std::mt19937_64 random(std::random_device{}());
  // create_directory returns false where the name is already taken, which leaves path_ empty and
  // draws another name; after 100 such draws it gives up.
  for (int attempt = 0; path_.empty(); ++attempt) {
    if (attempt == 100)
      throw std::runtime_error("cannot make a scratch folder");
    fs::path folder = fs::temp_directory_path() /
                      ("wendrake-" + std::to_string(random() % 1000000000));
    // Only this process's own new folder, as mkdtemp makes it.
    if (fs::create_directory(folder)) {
      fs::permissions(folder, fs::perms::owner_all);
      path_ = folder.u8string();
    }
  }
  fs::current_path(fs::u8path(path_));
}

ScratchFolder::~ScratchFolder() {
  // Left before it is removed, since some platforms refuse to remove a working folder. The removal
  // takes an error code so that a failure there does not throw from the destructor.
  fs::current_path(fs::u8path(previous_));
  std::error_code ignored;
  fs::remove_all(fs::u8path(path_), ignored);
}

Files filesIn(const std::string &folder) {
  Files files;
  for (const fs::directory_entry &entry :
       fs::directory_iterator(fs::u8path(folder))) {
    std::string name = entry.path().filename().u8string();
    // Asked first because the other questions follow a link and would describe its target.
    if (entry.is_symlink())
      files[name] = kLink + fs::read_symlink(entry.path()).u8string();
    else if (entry.is_directory())
      files[name] = kFolder;
    else if (entry.is_fifo())
      files[name] = kFifo;
    else if (entry.is_character_file() || entry.is_block_file())
      files[name] = kDevice;
    else
      files[name] = readFile(entry.path().u8string());
  }
  return files;
}

void makeFiles(const Files &files) {
  for (const auto &[name, contents] : files) {
    if (contents == kFolder)
      fs::create_directory(fs::u8path(name));
    else
      writeFile(name, contents);
  }
}

std::string readFile(const std::string &path) {
  // Cleared so that the message cannot carry an error left by some earlier call.
  errno = 0;
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in)
    throw std::runtime_error(
        "cannot read " + path +
        (errno ? ": " + std::string(std::strerror(errno)) : std::string()));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const std::string &contents) {
  std::ofstream file(fs::u8path(path), std::ios::binary | std::ios::trunc);
  file << contents;
  // Flushed here because an error met while the destructor empties the buffer would go unnoticed.
  if (!file.flush())
    throw std::runtime_error("cannot write " + path);
}

std::string bytesOf(const saveData &record) {
  std::string bytes(kRecordSize, '\0');
  std::memcpy(&bytes[0], &record, kRecordSize);
  return bytes;
}

saveData recordOf(const std::string &bytes) {
  // Shorter text leaves the rest of the record zero; longer text is cut at kRecordSize.
  saveData record = zeroRecord();
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), kRecordSize));
  return record;
}

saveData zeroRecord() {
  saveData record;
  // Sets every byte, not field by field, so that records can be compared as bytes.
  std::memset(&record, 0, sizeof record);
  return record;
}

// Must change together with sampleRecord. Stat k holds 100 + k, so each number tells which index
// its line reads: Gold, 112, comes after LEVEL, 113, because the report does not follow index
// order.
const std::string kSampleListing = "Savename: Sample\n"
                                   "x: 11\n"
                                   "y: -12\n"
                                   "MAP = 4\n"
                                   "HP: 100\n"
                                   "MAX_HP: 101\n"
                                   "MP: 102\n"
                                   "MAX_MP: 103\n"
                                   "STR: 104\n"
                                   "DEF: 105\n"
                                   "AGI: 106\n"
                                   "VIT: 107\n"
                                   "INT: 108\n"
                                   "DEX: 109\n"
                                   "EXP: 110\n"
                                   "EXP to next level: 111\n"
                                   "LEVEL: 113\n"
                                   "Gold: 112\n"
                                   "EventIndex: 7\n"
                                   "Time played: 123456\n";

saveData sampleRecord() {
  saveData r = zeroRecord();
  std::strcpy(r.saveName, "Sample");
  r.posX = 11;
  r.posY = -12;
  r.curLevel = LEVEL4;
  for (int k = 0; k < ATTR_SIZE; ++k)
    r.playerStats[k] = 100 + k;
  r.curEvent = 7;
  for (std::size_t n = 0; n < kItemCount; ++n)
    r.playerItems[n] = 1000 + static_cast<std::int32_t>(n);
  for (int n = 0; n < ITEM_ATTR_SIZE; ++n)
    r.equipedItems[n] = 2000 + n;
  // Chests 0, 3, 6 and so on are set, the rest clear, so a shift by one or two shows.
  for (std::size_t n = 0; n < kChestCount; ++n)
    r.workingChests[n] = n % 3 == 0;
  r.timePlayed = 123456;
  return r;
}

std::string saved(saveData record,
                  const std::function<void(saveData &)> &edit) {
  if (edit)
    edit(record);
  // Set after the edit, so it holds whatever the edit did to the flag. The record is a copy, and
  // the caller's stays as it was.
  record.isLoaded = 1;
  return bytesOf(record);
}

std::string sampleWithHp(std::int32_t hp) {
  return saved(sampleRecord(), [hp](saveData &r) { r.playerStats[HP] = hp; });
}

int run(const std::vector<std::string> &args, std::ostream &out,
        std::ostream &err, const RunSettings &settings) {
  StringOutput shown, told;
  int status = wendrake::run(args, shown, told, settings);
  // Both texts reach the streams only after the walk returns, so how the two interleaved is lost.
  out << shown.text;
  err << told.text;
  return status;
}

Files filesUnder(const std::string &folder) {
  Files files;
  // Goes into subfolders but not through links to folders, which still read as kFolder. A link to
  // a file reads as that file's contents, unlike in filesIn.
  for (const fs::directory_entry &entry :
       fs::recursive_directory_iterator(fs::u8path(folder))) {
    std::string name =
        fs::relative(entry.path(), fs::u8path(folder)).generic_u8string();
    files[name] =
        entry.is_directory() ? kFolder : readFile(entry.path().u8string());
  }
  return files;
}

} // namespace wendrake
