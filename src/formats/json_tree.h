// A JSON text read into a tree of values, each with the byte it starts
// at: the reader behind -import and -names. The grammar is RFC 8259's,
// strictly: strings in UTF-8, a byte order mark allowed at the front.
// What makes a text no document is told in our own words, at the byte
// where a reader finds it.
#ifndef WENDRAKE_FORMATS_JSON_TREE_H
#define WENDRAKE_FORMATS_JSON_TREE_H

#include "formats/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrake {

// A value of the document, with where it starts.
struct Node {
  enum Kind {
    Object,
    Array,
    String,
    Signed,   // an integer below 0 that 64 bits hold
    Unsigned, // an integer from 0 that 64 bits hold
    Fraction, // any other number, as written: 1.5, 1e2, 2^64
    Boolean,
    Null
  };
  Kind kind = Null;
  std::size_t at = 0;
  std::string text;          // a string, or a fraction as written
  std::int64_t integer = 0;  // Signed
  std::uint64_t natural = 0; // Unsigned
  bool truth = false;
  std::vector<std::string> keys; // an object's, in order
  std::vector<std::size_t> keyAt;
  std::vector<Node> children; // an object's values, or an array's entries
};

// How many values a document may hold, and what is said of one that holds
// more.
struct Limits {
  std::size_t values;
  const char *tooMany;
};

// The document in text as a tree, or what makes it no JSON document of at
// most limits.values values: a syntax error; a number too large for a
// double, which is out of range for any field; a NUL byte; a document
// nested more than 16 deep, which no record is and which must not make the
// tree's destructor recurse without bound.
std::optional<InputProblem> readTree(std::string_view text, Limits limits,
                                     Node &root);

} // namespace wendrake

#endif
