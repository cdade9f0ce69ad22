// Path helpers.
#include "mcp/core/paths.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/descriptor.h"
#include "platform/opening.h"
#include "platform/posix_files.h"

namespace verdanote {
namespace {

// Yields the next component of `p` starting at `i`, skipping separators; empty at the end.
std::string_view next_component(std::string_view p, std::size_t& i) {
  while (i < p.size() && p[i] == '/') ++i;
  const std::size_t start = i;
  while (i < p.size() && p[i] != '/') ++i;
  return p.substr(start, i - start);
}

// Failures met before any link on the way, so that every resolution of the path meets them too.
bool settles_the_path(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::permission_denied;
}

// The C library's resolution, one status call per component: used where the kernel's own walk
// cannot tell the path.
Result<std::string, std::error_code> canonicalize_by_realpath(const char* path, bool folder) {
  std::string resolved;
  if (auto failed = platform::real_path(path, resolved)) return failed;
  if (folder) {
    platform::FileStatus st;
    if (auto failed = platform::status_following_links(resolved, st)) return failed;
    if (st.kind != platform::FileKind::kDirectory) return std::make_error_code(std::errc::not_a_directory);
  }
  return resolved;
}

// Absolute, and every component a name: no "." or "..", no repeated or trailing separator.
// Such a path is its own canonical form as soon as no component on it is a symbolic link.
bool lexically_canonical(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  if (p.size() == 1) return true;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = p.find('/', start);
    const std::string_view c = p.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (c.empty() || c == "." || c == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// What the kernel's walk of a path refusing every symbolic link tells.
enum class Walk {
  kFound,      // the path is there, free of links: a lexically canonical path is canonical
  kFailed,     // a failure that any resolution would meet at the same component
  kUndecided,  // only a resolution that follows links can tell (a link on the way, or no such walk here)
};

Walk walk_without_links(const char* path, bool folder, std::error_code& failure) {
  platform::UniqueFd fd;
  failure =
      platform::open_without_links_in_one_call(platform::current_folder(), path, platform::handle_flags(folder), fd);
  if (!failure) return Walk::kFound;
  // Otherwise ELOOP (a link), ENOSYS, EPERM under a filter, ENAMETOOLONG, ...
  return settles_the_path(failure) ? Walk::kFailed : Walk::kUndecided;
}

// Lets the kernel walk the path once, following links (a handle opens nothing for reading and
// needs no permission on the target itself), and name what it found.
Result<std::string, std::error_code> canonicalize_by_kernel(const char* c_path, bool folder) {
  std::string found;
  if (auto failed = platform::path_found_following_links(c_path, platform::handle_flags(folder), found)) {
    // The kernel cannot name what it found here. It also refuses paths of PATH_MAX bytes or more
    // that realpath may still resolve, and the C library's walk needs no descriptor where the
    // process or the system has none left.
    if (failed == std::errc::function_not_supported || failed == std::errc::filename_too_long ||
        failed == std::errc::too_many_files_open || failed == std::errc::too_many_files_open_in_system ||
        failed == std::errc::not_enough_memory) {
      return canonicalize_by_realpath(c_path, folder);
    }
    return failed;
  }
  // Something that is not a path at all.
  if (found[0] != '/') return canonicalize_by_realpath(c_path, folder);
  // Removed after the open: only the C library's walk can tell whether it is there now. So too
  // for a document found under an update's aside name, where the update moves the old content for
  // the instant before removing it.
  if (found.ends_with(" (deleted)") || platform::is_aside_name(file_name(found))) {
    return canonicalize_by_realpath(c_path, folder);
  }
  return found;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The spelling stored in the canonical folder `folder` of the entry that `typed` reaches.
Result<std::string, std::error_code> stored_name(const std::string& folder, std::string_view typed) {
  const int read_flags = platform::folder_flags(platform::FolderAccess::kRead);
  platform::UniqueFd dir;
  std::error_code failed =
      platform::open_without_links_in_one_call(platform::current_folder(), folder.c_str(), read_flags, dir);
  if (failed == std::errc::function_not_supported)
    failed = platform::open_following_links(folder.c_str(), read_flags, dir);
  if (failed) {
    // A folder that cannot be read (no permission, or no descriptor left) cannot tell whether it
    // ignores case. Where no folder can, the name as typed is the name; elsewhere the path cannot
    // be vouched for.
    if (!platform::file_system_may_fold(folder.c_str())) return std::string(typed);
    return failed;
  }
  if (!platform::folder_folds_case(dir.get())) return std::string(typed);
  platform::FileStatus st;
  if (auto missing = platform::status_at(dir.get(), std::string(typed).c_str(), st)) return missing;
  return stored_name_by_inode(dir.get(), st.id, typed);
}

// A canonical path with every component spelled as its folder stores it. The kernel finds an
// entry of a case-insensitive folder by any spelling that folds to its own, so the path as typed
// may carry a name that is classified differently from the file's: "ſecrets.yaml" (long s, whose
// lower case is itself) reaches "secrets.yaml". A name typed in ASCII folds exactly as it lower-
// cases, so only components with other bytes need their folder asked, and paths of ASCII alone
// (nearly all) cost nothing here.
Result<std::string, std::error_code> with_stored_spelling(std::string path) {
  if (is_ascii(path)) return path;
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t start = i;
    const std::string_view name = next_component(path, i);
    if (name.empty()) break;
    out.append(path, start, static_cast<std::size_t>(name.data() - path.data()) - start);
    if (is_ascii(name)) {
      out.append(name);
      continue;
    }
    const std::string folder = out.size() == 1 ? out : out.substr(0, out.size() - 1);
    auto stored = stored_name(folder, name);
    if (!stored) return stored.error();
    out.append(*stored);
  }
  return out;
}

// Every tool call canonicalises every configured folder and access-list entry, so this is kept
// to as few system calls as the kernel allows: two for a path that is already canonical (the
// usual settings entry), three for any other, and one per component only as the last resort.
Result<std::string, std::error_code> resolve_links(std::string_view path, bool folder) {
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (path.find('\0') != std::string_view::npos) return std::make_error_code(std::errc::invalid_argument);
  char small[platform::kPathLimit];
  std::string large;
  const char* c_path = small;
  if (path.size() < sizeof small) {
    std::memcpy(small, path.data(), path.size());
    small[path.size()] = '\0';
  } else {
    large.assign(path);
    c_path = large.c_str();
  }
  if (lexically_canonical(path)) {
    std::error_code failure;
    const Walk walked = walk_without_links(c_path, folder, failure);
    if (walked == Walk::kFound) return std::string(path);
    if (walked == Walk::kFailed) return failure;
  }
  return canonicalize_by_kernel(c_path, folder);
}

Result<std::string, std::error_code> canonicalize_path(std::string_view path, bool folder) {
  auto resolved = resolve_links(path, folder);
  if (!resolved) return resolved;
  return with_stored_spelling(std::move(resolved).value());
}

}  // namespace

Result<std::string, std::error_code> stored_name_by_inode(int folder_fd, const platform::FileId& entry,
                                                          std::string_view typed) {
  const auto listing = std::make_unique<platform::DirectoryReader>();
  std::vector<std::string> names;
  bool typed_is_stored = false;
  // The directory entry's inode number differs from the status only where something is mounted
  // on the entry; then each name's status tells.
  for (int pass = 0; pass < 2 && names.empty() && !typed_is_stored; ++pass) {
    const std::error_code failed = listing->list_from_start(folder_fd, [&](const platform::DirectoryEntry& d) {
      const std::string_view name(d.name);
      if (name == "." || name == "..") return true;
      bool same = d.inode == entry.inode;
      if (pass == 1) {
        platform::FileStatus st;
        same = !platform::status_at(folder_fd, d.name, st) && st.id == entry;
      }
      if (same) {
        if (name == typed) typed_is_stored = true;
        names.emplace_back(name);
      }
      return true;
    });
    if (failed) return failed;
  }
  if (typed_is_stored) return std::string(typed);
  if (names.size() == 1) return std::move(names.front());
  // Several names of one file (hard links) and none of them typed: which one the kernel matched
  // cannot be told, so the path is not vouched for.
  return std::make_error_code(names.empty() ? std::errc::no_such_file_or_directory : std::errc::permission_denied);
}

Result<std::string, std::error_code> canonicalize(std::string_view path) { return canonicalize_path(path, false); }

Result<std::string, std::error_code> canonicalize_folder(std::string_view path) {
  return canonicalize_path(path, true);
}

// The first entries of a folder, found by name: each listed name with the kind its entry has.
struct BatchCanonicalizer::Listing {
  struct Slot {
    std::string_view name;  // empty for a free slot
    platform::FileKind kind;
  };
  platform::BoundedListing entries;
  std::vector<Slot> slots;  // open addressing, a power of two in size

  // Only the kinds a status call would give alike: a link, an entry whose kind the file system
  // does not give, "." and ".." are left to the status call. Something mounted on an entry is of
  // the entry's own kind (a folder on a folder, a file on a file), so the kind listed stands.
  void index() {
    std::size_t n = 0;
    entries.for_each([&](const platform::DirectoryEntry&) { ++n; });
    std::size_t size = 8;
    while (size < 2 * n) size *= 2;
    slots.assign(size, Slot{{}, platform::FileKind::kUnknown});
    entries.for_each([&](const platform::DirectoryEntry& e) {
      const std::string_view name(e.name);
      if (e.kind == platform::FileKind::kUnknown || e.kind == platform::FileKind::kSymlink || name == "." ||
          name == "..")
        return;
      std::size_t i = std::hash<std::string_view>{}(name) & (slots.size() - 1);
      while (!slots[i].name.empty()) i = (i + 1) & (slots.size() - 1);
      slots[i] = Slot{name, e.kind};
    });
  }

  const Slot* find(std::string_view name) const {
    for (std::size_t i = std::hash<std::string_view>{}(name) & (slots.size() - 1); !slots[i].name.empty();
         i = (i + 1) & (slots.size() - 1)) {
      if (slots[i].name == name) return &slots[i];
    }
    return nullptr;
  }
};

BatchCanonicalizer::Folder::Folder(std::string p) : path(std::move(p)) {}
BatchCanonicalizer::Folder::Folder(Folder&&) noexcept = default;
BatchCanonicalizer::Folder& BatchCanonicalizer::Folder::operator=(Folder&&) noexcept = default;
BatchCanonicalizer::Folder::~Folder() = default;

BatchCanonicalizer::~BatchCanonicalizer() = default;

Result<std::string, std::error_code> BatchCanonicalizer::canonicalize(std::string_view path) {
  return resolve(path, false);
}

Result<std::string, std::error_code> BatchCanonicalizer::canonicalize_folder(std::string_view path) {
  return resolve(path, true);
}

// Enough for settings whose entries share a few folders (the usual case), and a bound on the
// descriptors one call holds however many folders its entries have.
constexpr std::size_t kHeldFolders = 16;

// A folder is listed only once this many names were found in it one by one: settings whose
// Projects share a parent (the usual case) then cost one listing instead of a status call each,
// and a folder holding one or two of them is never listed.
constexpr int kFoundBeforeListing = 3;

// A folder of one block on the usual file systems (a hundred entries or so), by the size its
// status gives, is listed as soon as that many names were found in it: reading it costs about
// what a few dozen status calls do.
constexpr std::uint64_t kSmallFolderSize = 4096;

// A larger folder is listed only once the status calls of the names found in it have cost about
// what reading it does: this many bytes of its size for each name found. A status call costs about
// what listing three or four entries does, and an entry takes 20 to 40 bytes of a folder on the
// usual file systems. So hundreds of Projects in one folder cost one listing and no more status
// calls than it, and a few Projects among thousands of unrelated folders are asked one by one
// whatever the folder holds. A folder whose status gives no size is never listed.
constexpr std::uint64_t kFolderBytesPerName = 128;

// The bound on a listing's records, which take up to about twice the folder's size on the usual
// file systems: a folder whose size says too little is not read past what its names paid for, and
// its names past the bound are asked one by one.
std::size_t listing_bound(std::uint64_t folder_size) { return static_cast<std::size_t>(2 * folder_size) + 8192; }

BatchCanonicalizer::Folder* BatchCanonicalizer::folder_of(std::string_view parent) {
  // Most recently used first; the least recently used is closed to make room.
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    if (folders_[i].path == parent) {
      std::rotate(folders_.begin(), folders_.begin() + static_cast<std::ptrdiff_t>(i),
                  folders_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return &folders_.front();
    }
  }
  Folder f{std::string(parent)};
  const std::error_code failed = platform::open_without_links_in_one_call(
      platform::current_folder(), f.path.c_str(), platform::folder_flags(platform::FolderAccess::kSearch), f.fd);
  if (settles_the_path(failed)) {
    // Met before any link, so every resolution of a path below it meets it too.
    f.error = failed;
  } else if (failed == std::errc::too_many_files_open || failed == std::errc::too_many_files_open_in_system ||
             failed == std::errc::not_enough_memory) {
    return nullptr;  // says nothing of the folder: not remembered, the next path tries again
  }
  if (folders_.size() == kHeldFolders) folders_.pop_back();
  folders_.insert(folders_.begin(), std::move(f));
  return &folders_.front();
}

bool BatchCanonicalizer::list(Folder& folder) {
  // Only a folder that has shown it may be searched, since a listing needs only reading it.
  if (folder.unlisted || folder.found < kFoundBeforeListing) return false;
  if (folder.size == 0) {
    platform::FileStatus own;
    if (platform::status_of_open(folder.fd.get(), own) || own.size == 0) {
      folder.unlisted = true;
      return false;
    }
    folder.size = own.size;
  }
  if (folder.size > kSmallFolderSize && folder.size > kFolderBytesPerName * static_cast<std::uint64_t>(folder.found)) {
    return false;
  }
  // The listing opens the folder once more, for reading, for as long as the look lasts: only
  // while fewer folders than the bound are held, so the call never holds more descriptors.
  if (folders_.size() >= kHeldFolders) return false;
  folder.listing = std::make_unique<Listing>();
  // What was read before a failure is right. A folder that cannot be read (or no descriptor left
  // to read it with) lists nothing and leaves every name to the status call.
  (void)folder.listing->entries.read(folder.fd.get(), listing_bound(folder.size));
  folder.listing->index();
  return true;
}

bool BatchCanonicalizer::listed_kind(Folder& folder, const char* name, platform::FileKind& kind) {
  if (!folder.listing && !list(folder)) return false;
  // A name not listed may lie past the bound, be a spelling that a case-insensitive folder finds
  // another entry by, or have come since: only the status call can tell.
  const Listing::Slot* slot = folder.listing->find(name);
  if (slot == nullptr) return false;
  kind = slot->kind;
  return true;
}

Result<std::string, std::error_code> BatchCanonicalizer::resolve(std::string_view path, bool folder) {
  // Only a lexically canonical path below the root is its own canonical form once its folder is
  // known to be free of links and its last component is not a link itself. A NUL names no file
  // (the system's calls would read the path cut short there); canonicalize_path refuses it.
  if (path.size() < 2 || !lexically_canonical(path) || path.find('\0') != std::string_view::npos) {
    return canonicalize_path(path, folder);
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view name = path.substr(slash + 1);
  char c_name[platform::kNameLimit + 1];
  if (name.size() > platform::kNameLimit) return canonicalize_path(path, folder);
  std::memcpy(c_name, name.data(), name.size());
  c_name[name.size()] = '\0';
  Folder* parent = folder_of(slash == 0 ? std::string_view("/") : path.substr(0, slash));
  if (parent == nullptr || !parent->fd.valid()) {
    if (parent != nullptr && parent->error) return parent->error;
    return canonicalize_path(path, folder);
  }
  platform::FileKind kind = platform::FileKind::kUnknown;
  if (!listed_kind(*parent, c_name, kind)) {
    platform::FileStatus st;
    if (auto failed = platform::status_at(parent->fd.get(), c_name, st)) {
      if (failed == std::errc::no_such_file_or_directory || failed == std::errc::permission_denied) return failed;
      return canonicalize_path(path, folder);
    }
    kind = st.kind;
    ++parent->found;
  }
  if (kind == platform::FileKind::kSymlink) return canonicalize_path(path, folder);
  if (folder && kind != platform::FileKind::kDirectory) return std::make_error_code(std::errc::not_a_directory);
  return with_stored_spelling(std::string(path));
}

bool path_is_inside(std::string_view path, std::string_view folder) {
  std::size_t pi = 0, fi = 0;
  for (;;) {
    const std::string_view fc = next_component(folder, fi);
    if (fc.empty()) return true;
    const std::string_view pc = next_component(path, pi);
    if (pc != fc) return false;
  }
}

namespace {

// The end of `path` without its trailing separators and current-folder components, which are no
// components of their own: "a/b/", "a/b/." and "a/b/./" all end where "a/b" does.
std::size_t end_of_last_component(std::string_view path) {
  std::size_t end = path.size();
  for (;;) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end >= 2 && path[end - 1] == '.' && path[end - 2] == '/') {
      --end;
      continue;
    }
    return end;
  }
}

}  // namespace

std::string_view file_name(std::string_view path) {
  // The root and a path ending in ".." name nothing.
  const std::size_t end = end_of_last_component(path);
  std::size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  const std::string_view name = path.substr(start, end - start);
  if (name == "." || name == "..") return {};
  return name;
}

std::string parent_path(std::string_view path) {
  std::size_t end = end_of_last_component(path);
  while (end > 0 && path[end - 1] != '/') --end;
  while (end > 1 && path[end - 1] == '/') --end;
  if (end == 0) return path.empty() || path[0] != '/' ? std::string(".") : std::string("/");
  return std::string(path.substr(0, end));
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

}  // namespace verdanote
