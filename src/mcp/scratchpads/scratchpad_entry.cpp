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

}  // namespace

std::optional<ScratchpadEntry> scratchpad_entry(std::string path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (!is_md_extension(path)) return std::nullopt;
  // The times come from a second lookup, with the birth time where the file system keeps one.
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &sx) != 0) {
    return std::nullopt;
  }
  const std::string_view name = file_name(path);
  if (name.empty()) return std::nullopt;
  ScratchpadEntry entry;
  entry.name = lossy_utf8(name);
  entry.createdAtMs = statx_ms(sx, STATX_BTIME, sx.stx_btime);
  entry.modifiedAtMs = statx_ms(sx, STATX_MTIME, sx.stx_mtime);
  entry.path = lossy_utf8(path);
  return entry;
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
