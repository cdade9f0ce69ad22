// Strict reading of session.json. Boost.JSON's value parser keeps the last of two equal keys
// silently, so the record is filled straight from the low-level parser's events, which also
// spares building a value tree that is thrown away at once.
#include "mcp/access/settings.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <boost/json/basic_parser_impl.hpp>

#include "platform/posix_files.h"

namespace verdanote {
namespace {

namespace json = boost::json;

// The record's keys in declared order: the order of the array form.
constexpr std::array<std::string_view, 9> kKeys = {
    "lastVault",
    "vaults",
    "agentMcpEnabled",
    "agentFullAccess",
    "agentAllowedProjects",
    "agentWritableProjects",
    "agentScratchpadAccess",
    "agentScratchpadWriteAccess",
    "scratchpadSoundEnabled",
};
constexpr int kUnknownKey = -1;

// Deep enough for any real settings file, shallow enough that the parser's recursion stays far
// from the end of a worker thread's stack.
constexpr std::size_t kMaxDepth = 1024;

enum class Kind { kString, kNumber, kBoolean, kNull };

// Fills a settings record from parser events. Every handler returns false (with an error set) on
// the first violation of the record's rules, which ends the parse.
template <class Text>
class SettingsHandler {
 public:
  SettingsHandler(std::string_view text, std::deque<std::string>* decoded) : text_(text), decoded_(decoded) {}

  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  BasicSessionProjects<Text> record;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    if (skip_ > 0) return ++skip_, true;
    if (list_ != nullptr) return fail(ec);
    if (top_ == Top::kNone) return top_ = Top::kObject, true;
    const int field = take_field();
    if (field != kUnknownKey) return fail(ec);  // no field of the record is an object
    skip_ = 1;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    if (skip_ > 0) --skip_;
    return true;
  }

  bool on_array_begin(json::error_code& ec) {
    if (skip_ > 0) return ++skip_, true;
    if (list_ != nullptr) return fail(ec);  // lists hold strings only
    if (top_ == Top::kNone) return top_ = Top::kArray, true;
    const int field = take_field();
    if (field == kUnknownKey) return skip_ = 1, true;
    list_ = list_of(field);
    if (list_ == nullptr) return fail(ec);
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) {
    if (skip_ > 0) {
      --skip_;
    } else {
      list_ = nullptr;  // a list ended (or the top-level array, where it is already null)
    }
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (skip_ == 0) part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    if (skip_ > 0) return true;
    const std::string_view key = whole(s);
    field_ = kUnknownKey;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i] == key) field_ = static_cast<int>(i);
    }
    part_.clear();
    if (field_ == kUnknownKey) return true;
    const unsigned bit = 1u << field_;
    if ((seen_ & bit) != 0) return fail(ec);  // a known key twice
    seen_ |= bit;
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    if (skip_ == 0) part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    if (skip_ > 0) return true;
    const bool ok = scalar(Kind::kString, whole(s), false);
    part_.clear();
    return ok || fail(ec);
  }

  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code& ec) { return number(ec); }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) { return number(ec); }
  bool on_double(double, json::string_view, json::error_code& ec) { return number(ec); }
  bool on_bool(bool b, json::error_code& ec) { return scalar(Kind::kBoolean, {}, b) || fail(ec); }
  bool on_null(json::error_code& ec) { return scalar(Kind::kNull, {}, false) || fail(ec); }

  // Comments are refused by the parse options; these only satisfy the handler interface.
  bool on_comment_part(json::string_view, json::error_code& ec) { return fail(ec); }
  bool on_comment(json::string_view, json::error_code& ec) { return fail(ec); }

 private:
  enum class Top { kNone, kObject, kArray };

  static bool fail(json::error_code& ec) {
    ec = json::make_error_code(json::error::syntax);
    return false;
  }

  // The text of a string or key whose earlier pieces may have come through a *_part event.
  std::string_view whole(json::string_view last) {
    if (part_.empty()) return {last.data(), last.size()};
    part_.append(last.data(), last.size());
    return part_;
  }

  // The field that the next top-level member or element fills: by key in the object form, by
  // position in the array form (of which a tenth element is a failure, reported as -2).
  int take_field() {
    if (top_ == Top::kObject) return field_;
    if (position_ >= kKeys.size()) return -2;
    return static_cast<int>(position_++);
  }

  // A string of the record: a copy, or a view of the text when the text holds it as it is.
  Text store(std::string_view s) {
    if constexpr (std::is_same_v<Text, std::string>) {
      return std::string(s);
    } else {
      const char* begin = text_.data();
      if (s.data() >= begin && s.data() + s.size() <= begin + text_.size()) return s;
      return decoded_->emplace_back(s);
    }
  }

  std::vector<Text>* list_of(int field) {
    switch (field) {
      case 1: return &record.vaults;
      case 4: return &record.agentAllowedProjects;
      case 5: return &record.agentWritableProjects;
      default: return nullptr;
    }
  }

  bool* switch_of(int field) {
    switch (field) {
      case 2: return &record.agentMcpEnabled;
      case 3: return &record.agentFullAccess;
      case 6: return &record.agentScratchpadAccess;
      case 7: return &record.agentScratchpadWriteAccess;
      case 8: return &record.scratchpadSoundEnabled;
      default: return nullptr;
    }
  }

  bool number(json::error_code& ec) { return skip_ > 0 || scalar(Kind::kNumber, {}, false) || fail(ec); }

  // A string, number, true/false or null: an element of a list, a top-level member or element,
  // or (refused) the whole document.
  bool scalar(Kind kind, std::string_view text, bool b) {
    if (skip_ > 0) return true;
    if (list_ != nullptr) {
      if (kind != Kind::kString) return false;
      list_->push_back(store(text));
      return true;
    }
    if (top_ == Top::kNone) return false;
    const int field = take_field();
    if (field == kUnknownKey) return true;
    if (field == 0) {
      if (kind == Kind::kString) return record.lastVault.emplace(store(text)), true;
      if (kind == Kind::kNull) return record.lastVault.reset(), true;
      return false;
    }
    bool* flag = switch_of(field);
    if (flag == nullptr || kind != Kind::kBoolean) return false;
    *flag = b;
    return true;
  }

  Top top_ = Top::kNone;
  int field_ = kUnknownKey;
  std::size_t position_ = 0;
  std::size_t skip_ = 0;  // nesting depth inside a value that is ignored
  std::vector<Text>* list_ = nullptr;
  unsigned seen_ = 0;
  std::string part_;
  std::string_view text_;
  std::deque<std::string>* decoded_;
};

// The value of the four hexadecimal digits at `p`, or -1 when they are not four such digits.
int hex4(std::string_view text, std::size_t p) {
  if (p + 4 > text.size()) return -1;
  int v = 0;
  for (std::size_t i = p; i < p + 4; ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

bool is_high_surrogate(int v) { return v >= 0xD800 && v <= 0xDBFF; }
bool is_low_surrogate(int v) { return v >= 0xDC00 && v <= 0xDFFF; }

// RFC 8259's grammar allows an escape of half a UTF-16 surrogate pair, which names no character;
// the JSON parser refuses one, and with it the whole file. Such an escape is read as an escape
// of NUL instead, which the parser accepts: in a key or value that the record ignores it then
// changes nothing, and in a path it names no file, so only that entry is dropped. Returns the
// text with every such escape rewritten, or none when it holds none (the usual case).
std::optional<std::string> with_lone_surrogates_as_nul(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return std::nullopt;
  std::optional<std::string> out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) continue;
    if (text[i + 1] != 'u') {
      ++i;  // a two-character escape: its second character is no quote that ends the string
      continue;
    }
    const int v = hex4(text, i + 2);
    if (is_high_surrogate(v) && i + 11 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
        is_low_surrogate(hex4(text, i + 8))) {
      i += 11;  // a whole pair
      continue;
    }
    if (is_high_surrogate(v) || is_low_surrogate(v)) {
      if (!out) out.emplace(text);
      out->replace(i + 2, 4, "0000");
    }
    i += 5;
  }
  return out;
}

template <class Text>
std::optional<BasicSessionProjects<Text>> parse_with(std::string_view text, std::deque<std::string>* decoded) {
  std::string rewritten;
  if (auto changed = with_lone_surrogates_as_nul(text)) {
    // The record's strings may refer to the text they were parsed from, so it must outlive it.
    text = decoded != nullptr ? std::string_view(decoded->emplace_back(std::move(*changed)))
                              : std::string_view(rewritten = std::move(*changed));
  }
  json::parse_options options;  // strict RFC 8259: no comments, trailing commas or invalid UTF-8
  options.max_depth = kMaxDepth;
  json::basic_parser<SettingsHandler<Text>> parser(options, text, decoded);
  json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || used != text.size() || !parser.done()) return std::nullopt;
  return std::move(parser.handler().record);
}

}  // namespace

std::optional<SessionProjects> parse_session_projects(std::string_view text) {
  return parse_with<std::string>(text, nullptr);
}

std::optional<SessionProjectsView> parse_session_projects_view(std::string_view text,
                                                               std::deque<std::string>& decoded) {
  return parse_with<std::string_view>(text, &decoded);
}

namespace {

// One attempt: the text, none for a file that cannot be read for a reason of its own, or the
// errno of the process's own failure.
Result<std::optional<std::string>, std::error_code> read_once(const std::string& path) {
  std::optional<std::string> text;
  if (const auto ec = platform::read_whole_file_once(path, text)) return ec;
  return text;
}

}  // namespace

Result<std::optional<std::string>, std::error_code> read_settings_file(const std::string& path) {
  // Descriptors and memory that another call holds for a moment are soon given back: a few
  // tries, a little further apart each time, before the failure is the call's.
  constexpr int kTries = 4;
  for (int attempt = 1;; ++attempt) {
    auto read = read_once(path);
    if (read.ok() || attempt == kTries) return read;
    std::this_thread::sleep_for(std::chrono::milliseconds(1 << attempt));
  }
}

}  // namespace verdanote
