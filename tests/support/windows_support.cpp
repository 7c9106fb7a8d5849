/*
 * Wraps Win32 calls so that tests can hold files open, change attributes, make links and long
 * folders, and cut a child process short. Names come in as UTF-8 and are widened before each
 * wide-character call. A held file keeps its handle from construction to destruction, and its
 * locks act through that handle. The two process runners build a quoted command line, start the
 * child detached with redirected streams, and return only after it has exited.
 */
#include "support/windows_support.h"

#include <filesystem>

#include <windows.h>

namespace wendrake {

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string &text) {
  return fs::u8path(text).wstring();
}

std::wstring longForm(const std::string &name) {
  return L"\\\\?\\" + fs::absolute(fs::u8path(name)).wstring();
}

} // namespace

// OPEN_ALWAYS creates a missing file empty and leaves the bytes of an existing one alone. A share
// mode of 0 makes other opens fail while this handle lives.
HeldFile::HeldFile(const std::string &name, Sharing sharing)
    : handle_(::CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                            sharing == Nothing ? 0
                            : sharing == ReadAndWrite
                                ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                : FILE_SHARE_READ | FILE_SHARE_WRITE |
                                      FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, 0, nullptr)) {}

HeldFile::~HeldFile() { ::CloseHandle(handle_); }

// Without LOCKFILE_FAIL_IMMEDIATELY this waits for a conflicting lock to go. The zeroed OVERLAPPED
// puts the range at offset 0, and unlockFirstByte must name the same range.
bool HeldFile::lockFirstByte() {
  OVERLAPPED at = {};
  return ::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

bool HeldFile::unlockFirstByte() {
  OVERLAPPED at = {};
  return ::UnlockFileEx(handle_, 0, 1, 0, &at) != 0;
}

// Sets the whole attribute set rather than one bit, so either value also clears a hidden mark.
bool setReadOnly(const std::string &name, bool readOnly) {
  return ::SetFileAttributesW(wide(name).c_str(),
                              readOnly ? FILE_ATTRIBUTE_READONLY
                                       : FILE_ATTRIBUTE_NORMAL) != 0;
}

bool setHidden(const std::string &name) {
  return ::SetFileAttributesW(wide(name).c_str(), FILE_ATTRIBUTE_HIDDEN) != 0;
}

bool isHidden(const std::string &name) {
  DWORD attributes = ::GetFileAttributesW(wide(name).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would
  // count as hidden.
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_HIDDEN);
}

bool makeLink(const std::string &name, const std::string &target) {
  return ::CreateSymbolicLinkW(wide(name).c_str(), wide(target).c_str(), 0) !=
         0;
}

bool runAndEnd(const std::string &path, const std::string &args,
               unsigned microseconds) {
  std::wstring line = L"\"" + wide(path) + L"\" " + wide(args);
  // No console of its own (under wine, a console host outlives the run
  // and keeps wine's services up), and nothing it prints.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into its command line, hence the mutable buffer. Handle inheritance
  // is on so that the child receives the redirected streams.
  bool started = ::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE,
                                  DETACHED_PROCESS, nullptr, nullptr, &startup,
                                  &process) != 0;
  ::CloseHandle(null);
  if (!started)
    return false;
  // Whole milliseconds only: 2500 waits 2 ms, and anything under 1000 just polls once. A timeout
  // means that the child is still running.
  bool ended = ::WaitForSingleObject(process.hProcess, microseconds / 1000) ==
               WAIT_TIMEOUT;
  // TerminateProcess returns before the child is gone; the endless wait after it ensures that the
  // child's own file handles are closed when the caller looks at the folder.
  if (ended)
    ::TerminateProcess(process.hProcess, 1);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return ended;
}

bool endWhenReady(const std::string &path, const std::string &args) {
  std::wstring line = L"\"" + wide(path) + L"\" " + wide(args);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE reader = nullptr, writer = nullptr;
  if (!::CreatePipe(&reader, &writer, &inherit, 0))
    return false;
  ::SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writer;
  startup.hStdInput = startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  bool started = ::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE,
                                  DETACHED_PROCESS, nullptr, nullptr, &startup,
                                  &process) != 0;
  ::CloseHandle(writer);
  std::string said;
  char buffer[64];
  DWORD got = 0;
  // The parent's writer is closed by now, so a child that exits without the word ends the loop
  // instead of blocking it. Searching all the text so far finds "ready" even when split over two
  // reads, as "rea" and "dy".
  while (started && said.find("ready") == std::string::npos &&
         ::ReadFile(reader, buffer, sizeof buffer, &got, nullptr) && got)
    said.append(buffer, got);
  ::CloseHandle(reader);
  if (!started)
    return false;
  bool ready = said.find("ready") != std::string::npos;
  ::TerminateProcess(process.hProcess, 1);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return ready;
}

bool makeLongFolder(const std::string &name) {
  return ::CreateDirectoryW(longForm(name).c_str(), nullptr) != 0;
}

// Counts the path without the prefix that longForm adds.
std::size_t fullPathLength(const std::string &name) {
  return fs::absolute(fs::u8path(name)).wstring().size();
}

} // namespace wendrake
