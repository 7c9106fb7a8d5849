/*
 * Answers questions about a folder's names by listing it afresh, so an answer is a snapshot that
 * another program can outdate at once. The one function that changes the folder, moveToNumbered,
 * takes highestBackup's answer only as a starting point and lets the no-replace rename decide
 * whether a name is free.
 */
#include "save/folder_names.h"

#include "platform/process.h"
#include "save/backup_names.h"

namespace wendrake {

using os::host;

ErrorOr<std::string> otherCaseOf(int folder, const std::string &leaf) {
  if (!os::kNamesFoldCase)
    return std::string();
  auto names = host().listFolder(folder);
  if (!names)
    return names.error();
  // The listing can hold leaf itself, which would match when case is ignored, so the exact name is
  // passed over first.
  for (const std::string &name : *names)
    if (name != leaf && os::sameNameIgnoringCase(name, leaf))
      return name;
  return std::string();
}

ErrorOr<std::string> highestBackup(int folder, const std::string &leaf) {
  auto names = host().listFolder(folder);
  if (!names)
    return names.error();
  std::string highest;
  for (const std::string &name : *names) {
    std::string_view number = backupNumber(leaf, name);
    if (numberBelow(highest, number))
      highest = number;
  }
  return highest;
}

ErrorOr<std::string> moveToNumbered(int folder, const std::string &from,
                                    const std::string &base) {
  auto highest = highestBackup(folder, base);
  if (!highest)
    return highest.error();
  std::string number = *highest;
  // With a highest of 3, .~4~ is tried first; if that name is taken since the listing, .~5~ is
  // next. Any other error ends the loop.
  for (;;) {
    number = nextNumber(number);
    std::string name = base + ".~" + number + "~";
    std::error_code error = host().renameNoReplace(folder, from, name);
    if (!error)
      return name;
    if (error != std::errc::file_exists)
      return error;
  }
}

ErrorOr<std::uint64_t> runsNamesOf(int folder, const std::string &leaf,
                                   const std::string &suffix,
                                   const os::FileStatus &st) {
  auto names = host().listFolder(folder);
  if (!names)
    return names.error();
  std::uint64_t count = 0;
  for (const std::string &name : *names) {
    if (!isRunsName(leaf, name, suffix))
      continue;
    // A name gone since the listing is simply not counted; another failure gives no count, rather
    // than one too low.
    auto there = host().status(folder, name, false);
    if (there && os::sameFile(*there, st))
      ++count;
    else if (!there && there.error() != std::errc::no_such_file_or_directory)
      return there.error();
  }
  return count;
}

} // namespace wendrake
