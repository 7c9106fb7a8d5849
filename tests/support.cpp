#include "support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

const char *const kFolder = "<folder>";
const char *const kOther = "<other>";

ScratchFolder::ScratchFolder() : previous_(fs::current_path()) {
  std::string pattern =
      (fs::temp_directory_path() / "wendrake-XXXXXX").string();
  if (!::mkdtemp(&pattern[0]))
    throw std::runtime_error("cannot make a scratch folder");
  path_ = pattern;
  fs::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
  fs::current_path(previous_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Files filesIn(const std::string &folder) {
  Files files;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (entry.is_symlink() ||
        !(entry.is_regular_file() || entry.is_directory()))
      files[name] = kOther;
    else if (entry.is_directory())
      files[name] = kFolder;
    else
      files[name] = readFile(entry.path().string());
  }
  return files;
}

void makeFiles(const Files &files) {
  for (const auto &[name, contents] : files) {
    if (contents == kFolder)
      fs::create_directory(name);
    else
      writeFile(name, contents);
  }
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const std::string &contents) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << contents;
  if (!file.flush())
    throw std::runtime_error("cannot write " + path);
}

std::string bytesOf(const saveData &record) {
  std::string bytes(kRecordSize, '\0');
  std::memcpy(&bytes[0], &record, kRecordSize);
  return bytes;
}

saveData recordOf(const std::string &bytes) {
  saveData record = zeroRecord();
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), kRecordSize));
  return record;
}

saveData zeroRecord() {
  saveData record;
  std::memset(&record, 0, sizeof record);
  return record;
}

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
  for (std::size_t n = 0; n < kChestCount; ++n)
    r.workingChests[n] = n % 3 == 0;
  r.timePlayed = 123456;
  return r;
}

std::string saved(saveData record,
                  const std::function<void(saveData &)> &edit) {
  if (edit)
    edit(record);
  record.isLoaded = 1;
  return bytesOf(record);
}
