// The record of a tool's successful call, in the one form every handler hands it over: its pretty
// JSON text, escaped once as the body of the answer line's text string while it is written, so
// that nothing escapes it again and a 1 MiB document goes straight into the buffer that becomes
// the line.
#pragma once

#include <cstddef>

#include "mcp/json/escaped_text.h"
#include "mcp/json/pretty_text.h"

namespace verdanote {

// A handler's record, as RecordWriter finishes it.
using RecordText = mcp::json::EscapedText;

// The writer of a handler's record: the pretty text writer on a buffer reserved once, with room
// for escapes and for the answer line wrapped around the text. A large record's buffer comes warm
// from the pool, and goes back to it once its line is written.
class RecordWriter : public mcp::json::PrettyText {
 public:
  // `expected_size`: roughly how many bytes the record takes (layout and values, before escapes).
  explicit RecordWriter(std::size_t expected_size);
};

}  // namespace verdanote
