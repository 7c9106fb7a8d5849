// Reading and writing save files: the editor's only file access.
#ifndef WENDRAKE_SAVEFILE_H
#define WENDRAKE_SAVEFILE_H

#include "Osl.h"

#include <string>
#include <system_error>

// Reads the first 598 bytes of fn into an all-zero record; a shorter file
// fills its front. A file that does not exist gives the all-zero record,
// which is how a new save starts. Any other failure sets ec and gives the
// all-zero record, so that a save that could not be read is never mistaken
// for an empty one.
saveData load(const std::string &fn, std::error_code &ec);

// Writes savefile, marked as loaded, as the 598 bytes of fn. A regular file
// (or a missing one) is replaced whole through a temporary file in its
// folder, so a failure at any step leaves the old file as it was.
std::error_code save(const std::string &fn, saveData savefile);

#endif
