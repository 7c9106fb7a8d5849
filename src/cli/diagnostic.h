// What a run tells on standard error, as a value: a note on how it read an
// entry, a warning, or a failure, with the place in a document that it
// names where it names one. The command line writes each as its text; the
// page shows the same values, and never reads the text back.
#ifndef WENDRAKE_CLI_DIAGNOSTIC_H
#define WENDRAKE_CLI_DIAGNOSTIC_H

#include <cstddef>
#include <string>

namespace wendrake {

struct Diagnostic {
  enum class Kind { Note, Warning, Failure };
  Kind kind = Kind::Failure;
  std::string words; // "playerStats.HP: out of range"
  // The document it names a place in ("a.json", as a diagnostic names a
  // file), and the place, each counted from 1; line 0 where it names none.
  std::string file;
  std::size_t line = 0, column = 0;

  // As standard error shows it after "Wendrake: ": "a.json:3:7: ...", or
  // "note: ...".
  std::string text() const {
    if (kind == Kind::Note)
      return "note: " + words;
    if (line == 0)
      return words;
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) +
           ": " + words;
  }
};

} // namespace wendrake

#endif
