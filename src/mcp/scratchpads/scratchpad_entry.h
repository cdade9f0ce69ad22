// ScratchpadEntry: one Scratchpad as the tools report it, the test that turns a path into one,
// and the order in which list_scratchpads reports them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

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
std::optional<ScratchpadEntry> scratchpad_entry(std::string path);

// The same for the file open at `fd`, named `path`: its status and times come from the
// descriptor, not from the path again.
std::optional<ScratchpadEntry> scratchpad_entry_of_open_file(int fd, std::string path);

// The JSON object {path, name, createdAtMs, modifiedAtMs}, keys in that order.
boost::json::object scratchpad_entry_json(const ScratchpadEntry& entry);

// Sorts into the list order, stably: newest modification first, then names in descending byte
// order.
void sort_scratchpads(std::vector<ScratchpadEntry>& entries);

}  // namespace verdanote
