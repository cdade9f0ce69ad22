// The four parameter records of the tools that take parameters, filled by decode_params, and the
// description of their fields from which both the input schemas and the decoding are made.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace verdanote {

// read_document, open_in_verdanote, resolve_local_path.
struct PathParams {
  std::string path;
};

// create_scratchpad.
struct CreateScratchpadParams {
  std::optional<std::string> title;
  std::optional<std::string> content;
};

// list_project_files.
struct ListProjectFilesParams {
  std::string projectPath;
  std::optional<std::string> cursor;
  std::optional<std::uint64_t> limit;
};

// write_document.
struct WriteDocumentParams {
  std::string path;
  std::string content;
  bool create = false;
  std::optional<std::string> expectedRevision;
};

// One field of a record: its JSON key, the description its schema gives, and the member it fills.
// The member's type is the field's kind:
//   std::string                   required text
//   std::optional<std::string>    optional text (absent or null: no value)
//   std::optional<std::uint64_t>  optional count (absent or null: no value)
//   bool                          flag, false when absent
template <class Record>
struct Field {
  std::string_view key;
  std::string_view description;
  std::variant<std::string Record::*, std::optional<std::string> Record::*, std::optional<std::uint64_t> Record::*,
               bool Record::*>
      member;
};

// The kinds in the order of the alternatives of Field::member.
enum class FieldKind { kRequiredText, kOptionalText, kOptionalCount, kFlag };

template <class Record>
constexpr FieldKind kind_of(const Field<Record>& field) {
  return static_cast<FieldKind>(field.member.index());
}

// RecordFields<R>::type_name is the record's full type name; ::fields lists its fields in order.
template <class Record>
struct RecordFields;

template <>
struct RecordFields<PathParams> {
  static constexpr std::string_view type_name = "verdanote::PathParams";
  static constexpr std::array<Field<PathParams>, 1> fields{{
      {"path", "Absolute path inside a Verdanote Project or Scratchpad allowed in Agent Access", &PathParams::path},
  }};
};

template <>
struct RecordFields<CreateScratchpadParams> {
  static constexpr std::string_view type_name = "verdanote::CreateScratchpadParams";
  static constexpr std::array<Field<CreateScratchpadParams>, 2> fields{{
      {"title",
       "Optional Scratchpad title. Its exact trimmed value becomes the Markdown heading and a sanitized form "
       "becomes the filename. Date and time are used when omitted",
       &CreateScratchpadParams::title},
      {"content", "Optional Markdown body placed below the Scratchpad title", &CreateScratchpadParams::content},
  }};
};

template <>
struct RecordFields<ListProjectFilesParams> {
  static constexpr std::string_view type_name = "verdanote::ListProjectFilesParams";
  static constexpr std::array<Field<ListProjectFilesParams>, 3> fields{{
      {"projectPath", "Absolute path of one Project allowed in Agent Access", &ListProjectFilesParams::projectPath},
      {"cursor", "Optional relative-path cursor returned by the previous page", &ListProjectFilesParams::cursor},
      {"limit", "Maximum files to return; defaults to 500 and is capped at 1000", &ListProjectFilesParams::limit},
  }};
};

template <>
struct RecordFields<WriteDocumentParams> {
  static constexpr std::string_view type_name = "verdanote::WriteDocumentParams";
  static constexpr std::array<Field<WriteDocumentParams>, 4> fields{{
      {"path", "Absolute destination path inside a Read & write Project or Scratchpad scope",
       &WriteDocumentParams::path},
      {"content", "Complete UTF-8 content to write", &WriteDocumentParams::content},
      {"create", "Set true only to create a missing document without overwriting", &WriteDocumentParams::create},
      {"expectedRevision", "Revision returned by read_document; required for updates and omitted for creates",
       &WriteDocumentParams::expectedRevision},
  }};
};

}  // namespace verdanote
