// Pretty JSON text written straight from the caller's records, in the layout of the value-tree
// printer it replaces (two spaces a level, empty containers as {} and []), with no value tree in
// between. The text comes out already escaped as the body of a JSON string, as an answer line
// carries it, in the same pass: the layout escaped once, keys and string values (JSON strings
// within it) twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/json/escaped_text.h"

namespace mcp::json {

class PrettyText {
 public:
  // Writes into `buffer`, emptied first, whose capacity the caller has made room enough (a warm
  // buffer of a large answer, or one reserved for the record and the line around it).
  explicit PrettyText(std::string buffer = {});

  // Containers: an object's members are each a key() followed by one value; end() closes the
  // innermost one.
  PrettyText& begin_object();
  PrettyText& begin_array();
  PrettyText& end();
  PrettyText& key(std::string_view key);
  // Values: at the top, in an array, or after a key.
  PrettyText& string(std::string_view value);
  PrettyText& number(std::uint64_t value);
  PrettyText& boolean(bool value);
  PrettyText& null();

  // The finished text; the writer is empty afterwards.
  EscapedText finish();

  // How many bytes `value` takes as a string value, quotes included: a reserve made from it never
  // has to grow.
  static std::size_t quoted_size(std::string_view value);

 private:
  // Starts the next element of the innermost container (a member's key, or an array's value).
  void next_element();
  // Starts a value: after its key, as an array's next element, or at the top.
  void begin_value();
  PrettyText& begin(char open, char close);
  void quoted(std::string_view s);

  std::string out_;
  struct Open {
    char close;  // the bracket that closes it
    bool empty;  // nothing written in it yet
  };
  std::vector<Open> open_;  // the containers begun and not yet ended, innermost last
  bool after_key_ = false;  // the next value belongs to the key just written
};

}  // namespace mcp::json
