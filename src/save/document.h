// The documents a run reads beside its saves: a JSON document to import,
// a name table. Each is read whole, from a file or standard input.
#ifndef WENDRAKE_SAVE_DOCUMENT_H
#define WENDRAKE_SAVE_DOCUMENT_H

#include "save/failure.h"

#include <cstddef>
#include <string>

namespace wendrake {

// A document is small; one past this is no save's, nor any table's.
inline constexpr std::size_t kMaxDocument = 1 << 20;

// Reads the whole of a document, "-" being standard input, up to limit
// bytes.
SaveFailure readDocument(const std::string &fn, std::size_t limit,
                         std::string &text);

} // namespace wendrake

#endif
