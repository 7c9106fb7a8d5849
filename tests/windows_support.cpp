/*
 * Gives the tests Win32 file calls that take UTF-8 names, with HeldFile keeping a file open until
 * it is destroyed.
 */
#include "windows_support.h"

#include <filesystem>

#include <windows.h>

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string &text) {
  return fs::u8path(text).wstring();
}

std::wstring longForm(const std::string &name) {
  // This prefix allows paths past 260 characters but takes only full ones, hence absolute.
  return L"\\\\?\\" + fs::absolute(fs::u8path(name)).wstring();
}

} // namespace

HeldFile::HeldFile(const std::string &name, bool shared)
    : handle_(::CreateFileW(
          wide(name).c_str(), GENERIC_READ | GENERIC_WRITE,
          shared ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0,
          nullptr, OPEN_ALWAYS, 0, nullptr)) {}

HeldFile::~HeldFile() { ::CloseHandle(handle_); }

bool HeldFile::lockFirstByte() {
  OVERLAPPED at = {};
  // Locks one byte at offset 0, waiting if another handle has it.
  return ::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

bool HeldFile::unlockFirstByte() {
  OVERLAPPED at = {};
  return ::UnlockFileEx(handle_, 0, 1, 0, &at) != 0;
}

bool setReadOnly(const std::string &name, bool readOnly) {
  // Sets all attributes at once, dropping those the file had.
  return ::SetFileAttributesW(wide(name).c_str(),
                              readOnly ? FILE_ATTRIBUTE_READONLY
                                       : FILE_ATTRIBUTE_NORMAL) != 0;
}

bool makeLongFolder(const std::string &name) {
  return ::CreateDirectoryW(longForm(name).c_str(), nullptr) != 0;
}

std::size_t fullPathLength(const std::string &name) {
  return fs::absolute(fs::u8path(name)).wstring().size();
}
