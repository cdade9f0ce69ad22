// Pretty JSON text written straight from the caller's records, in the layout of json::pretty (two
// spaces a level, empty containers as {} and []), with no value tree in between. In the escaped
// form the text comes out already escaped as the body of a JSON string, as an answer line carries
// it, in the same pass: the layout escaped once, keys and string values (JSON strings within it)
// twice.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mcp::json {

class PrettyText {
 public:
  enum class Form { kPlain, kEscaped };

  // `expected_size`: roughly how many bytes the text will take, reserved once.
  PrettyText(Form form, std::size_t expected_size);
  // Writes into `buffer`, emptied first, whose capacity the caller has made room enough (a warm
  // buffer of a large answer).
  PrettyText(Form form, std::string buffer);

  // Containers: an object's members are each a key() followed by one value; end() closes the
  // innermost one.
  PrettyText& begin_object();
  PrettyText& begin_array();
  PrettyText& end();
  PrettyText& key(std::string_view key);
  // Values: at the top, in an array, or after a key.
  PrettyText& string(std::string_view value);
  PrettyText& boolean(bool value);

  // The finished text; the writer is empty afterwards.
  std::string finish();

 private:
  // Starts the next element of the innermost container (a member's key, or an array's value).
  void next_element();
  // Starts a value: after its key, as an array's next element, or at the top.
  void begin_value();
  PrettyText& begin(char open, char close);
  // Layout text, given as it is and escaped once.
  void layout(std::string_view plain, std::string_view escaped);
  void quoted(std::string_view s);

  Form form_;
  std::string out_;
  struct Open {
    char close;  // the bracket that closes it
    bool empty;  // nothing written in it yet
  };
  std::vector<Open> open_;  // the containers begun and not yet ended, innermost last
  bool after_key_ = false;   // the next value belongs to the key just written
};

}  // namespace mcp::json
