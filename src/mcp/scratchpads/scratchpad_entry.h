// ScratchpadEntry: one Scratchpad as the tools report it, the test that turns a path into one,
// and the order in which list_scratchpads reports them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/core/record_text.h"

namespace verdanote {

struct ScratchpadEntry {
  std::string path;  // the directory entry's full path, lossy UTF-8
  std::string name;  // its file name, lossy UTF-8
  std::uint64_t createdAtMs = 0;
  std::uint64_t modifiedAtMs = 0;
  bool operator==(const ScratchpadEntry&) const = default;
};

// The entry for `path`, or none unless it leads (links followed) to a regular file whose name
// has the extension md in any ASCII case and whose metadata can be read. A time that the file
// system cannot supply, or one before 1970, is 0.
std::optional<ScratchpadEntry> scratchpad_entry(const std::string& path);

// The same for the file open at `fd`, named `path`: its status and times come from the
// descriptor, not from the path again.
std::optional<ScratchpadEntry> scratchpad_entry_of_open_file(int fd, std::string_view path);

// The record of list_scratchpads: a bare array of {path, name, createdAtMs, modifiedAtMs}, keys in
// that order, the entries in the order given.
RecordText scratchpads_record(std::span<const ScratchpadEntry> entries);

// The record of create_scratchpad: the new entry's members, then opened, and openWarning when the
// app could not be asked to open it (`open_warning`, the reason).
RecordText created_scratchpad_record(const ScratchpadEntry& entry, std::optional<std::string_view> open_warning);

// Sorts into the list order, stably: newest modification first, then names in descending byte
// order.
void sort_scratchpads(std::vector<ScratchpadEntry>& entries);

}  // namespace verdanote
