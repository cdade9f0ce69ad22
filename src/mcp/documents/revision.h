// Document revisions and the size limit shared by read_document and write_document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace verdanote {

// The largest document (and new content) the tools read or write: 1,048,576 bytes, "1 MB" in the
// messages. Exactly this many bytes pass.
inline constexpr std::size_t MAX_DOCUMENT_BYTES = 1048576;

// The revision of a document's text: the BLAKE3 digest of its bytes exactly as they are, as 64
// lower-case hexadecimal digits. Cannot fail.
std::string document_revision(std::string_view text);

}  // namespace verdanote
