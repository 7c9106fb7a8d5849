// The Windows backend: every call the program makes to Windows is here.
//
// Descriptors are small integers that stand for a handle, of a file or of a
// folder. Win32 has no calls relative to an open folder, so a name in a
// folder is made into a full path from where the folder's own handle says
// it is now, through \\?\ so that no path is limited to 260 characters.
// Asks the C runtime for rand_s, its source of random numbers.
#define _CRT_RAND_S

#include "platform/process.h"
#include "platform/system.h"

#include <windows.h>

#include <aclapi.h>
#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace wendrake {

namespace os {
namespace {

// Another program (the game, a virus scan) may hold a save open for a
// moment; a replace is tried again for as long before it is reported.
constexpr DWORD kInUseWaitMs = 2000;

// Where a Ctrl-C asked for the cleanup, the main thread carries it out
// here and ends the process; it is called at every call of this backend,
// and does nothing otherwise (see "Ctrl-C, Ctrl-Break and a closed
// console" below).
void cleanUpIfAsked();

std::wstring wide(const std::string &text) {
  if (text.empty())
    return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        &out[0], size);
  return out;
}

std::string narrow(const wchar_t *text, std::size_t length) {
  if (length == 0)
    return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length),
                                   nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0],
                        size, nullptr, nullptr);
  return out;
}

std::error_code posix(int e) {
  return std::error_code(e, std::generic_category());
}

// The POSIX meaning of a Windows error, so that messages read alike on
// both systems.
std::error_code fromWindows(DWORD error) {
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_DRIVE:
  case ERROR_BAD_NETPATH:
    return posix(ENOENT);
  case ERROR_ACCESS_DENIED:
  case ERROR_CANNOT_MAKE:
    return posix(EACCES);
  case ERROR_SHARING_VIOLATION:
  case ERROR_USER_MAPPED_FILE:
  case ERROR_UNABLE_TO_REMOVE_REPLACED:
  case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    return inUse();
  case ERROR_LOCK_VIOLATION:
    return posix(EWOULDBLOCK);
  case ERROR_ALREADY_EXISTS:
  case ERROR_FILE_EXISTS:
    return posix(EEXIST);
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return posix(ENOSPC);
  case ERROR_DIRECTORY:
    return posix(ENOTDIR);
  case ERROR_NOT_SAME_DEVICE:
    return posix(EXDEV);
  case ERROR_TOO_MANY_OPEN_FILES:
    return posix(EMFILE);
  case ERROR_INVALID_HANDLE:
    return posix(EBADF);
  case ERROR_NOT_SUPPORTED:
  case ERROR_INVALID_FUNCTION:
    return posix(ENOTSUP);
  case ERROR_WRITE_PROTECT:
    return posix(EROFS);
  case ERROR_FILENAME_EXCED_RANGE:
  case ERROR_BUFFER_OVERFLOW:
    return posix(ENAMETOOLONG);
  case ERROR_BROKEN_PIPE:
  case ERROR_NO_DATA:
    return posix(EPIPE);
  case ERROR_INVALID_NAME:
    return posix(EINVAL);
  default:
    return posix(EIO);
  }
}

std::error_code lastError() { return fromWindows(::GetLastError()); }

// Calls f, which gives true or sets the last error, again for as long as
// another program holds the file, up to kInUseWaitMs.
template <typename F> std::error_code whileInUse(F f) {
  for (DWORD waited = 0;; waited += 50) {
    if (f())
      return {};
    std::error_code error = lastError();
    if (error != inUse() || waited >= kInUseWaitMs)
      return error;
    ::Sleep(50);
    cleanUpIfAsked();
  }
}

template <typename T> ErrorOr<T> failure() { return lastError(); }

// What a descriptor stands for.
struct DescriptorSlot {
  bool used = false;
  HANDLE handle = INVALID_HANDLE_VALUE; // an open file, or folder
  bool folder = false;
  std::wstring path;      // the full path it was opened by
  bool canDelete = false; // opened for deletion too: the lock file
  // A FIFO that has given nothing yet: wine opens one without waiting for
  // a writer, and reads it as ended until one comes.
  bool awaitsWriter = false;
  // A folder's: its volume and file index, and where it was last found to
  // be (folderPath).
  DWORD volume = 0, indexHigh = 0, indexLow = 0;
  std::wstring now;
  HANDLE lock = nullptr; // a folder's lock, a mutex, once taken
  std::wstring lockName; // the name of that mutex
  // The start of a character that the last write to a console ended in,
  // shown with the rest of it by the next.
  std::string heldOver;
  // A file made temporary (Access::CreateTemporary): its deletion is set,
  // and its handle outlives its close, kept under that name in its folder.
  bool temporary = false;
  int temporaryDir = 0;
  std::string temporaryName;
};

// The files made temporary that the program has closed, by folder and
// name, each still held open with its deletion set: when the process
// ends, by Task Manager, TerminateProcess or a crash, Windows deletes each
// one left, as the last handle of it goes. (Wine does so too, but not
// where a signal ends the process.) A file is let go, its deletion
// cleared, before any rename of it, so that a file that took another name
// is never deleted.
std::map<std::pair<int, std::string>, HANDLE> closedTemporaries;

std::vector<DescriptorSlot> table(3);

// Sets or clears the deletion of the file open as handle.
bool setDeletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO info = {};
  info.DeleteFile = deleted;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &info,
                                      sizeof info) != 0;
}

// Removes the file at path. DeleteFileW of a file another program holds
// open succeeds, and the name goes only once that program lets go; wine
// then removes whatever file has that path by then, which may be a backup
// a later run made under it. So the name goes only while the run alone
// holds its file: opened shared with no one, its deletion set, and closed.
// One that another program holds is in use, and stays, to be told; it is
// waited for a moment, where asked.
std::error_code removeAt(const std::wstring &path, bool wait = true) {
  // The lock file, which the run holds as it removes it: its deletion is
  // set through the run's own handle, and reaches no other file, as no
  // other can take that name before the last handle of it goes.
  for (DescriptorSlot &open : table)
    if (open.used && !open.folder && open.canDelete &&
        ::CompareStringOrdinal(open.path.c_str(), -1, path.c_str(), -1, TRUE) ==
            CSTR_EQUAL)
      return setDeletion(open.handle, true) ? std::error_code() : lastError();
  HANDLE alone = INVALID_HANDLE_VALUE;
  auto open = [&] {
    alone = ::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return alone != INVALID_HANDLE_VALUE;
  };
  if (std::error_code error = wait     ? whileInUse(open)
                              : open() ? std::error_code()
                                       : lastError())
    return error;
  std::error_code error;
  if (!setDeletion(alone, true))
    error = lastError();
  ::CloseHandle(alone);
  return error;
}

// Lets go the temporary file name in the folder dir, if it is one: its
// deletion is cleared, so that it stays as the file it is.
std::error_code letGoTemporary(int dir, const std::string &name) {
  for (DescriptorSlot &open : table)
    if (open.used && open.temporary && open.temporaryDir == dir &&
        open.temporaryName == name) {
      open.temporary = false;
      if (!setDeletion(open.handle, false))
        return lastError();
    }
  auto found = closedTemporaries.find({dir, name});
  if (found == closedTemporaries.end())
    return {};
  HANDLE handle = found->second;
  closedTemporaries.erase(found);
  bool cleared = setDeletion(handle, false);
  std::error_code error = cleared ? std::error_code() : lastError();
  ::CloseHandle(handle);
  return error;
}

// The folders' locks this process holds, by name: a mutex is its owning
// thread's as often as it asks, and one run must not take a lock twice.
std::set<std::wstring> locksHeld;

int add(DescriptorSlot entry) {
  entry.used = true;
  for (std::size_t fd = 3; fd < table.size(); ++fd)
    if (!table[fd].used) {
      table[fd] = std::move(entry);
      return static_cast<int>(fd);
    }
  table.push_back(std::move(entry));
  return static_cast<int>(table.size() - 1);
}

// The standard handles are taken when first asked for.
DescriptorSlot *entryOf(int fd) {
  cleanUpIfAsked();
  if (fd < 0 || static_cast<std::size_t>(fd) >= table.size())
    return nullptr;
  DescriptorSlot &entry = table[static_cast<std::size_t>(fd)];
  if (!entry.used && fd <= 2) {
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    entry.used = true;
    entry.handle = ::GetStdHandle(ids[fd]);
  }
  return entry.used ? &entry : nullptr;
}

bool absolute(const std::wstring &path) {
  return (path.size() >= 2 && path[1] == L':') ||
         (!path.empty() && (path[0] == L'\\' || path[0] == L'/'));
}

// Where an open folder is now, as Windows tells it from the folder's own
// handle: a folder renamed during the run is followed, as a descriptor of a
// folder is on Linux. Where Windows cannot say (wine, past 260
// characters), the path it was opened by.
std::wstring folderPath(const DescriptorSlot &folder) {
  std::wstring now(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(
        folder.handle, &now[0], static_cast<DWORD>(now.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length > 32767)
      return folder.path;
    if (length < now.size()) {
      now.resize(length);
      return now;
    }
    now.resize(length); // the size it needs, its ending zero included
  }
}

// That the folder open as dir is still the one its path names. Where the
// folder was renamed during the run and Windows cannot say where it went
// (wine names a handle by the path it was opened by), a name made from
// that path would be in whatever folder took the old name: refused. Asked
// by every call that looks at a name to decide, or changes one; a read
// goes by the folder as last found.
std::error_code stillThere(int dir) {
  DescriptorSlot *folder = entryOf(dir);
  if (!folder || !folder->folder)
    return {};
  std::wstring path = folderPath(*folder);
  HANDLE named = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  bool same = named != INVALID_HANDLE_VALUE &&
              ::GetFileInformationByHandle(named, &info) &&
              info.dwVolumeSerialNumber == folder->volume &&
              info.nFileIndexHigh == folder->indexHigh &&
              info.nFileIndexLow == folder->indexLow;
  if (named != INVALID_HANDLE_VALUE)
    ::CloseHandle(named);
  if (!same)
    return folderMoved();
  folder->now = std::move(path);
  return {};
}

// The full path of name in the folder dir, as the wide calls take it.
std::wstring fullPath(int dir, const std::string &name) {
  cleanUpIfAsked();
  std::wstring path = wide(name);
  for (wchar_t &c : path)
    if (c == L'/')
      c = L'\\';
  if (path.rfind(L"\\\\?\\", 0) == 0)
    return path;
  const DescriptorSlot *folder = entryOf(dir);
  if (folder && folder->folder && !absolute(path)) {
    // A "\\?\" path is taken as it is written: "." is the folder itself,
    // and a drive's root ("\\?\C:\") ends with its separator already;
    // "\\?\C:\\." names the volume, not the folder.
    // Where the check of this call found it (stillThere), or asked now.
    const std::wstring base =
        folder->now.empty() ? folderPath(*folder) : folder->now;
    if (path == L".")
      return base;
    path = base + (base.back() == L'\\' ? L"" : L"\\") + path;
  }
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0)
    return path;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  full.resize(size);
  if (full.rfind(L"\\\\?\\", 0) == 0)
    return full;
  if (full.rfind(L"\\\\", 0) == 0)
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The last name of a path, as the user wrote it.
std::string lastName(const std::string &path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A drive's colon is no stream: "C:a.sav" names a.sav on C.
  if (slash == std::string::npos && name.size() >= 2 && name[1] == ':')
    name = name.substr(2);
  return name;
}

// Whether a name is one Windows keeps for a device in every folder: CON,
// PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, and COM and LPT with a
// superscript 1, 2 or 3, with any extension, and with trailing dots or
// spaces, which Windows drops.
bool isDeviceName(std::string name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' '))
    name.pop_back();
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ')
    name.pop_back();
  for (char &c : name)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" ||
      name == "CONIN$" || name == "CONOUT$")
    return true;
  bool port = name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0;
  if (port && name.size() == 4)
    return name[3] >= '1' && name[3] <= '9';
  // U+00B9, U+00B2 and U+00B3, in UTF-8.
  std::string digit = port ? name.substr(3) : "";
  return digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

// A name the program refuses to make a file of: a device's, a path in the
// device namespace (\\.\), a stream of a file ("save.sav:extra"), or one
// with a character that Windows keeps out of every file name.
std::error_code refused(const std::string &path) {
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0)
    return windowsDeviceName();
  // A long path ("\\?\") that names a device, not a drive's file.
  if (path.rfind("\\\\?\\", 0) == 0 && isDeviceName(lastName(path)))
    return windowsDeviceName();
  std::string name = lastName(path);
  if (isDeviceName(name))
    return windowsDeviceName();
  if (name.find(':') != std::string::npos)
    return streamName();
  for (char c : name)
    if (std::strchr("\"*<>?|", c) || (c > 0 && c < 0x20))
      return forbiddenCharacter();
  return {};
}

HANDLE standardHandle(int fd) {
  const DescriptorSlot *entry = entryOf(fd);
  return entry ? entry->handle : INVALID_HANDLE_VALUE;
}

bool isConsole(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
         ::GetConsoleMode(handle, &mode) != 0;
}

// How many bytes at the front of text end with a whole UTF-8 character.
std::size_t wholeCharacters(const unsigned char *text, std::size_t size) {
  std::size_t end = size;
  std::size_t back = 0;
  while (back < 3 && back < end && (text[end - 1 - back] & 0xc0) == 0x80)
    ++back;
  if (back < end) {
    unsigned char lead = text[end - 1 - back];
    std::size_t length = lead >= 0xf0   ? 4
                         : lead >= 0xe0 ? 3
                         : lead >= 0xc0 ? 2
                                        : 1;
    if (length > back + 1)
      return end - 1 - back;
  }
  return end;
}

FileStatus statusFrom(const BY_HANDLE_FILE_INFORMATION &info) {
  FileStatus status;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    status.kind = FileKind::Folder;
  else
    status.kind = FileKind::Regular;
  status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                info.nFileSizeLow;
  status.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  status.device = info.dwVolumeSerialNumber;
  status.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                 info.nFileIndexLow;
  status.links = info.nNumberOfLinks;
  // 100 ns units since 1601; its change time Windows gives elsewhere.
  std::int64_t written =
      static_cast<std::int64_t>(
          (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime)
           << 32) |
          info.ftLastWriteTime.dwLowDateTime) -
      116444736000000000;
  status.modified = written * 100;
  return status;
}

// Renames source over target through a handle of source, with POSIX
// semantics: false, with the last error set, where Windows cannot.
bool renameByHandle(const std::wstring &source, const std::wstring &target) {
  HANDLE handle =
      ::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  const DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
  std::size_t size = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(size, 0);
  auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
  DWORD flags = kReplaceIfExists | kPosixSemantics;
  std::memcpy(buffer.data(), &flags, sizeof flags); // the union's Flags
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  bool renamed = ::SetFileInformationByHandle(
                     handle, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), info,
                     static_cast<DWORD>(size)) != 0; // FileRenameInfoEx
  DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  ::SetLastError(error);
  return renamed;
}

// Whether the program runs under wine, whose files are Unix files: their
// access lists are made from the Unix permission bits and owner, and go
// back to them when set.
bool underWine() {
  static const bool wine = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
  }();
  return wine;
}

// A security descriptor read from a file: its owner and access list.
struct Security {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL list = nullptr;
  ~Security() { ::LocalFree(descriptor); }
  DWORD read(const std::wstring &path) {
    return ::GetNamedSecurityInfoW(
        path.c_str(), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
        &list, nullptr, &descriptor);
  }
};

// The rights that list grants sid, by its allowing entries.
ACCESS_MASK grantedTo(PACL list, PSID sid) {
  ACCESS_MASK granted = 0;
  for (DWORD k = 0; list && k < list->AceCount; ++k) {
    void *ace = nullptr;
    if (!::GetAce(list, k, &ace))
      continue;
    auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        !(allowed->Header.AceFlags & INHERIT_ONLY_ACE) &&
        ::EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), sid))
      granted |= allowed->Mask;
  }
  return granted;
}

// Whether list grants someone a right that was does not: the new file
// would be open to more than the old one was.
bool widens(PACL was, PACL list) {
  for (DWORD k = 0; list && k < list->AceCount; ++k) {
    void *ace = nullptr;
    if (!::GetAce(list, k, &ace))
      continue;
    auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (allowed->Header.AceFlags & INHERIT_ONLY_ACE))
      continue;
    PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
    if (allowed->Mask & ~grantedTo(was, sid))
      return true;
  }
  return false;
}

// Gives the file at to the security of the file at from, as a replace
// keeps it: its access list, the entries it inherits made again from the
// folder, and its owner. Under wine a file's access list is made from its
// Unix permission bits and owner, and set, is made into bits that are not
// the same; the new file's is then looked at instead. Where the owner
// cannot be kept, or the new file would let anyone do more than the old,
// the replace fails: its access is never widened.
// Whether the attribute call that just failed with error asked what the
// file system does not keep: wine tells a chmod that FAT through FUSE does
// not take (ENOSYS) as a general failure.
bool keepsNoModes(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_CALL_NOT_IMPLEMENTED ||
         (error == ERROR_GEN_FAILURE && underWine());
}

std::error_code copySecurity(const std::wstring &from, const std::wstring &to) {
  Security was;
  if (was.read(from) != ERROR_SUCCESS)
    return {}; // a file system that keeps none
  if (!underWine() && was.list) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(was.descriptor, &control, &revision);
    SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (control & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION
                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
    DWORD result = ::SetNamedSecurityInfoW(const_cast<wchar_t *>(to.c_str()),
                                           SE_FILE_OBJECT, what, nullptr,
                                           nullptr, was.list, nullptr);
    if (result != ERROR_SUCCESS && result != ERROR_NOT_SUPPORTED)
      return fromWindows(result);
  }
  Security now;
  if (now.read(to) != ERROR_SUCCESS)
    return {};
  if (was.owner && now.owner && !::EqualSid(was.owner, now.owner)) {
    DWORD result = underWine() ? ERROR_INVALID_OWNER
                               : ::SetNamedSecurityInfoW(
                                     const_cast<wchar_t *>(to.c_str()),
                                     SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                     was.owner, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS)
      return ownerNotKept();
  }
  if (widens(was.list, now.list))
    return accessNotKept();
  return {};
}

// The steps of locating path: its folder part, whole, then its last
// name. Windows drops the dots and spaces that end a name ("a.sav." is
// a.sav): the last name is taken as Windows will, so that its backup is
// named for the file, once. A name of dots alone is a folder's, and stays.
std::vector<std::string> nameSteps(const std::string &path) {
  std::size_t slash = lastSeparator(path);
  // "\\?\NUL" and "\\.\NUL" name no folder and a file in it, but the
  // device itself: one step, which is refused as the device it names.
  if (path.size() > 4 && slash == 3 &&
      (path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0))
    return {path};
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.find_first_not_of('.') != std::string::npos)
    while (!last.empty() && (last.back() == '.' || last.back() == ' '))
      last.pop_back();
  if (slash == std::string::npos)
    return {last};
  return {path.substr(0, slash + 1), last};
}

class Windows : public System {
public:
  ErrorOr<int> openFile(int dir, const std::string &name,
                        Access access) override {
    // What is read goes by the folder as last found; what is written or
    // locked, by where it is now.
    bool reads = access == Access::Read || access == Access::ReadNow ||
                 access == Access::ReadStream;
    if (!reads)
      if (std::error_code error = stillThere(dir))
        return error;
    if (std::error_code error = refused(name))
      return error;
    std::wstring path = fullPath(dir, name);
    const bool temporary = access == Access::CreateTemporary;
    DWORD rights = reads ? GENERIC_READ : GENERIC_WRITE;
    if (temporary)
      rights |= DELETE;
    DWORD disposition =
        access == Access::CreateNew || temporary ? CREATE_NEW : OPEN_EXISTING;
    HANDLE handle = INVALID_HANDLE_VALUE;
    auto open = [&] {
      handle =
          ::CreateFileW(path.c_str(), rights,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
      return handle != INVALID_HANDLE_VALUE;
    };
    std::error_code error = whileInUse(open);
    if (error) {
      // A folder cannot be opened as a file: say so as POSIX does.
      DWORD attributes = ::GetFileAttributesW(path.c_str());
      if (error == std::errc::permission_denied &&
          attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY))
        error = posix(EISDIR);
      return error;
    }
    DescriptorSlot entry;
    entry.handle = handle;
    entry.path = path;
    entry.awaitsWriter = ::GetFileType(handle) == FILE_TYPE_PIPE;
    // Where the deletion cannot be set, the file is an ordinary new one,
    // as it is on Linux.
    if (temporary && setDeletion(handle, true)) {
      entry.temporary = true;
      entry.temporaryDir = dir;
      entry.temporaryName = name;
    }
    return add(std::move(entry));
  }

  ErrorOr<int> openFolder(int dir, const std::string &name) override {
    if (std::error_code error = stillThere(dir))
      return error;
    std::wstring path = fullPath(dir, name);
    while (path.size() > 7 && (path.back() == L'\\'))
      path.pop_back();
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return failure<int>();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return posix(ENOTDIR);
    // Shared with everyone, deletion too: the folder may be renamed or
    // removed by others while the run holds it, as on Linux.
    HANDLE handle = ::CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
      return failure<int>();
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) {
      std::error_code error = lastError();
      ::CloseHandle(handle);
      return error;
    }
    DescriptorSlot entry;
    entry.handle = handle;
    entry.folder = true;
    entry.path = path;
    entry.volume = info.dwVolumeSerialNumber;
    entry.indexHigh = info.nFileIndexHigh;
    entry.indexLow = info.nFileIndexLow;
    return add(std::move(entry));
  }

  std::error_code close(int fd) override {
    DescriptorSlot *entry = entryOf(fd);
    if (!entry)
      return posix(EBADF);
    bool closed = true;
    if (entry->temporary)
      closedTemporaries[{entry->temporaryDir, entry->temporaryName}] =
          entry->handle;
    else if (entry->handle != INVALID_HANDLE_VALUE)
      closed = ::CloseHandle(entry->handle) != 0;
    std::error_code error = closed ? std::error_code() : lastError();
    if (entry->lock) {
      ::ReleaseMutex(entry->lock);
      ::CloseHandle(entry->lock);
      locksHeld.erase(entry->lockName);
    }
    if (fd > 2)
      *entry = DescriptorSlot();
    return error;
  }

  ErrorOr<std::size_t> read(int fd, void *bytes, std::size_t size) override {
    DescriptorSlot *entry = entryOf(fd);
    if (!entry || entry->folder)
      return posix(entry ? EISDIR : EBADF);
    DWORD got = 0;
    DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    for (;;) {
      if (!::ReadFile(entry->handle, bytes, ask, &got, nullptr)) {
        // The other end of a pipe has gone: the end of what it sent.
        if (::GetLastError() == ERROR_BROKEN_PIPE)
          return 0;
        return failure<std::size_t>();
      }
      // As on Linux, the run waits for a FIFO's first writer; once one
      // has come, wine waits for what it writes, and an end is the end.
      if (got > 0 || !entry->awaitsWriter || size == 0)
        break;
      ::Sleep(20);
      entry = entryOf(fd);
    }
    entry->awaitsWriter = false;
    return got;
  }

  ErrorOr<std::size_t> write(int fd, const void *bytes,
                             std::size_t size) override {
    DescriptorSlot *entry = entryOf(fd);
    if (!entry || entry->folder)
      return posix(EBADF);
    const unsigned char *text = static_cast<const unsigned char *>(bytes);
    if (fd <= 2 && isConsole(entry->handle)) {
      // A console shows UTF-16: the names of a save then show as they are.
      // A character that this write cuts waits for the rest of it, which
      // the next write brings; shown in two parts, it would be two broken
      // ones.
      std::string pending = entry->heldOver;
      pending.append(reinterpret_cast<const char *>(text), size);
      std::size_t whole = wholeCharacters(
          reinterpret_cast<const unsigned char *>(pending.data()),
          pending.size());
      std::wstring shown = wide(pending.substr(0, whole));
      DWORD done = 0;
      if (!shown.empty() &&
          !::WriteConsoleW(entry->handle, shown.data(),
                           static_cast<DWORD>(shown.size()), &done, nullptr))
        return failure<std::size_t>();
      entry->heldOver = pending.substr(whole);
      return size;
    }
    DWORD done = 0;
    DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::WriteFile(entry->handle, bytes, ask, &done, nullptr))
      return failure<std::size_t>();
    return done;
  }

  // A handle opened to read flushes nothing: one to write the same file is
  // opened beside it for the flush.
  std::error_code sync(int fd) override {
    DescriptorSlot *entry = entryOf(fd);
    if (!entry || entry->folder)
      return posix(EBADF);
    if (::FlushFileBuffers(entry->handle))
      return {};
    if (::GetLastError() != ERROR_ACCESS_DENIED)
      return lastError();
    HANDLE writer =
        ::ReOpenFile(entry->handle, GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (writer == INVALID_HANDLE_VALUE)
      return lastError();
    std::error_code error =
        ::FlushFileBuffers(writer) ? std::error_code() : lastError();
    ::CloseHandle(writer);
    return error;
  }

  // Windows writes a folder's names with the file system itself.
  ErrorOr<bool> syncFolder(int fd) override {
    DescriptorSlot *entry = entryOf(fd);
    if (!entry || !entry->folder)
      return posix(EBADF);
    return false;
  }

  ErrorOr<FileStatus> status(int dir, const std::string &name,
                             bool follow) override {
    if (std::error_code error = stillThere(dir))
      return error;
    if (std::error_code error = refused(name))
      return error;
    return statusOfPath(fullPath(dir, name), follow);
  }

  ErrorOr<FileStatus> statusOf(int fd) override {
    DescriptorSlot *entry = entryOf(fd);
    if (!entry)
      return posix(EBADF);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(entry->handle, &info))
      return failure<FileStatus>();
    return statusFrom(info);
  }

  // Windows follows links itself, and knows a file under more than one
  // spelling (its case, its short name): locating takes the name's folder
  // part, then its last name, and then, once, the path Windows itself
  // resolves the file to, from the file's own handle.
  ErrorOr<Location> locate(const std::string &name) override {
    Descriptor dir;
    std::string where;
    auto here = [&] { return dir.valid() ? dir.get() : kWorkingFolder; };
    // A step's name, refused or missing; a missing one is no failure yet.
    auto look = [&](const std::string &step) -> std::error_code {
      if (std::error_code error = refused(step))
        return error;
      if (::GetFileAttributesW(fullPath(here(), step).c_str()) ==
          INVALID_FILE_ATTRIBUTES) {
        std::error_code error = lastError();
        if (error != std::errc::no_such_file_or_directory)
          return error;
      }
      return {};
    };
    auto enter = [&](const std::string &folder) -> std::error_code {
      if (std::error_code error = look(folder))
        return error;
      auto next = openFolder(here(), folder);
      if (!next)
        return next.error();
      dir = Descriptor(*next);
      where += folder;
      if (where.back() != '/')
        where += '/';
      return {};
    };

    bool linked = false;
    std::vector<std::string> steps = nameSteps(name);
    if (steps.size() > 1)
      if (std::error_code error = enter(steps.front()))
        return error;
    std::string leaf = steps.back();
    if (std::error_code error = look(leaf))
      return error;
    auto real = realName(here(), leaf);
    if (!real)
      return real.error();
    if (*real) {
      std::vector<std::string> more = nameSteps(**real);
      where.clear();
      if (more.size() > 1) {
        linked = !sameFolder(here(), more.front());
        if (std::error_code error = enter(more.front()))
          return error;
      }
      leaf = more.back();
      if (std::error_code error = look(leaf))
        return error;
    }

    return locatedAt(std::move(dir), name, leaf, where, linked);
  }

  // Asked of the file itself, opened to write its data and shared with
  // everyone: the read-only attribute, the file's access list, and under
  // wine the Unix permission, all answer. Another program that holds the
  // file (a sharing violation) is for the replace to meet.
  std::error_code mayWrite(int dir, const std::string &name) override {
    std::wstring path = fullPath(dir, name);
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return lastError();
    if (attributes & FILE_ATTRIBUTE_READONLY)
      return posix(EACCES);
    HANDLE handle = ::CreateFileW(
        path.c_str(), FILE_WRITE_DATA,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      std::error_code error = lastError();
      if (error != inUse())
        return error;
    } else {
      ::CloseHandle(handle);
    }
    // A file that another program holds open, sharing not its deletion,
    // cannot be renamed over, nor can a second name of it made for its
    // backup be taken away again: it is in use, and nothing is made.
    return whileInUse([&] {
      HANDLE deletable = ::CreateFileW(
          path.c_str(), DELETE,
          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (deletable == INVALID_HANDLE_VALUE)
        return false;
      ::CloseHandle(deletable);
      return true;
    });
  }

  ErrorOr<std::vector<std::string>> listFolder(int dir) override {
    if (std::error_code error = stillThere(dir))
      return error;
    DescriptorSlot *entry = entryOf(dir);
    std::wstring pattern =
        (entry && entry->folder ? folderPath(*entry) : fullPath(dir, ".")) +
        L"\\*";
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
      return failure<std::vector<std::string>>();
    std::vector<std::string> names;
    do
      names.push_back(narrow(found.cFileName, std::wcslen(found.cFileName)));
    while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
  }

  std::error_code link(int dir, const std::string &from,
                       const std::string &to) override {
    if (std::error_code error = stillThere(dir))
      return error;
    if (std::error_code error = letGoTemporary(dir, from))
      return error;
    if (!::CreateHardLinkW(fullPath(dir, to).c_str(),
                           fullPath(dir, from).c_str(), nullptr))
      return lastError();
    return {};
  }

  // The new file takes the old one's name in one step, as rename(2) does:
  // by its own handle with POSIX semantics where Windows has them (the
  // name is replaced even while another program reads the old file), or
  // else by MoveFileExW; under wine, both are one rename(2). A folder is
  // never replaced. A save that another program holds open is tried again
  // for a moment.
  std::error_code rename(int dir, const std::string &from,
                         const std::string &to) override {
    if (std::error_code error = stillThere(dir))
      return error;
    std::wstring source = fullPath(dir, from), target = fullPath(dir, to);
    DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return posix(EISDIR);
    bool replaces = attributes != INVALID_FILE_ATTRIBUTES;
    // A process ended between this and the rename leaves the file: the
    // least moment there is, as a rename after would risk the save.
    if (std::error_code error = letGoTemporary(dir, from))
      return error;
    return whileInUse([&] {
      if (renameByHandle(source, target) ||
          ::MoveFileExW(source.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
      // Without POSIX semantics (before Windows 10, and under wine), a
      // file that another program holds open cannot be renamed over, and
      // Windows says "access denied": its user may write it, as was
      // checked before.
      if (replaces && ::GetLastError() == ERROR_ACCESS_DENIED)
        ::SetLastError(ERROR_SHARING_VIOLATION);
      return false;
    });
  }

  std::error_code renameNoReplace(int dir, const std::string &from,
                                  const std::string &to) override {
    if (std::error_code error = stillThere(dir))
      return error;
    std::wstring source = fullPath(dir, from), target = fullPath(dir, to);
    if (std::error_code error = letGoTemporary(dir, from))
      return error;
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
      return lastError();
    return {};
  }

  std::error_code remove(int dir, const std::string &name) override {
    std::error_code moved = stillThere(dir);
    // A temporary file goes as its last handle does: its deletion is set.
    // Wine deletes it by the path it was made by, so where its folder has
    // moved it is let go instead, to be told as left, as any other name.
    auto temporary = closedTemporaries.find({dir, name});
    if (temporary != closedTemporaries.end()) {
      if (moved) {
        letGoTemporary(dir, name);
        return moved;
      }
      bool closed = ::CloseHandle(temporary->second) != 0;
      closedTemporaries.erase(temporary);
      return closed ? std::error_code() : lastError();
    }
    if (moved)
      return moved;
    return removeAt(fullPath(dir, name));
  }

  // The old file's attributes (hidden, system, archive), its protection
  // from writing (the read-only attribute), and its access list, where it
  // has one of its own. Its owner goes only with a
  // privilege that a player does not hold, and the new file is theirs.
  std::error_code takeMetadata(int fd, int from,
                               const FileStatus *old) override {
    DescriptorSlot *entry = entryOf(fd);
    if (!entry || entry->folder)
      return posix(EBADF);
    if (!old)
      return {};
    DescriptorSlot *source = entryOf(from);
    if (!source)
      return posix(EBADF);
    std::wstring oldPath = source->path;
    DWORD attributes = ::GetFileAttributesW(oldPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return lastError();
    const DWORD kept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    attributes &= kept;
    if (!(old->mode & 0200))
      attributes |= FILE_ATTRIBUTE_READONLY;
    // Set only where the new file differs: under wine, setting them is a
    // chmod, which a file system that keeps no modes (FAT through FUSE)
    // refuses, and keeps no mode of the old file's either.
    BY_HANDLE_FILE_INFORMATION now;
    const DWORD compared = kept | FILE_ATTRIBUTE_READONLY;
    if (!::GetFileInformationByHandle(entry->handle, &now))
      return lastError();
    FILE_BASIC_INFO info = {};
    info.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    if ((now.dwFileAttributes & compared) != attributes &&
        !::SetFileInformationByHandle(entry->handle, FileBasicInfo, &info,
                                      sizeof info) &&
        !keepsNoModes(::GetLastError()))
      return lastError();
    return copySecurity(oldPath, entry->path);
  }

  std::optional<std::uint32_t> user() override { return std::nullopt; }

  // A folder takes no lock on Windows: a named mutex does, named by the
  // folder's volume and file ID, so that every spelling of the folder and
  // every link to it share one. It leaves nothing in the folder, and a
  // mutex whose process has died is free again.
  ErrorOr<Lock> tryLock(int fd) override {
    DescriptorSlot *entry = entryOf(fd);
    if (!entry || !entry->folder)
      return posix(EBADF);
    if (entry->lock)
      return Lock::Taken;
    ErrorOr<FileStatus> folder = statusOf(fd);
    if (!folder)
      return folder.error();
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\Wendrake-%08llx-%016llx",
                  static_cast<unsigned long long>(folder->device),
                  static_cast<unsigned long long>(folder->inode));
    if (locksHeld.count(name))
      return Lock::Busy;
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
    if (!mutex)
      return failure<Lock>();
    DWORD waited = ::WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      entry->lock = mutex;
      entry->lockName = name;
      locksHeld.insert(name);
      return Lock::Taken;
    }
    std::error_code error =
        waited == WAIT_TIMEOUT ? std::error_code() : lastError();
    ::CloseHandle(mutex);
    if (error)
      return error;
    return Lock::Busy;
  }

  // Hidden, as its name hides it on Linux; shared with every other run,
  // and never waited for.
  ErrorOr<int> openLockFile(int folder, bool make) override {
    if (std::error_code error = stillThere(folder))
      return error;
    std::wstring path = fullPath(folder, kLockFileName);
    HANDLE handle = ::CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        make ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
      return failure<int>();
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ::CloseHandle(handle);
      return posix(EINVAL);
    }
    DescriptorSlot entry;
    entry.handle = handle;
    entry.path = path;
    entry.canDelete = true;
    return add(std::move(entry));
  }

  // No name of a Windows file can be swapped with another's in one step.
  ErrorOr<bool> exchange(int, const std::string &,
                         const std::string &) override {
    return false;
  }

  // Wine takes this as a POSIX record lock on the Unix file, which the Linux
  // build's open file description lock meets.
  ErrorOr<Lock> tryLockFile(int fd) override {
    DescriptorSlot *entry = entryOf(fd);
    if (!entry || entry->handle == INVALID_HANDLE_VALUE)
      return posix(EBADF);
    OVERLAPPED at = {};
    if (::LockFileEx(entry->handle,
                     LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                     0, &at))
      return Lock::Taken;
    DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
      return Lock::Busy;
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
      return Lock::NotKept;
    return fromWindows(error);
  }

  // Windows tells by a sharing violation, when the file is opened.
  ErrorOr<Writers> watchWriters(int) override { return Writers::CannotTell; }
  ErrorOr<bool> writerCame(int) override { return false; }

  bool writesTo(const FileStatus &) override { return false; }

  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::now();
  }
  void pause(std::chrono::milliseconds length) override {
    ::Sleep(static_cast<DWORD>(length.count()));
    cleanUpIfAsked();
  }

  void randomBytes(unsigned char *bytes, std::size_t size) override {
    for (std::size_t k = 0; k < size; ++k) {
      unsigned int value = 0;
      if (::rand_s(&value) != 0)
        value = static_cast<unsigned int>(::GetTickCount() * 2654435761u + k);
      bytes[k] = static_cast<unsigned char>(value);
    }
  }

private:
  // The path Windows itself resolves the file to: its long name, in the
  // case the folder holds it, behind any link.
  ErrorOr<std::optional<std::string>> realName(int dir,
                                               const std::string &name) {
    std::wstring path = fullPath(dir, name);
    HANDLE handle = ::CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      std::error_code error = lastError();
      if (error == std::errc::no_such_file_or_directory)
        return std::nullopt; // a new file has the name it is given
      return error;
    }
    std::wstring real(32768, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(
        handle, &real[0], static_cast<DWORD>(real.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(handle);
    // Where Windows cannot say (wine, past 260 characters), the name is
    // taken as given.
    if (length == 0 || length >= real.size())
      return std::nullopt;
    real.resize(length);
    if (real == path)
      return std::nullopt;
    return narrow(real.data(), real.size());
  }

  // Whether the folder open as dir is the folder at path.
  bool sameFolder(int dir, const std::string &path) {
    auto here = status(dir, ".", true);
    auto there = status(kWorkingFolder, path, true);
    return here && there && sameFile(*here, *there);
  }

  ErrorOr<FileStatus> statusOfPath(const std::wstring &path, bool follow) {
    HANDLE handle = ::CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS |
            (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
        nullptr);
    if (handle == INVALID_HANDLE_VALUE)
      return failure<FileStatus>();
    BY_HANDLE_FILE_INFORMATION info;
    bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    std::error_code error = known ? std::error_code() : lastError();
    ::CloseHandle(handle);
    if (!known)
      return error;
    return statusFrom(info);
  }
};

// ---- Ctrl-C, Ctrl-Break and a closed console ------------------------------
//
// These come on a thread of their own, while the main thread may be
// anywhere: inside an allocation, or a file call of Windows's or wine's
// that holds a lock of theirs. A handler that removed files itself could
// wait for ever on such a lock, so it touches no file, allocates nothing
// and takes no lock of the main thread's: it asks, and the main thread
// cleans up at its next call of this backend, outside a held step, as a
// signal's cleanup does on POSIX, and ends the process. The states:
//
//   Running --Ctrl-C--> Asked --the main thread's next call--> CleaningUp
//   Asked --no call within kAnsweredMs (a read, a held step)--> Ending
//
// Both end the process. Ending is the end Task Manager gives: a temporary
// file goes with its last handle, whose deletion is set, and an older
// backup set aside is settled by the next run of the save, which says so.
enum CleanupState { Running, Asked, CleaningUp, Ending };
std::atomic<int> cleanup{Running};
std::atomic<int> heldSteps{0}; // FatalSignalsHeld in force, on any thread
constexpr DWORD kAnsweredMs = 500;

// The temporary files to remove, as full paths, in the order the cleanup
// takes them, as on POSIX; written and read by the main thread alone.
wchar_t temporaries[kTemporarySlots][32768];
wchar_t restores[kTemporarySlots][32768]; // where each goes back to, or ""
bool held[kTemporarySlots];

BOOL WINAPI askForCleanup(DWORD) {
  int was = Running;
  if (cleanup.compare_exchange_strong(was, Asked)) {
    for (DWORD waited = 0; waited < kAnsweredMs; waited += 10) {
      ::Sleep(10);
      if (cleanup.load() != Asked)
        break;
    }
    was = Asked;
    if (cleanup.compare_exchange_strong(was, Ending))
      ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  }
  // The main thread is cleaning up, or the process is ending: either ends
  // it, this thread with it.
  ::Sleep(INFINITE);
  return TRUE;
}

void cleanUpIfAsked() {
  if (cleanup.load(std::memory_order_relaxed) != Asked || heldSteps.load() > 0)
    return;
  int was = Asked;
  if (!cleanup.compare_exchange_strong(was, CleaningUp))
    return;
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (!held[slot])
      continue;
    if (restores[slot][0])
      ::MoveFileExW(temporaries[slot], restores[slot],
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // The record's temporary file, which the run holds, goes with its
    // handle.
    (void)removeAt(temporaries[slot], false);
  }
  // The process ends now, as it would have without the handler.
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool inputWasClosed = false;

} // namespace

std::size_t lastSeparator(const std::string &path) {
  return path.find_last_of("/\\:");
}

const char *const kManual = "Wendrake.txt, beside Wendrake.exe";
const char *const kSimpleBackupSuffix = ".bak";

const bool kNamesFoldCase = true;
// As NTFS compares names: by the upper case of each UTF-16 unit.
bool sameNameIgnoringCase(const std::string &a, const std::string &b) {
  std::wstring x = wide(a), y = wide(b);
  return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()),
                                y.c_str(), static_cast<int>(y.size()),
                                TRUE) == CSTR_EQUAL;
}

std::vector<std::string> commandLine(int, char **) {
  int count = 0;
  wchar_t **args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k)
    out.push_back(narrow(args[k], std::wcslen(args[k])));
  ::LocalFree(args);
  return out;
}

System &nativeSystem() {
  static Windows windows;
  return windows;
}

void guardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    DescriptorSlot &entry = *entryOf(fd);
    if (entry.handle != nullptr && entry.handle != INVALID_HANDLE_VALUE)
      continue;
    if (fd == 0)
      inputWasClosed = true;
    // Nothing to read, and what is written goes nowhere.
    entry.handle = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  }
}

bool standardInputWasClosed() { return inputWasClosed; }

namespace {
bool cleanupInstalled = false;
} // namespace

void installSignalCleanup() {
  if (!cleanupInstalled)
    cleanupInstalled = ::SetConsoleCtrlHandler(askForCleanup, TRUE) != 0;
}
void removeSignalCleanup() {
  if (cleanupInstalled)
    cleanupInstalled = ::SetConsoleCtrlHandler(askForCleanup, FALSE) == 0;
}

bool isTerminal(int fd) { return isConsole(standardHandle(fd)); }

// A console that no other process shares was made for this one: Explorer
// started it, and the window closes with it.
// Explorer starts a program in a console of its own, with standard input
// and output on it and no other process there. Output that goes to a file
// or a pipe is no window's; and wine, run from a Unix terminal (TERM), shows
// that terminal as such a console, one the player types in and keeps.
bool startedInAWindowOfItsOwn() {
  if (!isConsole(standardHandle(kStandardInput)) ||
      !isConsole(standardHandle(kStandardOutput)))
    return false;
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  bool wine = ntdll && ::GetProcAddress(ntdll, "wine_get_version");
  if (wine && ::GetEnvironmentVariableW(L"TERM", nullptr, 0) > 0)
    return false;
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

void waitForAKey() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  ::FlushConsoleInputBuffer(input);
  INPUT_RECORD record;
  DWORD read = 0;
  while (::ReadConsoleInputW(input, &record, 1, &read) && read == 1)
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
      return;
}

// Text for a console goes out as UTF-16, so every name shows.
bool localeIsUtf8() { return true; }

// As UTF-8, whatever the code page: a suffix may be any name.
std::optional<std::string> environmentValue(const char *name) {
  std::wstring wide(name, name + std::strlen(name));
  DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0)
    return std::nullopt;
  std::wstring value(size, L'\0');
  size = ::GetEnvironmentVariableW(wide.c_str(), &value[0], size);
  return narrow(value.data(), size);
}

// A held step is one step for the cleanup: it is asked for before the
// step, or carried out after it.
FatalSignalsHeld::FatalSignalsHeld() { ++heldSteps; }

FatalSignalsHeld::~FatalSignalsHeld() {
  --heldSteps;
  cleanUpIfAsked();
}

void holdTemporary(TemporarySlot slot, int folder, const char *name,
                   const char *restore) {
  int k = static_cast<int>(slot);
  auto store = [folder](wchar_t *to, const char *from) {
    std::wstring path = from ? fullPath(folder, from) : std::wstring();
    std::size_t length = std::min<std::size_t>(path.size(), 32767);
    std::wmemcpy(to, path.data(), length);
    to[length] = L'\0';
  };
  store(temporaries[k], name);
  store(restores[k], restore);
  held[k] = true;
}

void releaseTemporary(TemporarySlot slot) {
  held[static_cast<int>(slot)] = false;
}

} // namespace os

} // namespace wendrake
