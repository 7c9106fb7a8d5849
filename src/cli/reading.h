// How the walk reads a command line, before it carries out any of it: what
// each entry is (an option, a value of one, or neither), and each rule of
// the classic reading that an entry is read by without a word said of it
// otherwise (an option known by its beginning, a value that is itself an
// option, a value missing, a number read in part or in octal, a status that
// holds no number, an entry passed over). Each such rule gives a note on
// the entry. Two slips, which the old rules would make a file of that no
// one asked for, are refused in every run. The walk tells the notes at each
// entry's turn; --strict refuses a run that has any; the page's command box
// shows them.
#ifndef WENDRAKE_CLI_READING_H
#define WENDRAKE_CLI_READING_H

#include "cli/options.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wendrake {

struct Reading {
  const Option *option = nullptr; // the option it names, if any
  bool isValue = false;           // a value that an option before it takes
  // Whether an edit follows it before the next -o, and whether an
  // -import - does. An -o whose file is edited locks its folder, after
  // reading any document from standard input: the run that writes that
  // document may be reading the same folder.
  bool editsAhead = false;
  bool importsInputAhead = false;
  // -import: the entry of the -base beside it, whose document is the one
  // the imported one was made from; 0 where there is none.
  std::size_t base = 0;

  // Each rule it is read by, as a note says it, and a slip, refused in
  // every run: why. Few entries have either, and a run may hold many
  // thousand entries, so what is said is held apart, where there is any.
  const std::vector<std::string> &notes() const {
    return said_ ? said_->notes : kNoNotes;
  }
  const std::string &refused() const {
    return said_ ? said_->refused : kNotRefused;
  }
  void note(std::string words);
  void refuse(std::string why);

private:
  struct Said {
    std::vector<std::string> notes;
    std::string refused;
  };
  Said &said();
  std::unique_ptr<Said> said_;
  static const std::vector<std::string> kNoNotes;
  static const std::string kNotRefused;
};

// Whether a file of that name is there, as the run would find it.
using FileIsThere = std::function<bool(const std::string &name)>;

// How the walk reads each of args (args[0] included, which is examined
// like every other entry); withNames where the run starts with a name
// table, as the page's does.
std::vector<Reading> readEntries(const std::vector<std::string> &args,
                                 const FileIsThere &isThere,
                                 bool withNames = false);

// "-chest 4 abc": the option at `at` in args and the count values after
// it that are there, as the player wrote them.
std::string asTyped(const std::vector<std::string> &args, std::size_t at,
                    std::size_t count);

// The first word of a -name value, as the record takes it: where it begins
// and how many bytes of it fit, cut at the end of a whole UTF-8 character,
// and whether anything follows it.
struct NameWord {
  std::size_t start, length;
  bool cut;  // fewer bytes than the word has
  bool more; // another word follows
};
NameWord nameWord(const std::string &text);

} // namespace wendrake

#endif
