// Text from a save or a command line, made safe to show.
#ifndef WENDRAKE_TEXT_H
#define WENDRAKE_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

// The length of the valid UTF-8 sequence at the front of text, with its
// code point; 0 when the front is no valid sequence (or text is empty).
std::size_t utf8Sequence(std::string_view text, char32_t &point);

bool isUtf8(std::string_view text);

// C0, DEL and C1: the code points that could drive a terminal.
bool isControl(char32_t point);

// text with each byte that could drive a terminal shown as an escape: the
// control characters (C0, DEL, and C1 written in UTF-8) as \n, \t ... or
// \ooo, and each byte that is not part of valid UTF-8 as \ooo.
std::string visible(std::string_view text);

// text as a diagnostic echoes it: unchanged, or, when it holds anything
// visible() would escape, quoted as $'...' the way bash reads it back, so
// that a diagnostic always stays one line.
std::string shellQuoted(std::string_view text);

#endif
