// The four parameter records of the tools that take parameters, filled by decode_params.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace verdanote
