// Text from a save or a command line, made safe to show: what visible()
// and echoed() give can neither drive a terminal nor hide what it
// shows, and a diagnostic that quotes it stays one line.
#ifndef WENDRAKE_FORMATS_TEXT_H
#define WENDRAKE_FORMATS_TEXT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wendrake {

// The length of the valid UTF-8 sequence at the front of text, with its
// code point; 0 when the front is no valid sequence (or text is empty).
std::size_t utf8Sequence(std::string_view text, char32_t &point);

bool isUtf8(std::string_view text);

// C0, DEL and C1: the code points that could drive a terminal.
bool isControl(char32_t point);

// The code points that show nothing yet change what a reader sees, as the
// Unicode Character Database has them (src/formats/invisible.inc, made by
// tools/invisible-table): the default ignorable ones, the bidirectional
// marks and controls, the format characters, and the line and paragraph
// separators.
bool isInvisible(char32_t point);

// Whether text is shown in a UTF-8 locale, as it is until told otherwise.
// Where it is not, every byte from 0x80 up is escaped too, since the
// terminal would read it in another character set.
void setUtf8Locale(bool utf8);
bool inUtf8Locale();

// text with each byte that could drive a terminal or hide what it shows
// written as an escape: the control characters (C0, DEL, and C1 written in
// UTF-8) as \n, \t ... or \ooo, and the invisible characters, each byte
// that is not part of valid UTF-8, and outside a UTF-8 locale every byte
// from 0x80 up, as \ooo.
std::string visible(std::string_view text);

// text as a diagnostic echoes it: unchanged, or, when it holds anything
// visible() would escape, quoted as $'...' the way bash reads it back, so
// that a diagnostic always stays one line; an empty text as ''.
std::string echoed(std::string_view text);

// Adds the character point, a Unicode scalar value, to out in UTF-8.
void appendUtf8(std::string &out, char32_t point);

// text in UTF-8, where it is UTF-16 with a byte order mark (as PowerShell
// 5.1's ">" writes it): the mark dropped and each character converted.
// text itself where it has no such mark; none where its UTF-16 is broken
// (an odd length, a lone surrogate).
std::optional<std::string> fromUtf16(std::string_view text);

} // namespace wendrake

#endif
