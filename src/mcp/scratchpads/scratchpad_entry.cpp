// ScratchpadEntry: the regular-file and extension tests, the two times, and the list order.
#include "mcp/scratchpads/scratchpad_entry.h"

#include <algorithm>
#include <string_view>

#include "mcp/core/paths.h"
#include "mcp/core/text.h"
#include "platform/descriptor.h"
#include "platform/directory.h"

namespace verdanote {
namespace {

// The part of the file name after its last '.', unless that dot is the name's first character;
// none for names without such a dot.
std::optional<std::string_view> extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_md_extension(std::string_view path) {
  const auto ext = extension(file_name(path));
  if (!ext || ext->size() != 2) return false;
  return ((*ext)[0] == 'm' || (*ext)[0] == 'M') && ((*ext)[1] == 'd' || (*ext)[1] == 'D');
}

std::uint64_t ms_or_zero(const std::optional<platform::FileTime>& t) { return t ? t->milliseconds_since_epoch() : 0; }

// The entry from one status of the file, asked relative to `at` (the descriptor itself when
// `relative` is empty).
std::optional<ScratchpadEntry> entry_from_status(int at, const char* relative, std::string_view path) {
  if (!is_md_extension(path)) return std::nullopt;
  // The times come from a lookup that gives the birth time where the file system keeps one.
  platform::TimedStatus status;
  if (platform::timed_status_at(at, relative, status)) return std::nullopt;
  if (status.kind != platform::FileKind::kRegular) return std::nullopt;
  const std::string_view name = file_name(path);
  if (name.empty()) return std::nullopt;
  ScratchpadEntry entry;
  entry.name = lossy_utf8(name);
  entry.createdAtMs = ms_or_zero(status.created);
  entry.modifiedAtMs = ms_or_zero(status.modified);
  entry.path = lossy_utf8(path);
  return entry;
}

// An entry's layout, keys and times, escaped: ",\n  {\n    \"path\": \"", and so on.
constexpr std::size_t kEntryLayout = 160;

// The members of `entry` in the object `text` has begun.
mcp::json::PrettyText& write_members(mcp::json::PrettyText& text, const ScratchpadEntry& entry) {
  text.key("path").string(entry.path).key("name").string(entry.name);
  return text.key("createdAtMs").number(entry.createdAtMs).key("modifiedAtMs").number(entry.modifiedAtMs);
}

}  // namespace

std::optional<ScratchpadEntry> scratchpad_entry(const std::string& path) {
  return entry_from_status(platform::current_folder(), path.c_str(), path);
}

std::optional<ScratchpadEntry> scratchpad_entry_of_open_file(int fd, std::string_view path) {
  return entry_from_status(fd, "", path);
}

RecordText scratchpads_record(std::span<const ScratchpadEntry> entries) {
  std::size_t expected = 0;
  for (const ScratchpadEntry& entry : entries) expected += kEntryLayout + entry.path.size() + entry.name.size();
  RecordWriter text(expected);
  text.begin_array();
  for (const ScratchpadEntry& entry : entries) write_members(text.begin_object(), entry).end();
  return text.end().finish();
}

RecordText created_scratchpad_record(const ScratchpadEntry& entry, std::optional<std::string_view> open_warning) {
  const std::size_t warning = open_warning ? 32 + open_warning->size() : 0;
  RecordWriter text(kEntryLayout + 32 + entry.path.size() + entry.name.size() + warning);
  write_members(text.begin_object(), entry).key("opened").boolean(!open_warning);
  if (open_warning) text.key("openWarning").string(*open_warning);
  return text.end().finish();
}

void sort_scratchpads(std::vector<ScratchpadEntry>& entries) {
  // std::string compares as unsigned bytes, so a prefix sorts before the longer name.
  std::stable_sort(entries.begin(), entries.end(), [](const ScratchpadEntry& a, const ScratchpadEntry& b) {
    if (a.modifiedAtMs != b.modifiedAtMs) return a.modifiedAtMs > b.modifiedAtMs;
    return a.name > b.name;
  });
}

}  // namespace verdanote
