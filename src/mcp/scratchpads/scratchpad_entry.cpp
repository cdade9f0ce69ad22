// ScratchpadEntry: the regular-file and extension tests, the two times, and the list order.
#include "mcp/scratchpads/scratchpad_entry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "mcp/core/paths.h"
#include "mcp/core/text.h"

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

std::uint64_t statx_ms(const struct statx& sx, unsigned int field, const struct statx_timestamp& t) {
  if ((sx.stx_mask & field) == 0) return 0;
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(t.tv_sec);
  ts.tv_nsec = static_cast<long>(t.tv_nsec);
  return ms_since_epoch(ts);
}

// The entry from one status of the file, asked relative to `at` (the descriptor itself when
// `relative` is empty).
std::optional<ScratchpadEntry> entry_from_status(int at, const char* relative, std::string path) {
  if (!is_md_extension(path)) return std::nullopt;
  // The times come from a lookup that gives the birth time where the file system keeps one.
  struct statx sx {};
  const int flags = AT_STATX_SYNC_AS_STAT | (*relative == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(at, relative, flags, STATX_TYPE | STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
  if ((sx.stx_mask & STATX_TYPE) == 0 || !S_ISREG(sx.stx_mode)) return std::nullopt;
  const std::string_view name = file_name(path);
  if (name.empty()) return std::nullopt;
  ScratchpadEntry entry;
  entry.name = lossy_utf8(name);
  entry.createdAtMs = statx_ms(sx, STATX_BTIME, sx.stx_btime);
  entry.modifiedAtMs = statx_ms(sx, STATX_MTIME, sx.stx_mtime);
  entry.path = lossy_utf8(path);
  return entry;
}

}  // namespace

std::optional<ScratchpadEntry> scratchpad_entry(std::string path) {
  const std::string at = path;
  return entry_from_status(AT_FDCWD, at.c_str(), std::move(path));
}

std::optional<ScratchpadEntry> scratchpad_entry_of_open_file(int fd, std::string path) {
  return entry_from_status(fd, "", std::move(path));
}

boost::json::object scratchpad_entry_json(const ScratchpadEntry& entry) {
  boost::json::object o;
  o["path"] = entry.path;
  o["name"] = entry.name;
  o["createdAtMs"] = entry.createdAtMs;
  o["modifiedAtMs"] = entry.modifiedAtMs;
  return o;
}

void sort_scratchpads(std::vector<ScratchpadEntry>& entries) {
  // std::string compares as unsigned bytes, so a prefix sorts before the longer name.
  std::stable_sort(entries.begin(), entries.end(), [](const ScratchpadEntry& a, const ScratchpadEntry& b) {
    if (a.modifiedAtMs != b.modifiedAtMs) return a.modifiedAtMs > b.modifiedAtMs;
    return a.name > b.name;
  });
}

}  // namespace verdanote
