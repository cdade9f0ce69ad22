// The Project walk over open folder descriptors: entries are read with their own types,
// children are opened relative to their folder, never through a symbolic link, and
// `.ignore` files are read relative to their folder too.
#include "mcp/files/directory_walker.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/directory.h"

namespace verdanote {
namespace {

using platform::FileKind;

class Walker {
 public:
  Walker(int root_fd, IgnoreStack& ignores, const std::function<void(const WalkEntry&)>& visit,
         const WalkOptions& options)
      : root_fd_(root_fd), ignores_(ignores), visit_(visit),
        max_open_(options.max_open_folders < 1 ? 1 : options.max_open_folders) {}

  ~Walker() {
    while (!frames_.empty()) pop();
  }

  void run() {
    // A descriptor of its own: the caller's keeps its reading position.
    platform::UniqueFd root;
    if (platform::open_folder_at(root_fd_, ".", root)) return;
    push(root.release(), 0);
    while (!frames_.empty()) {
      const std::size_t top = frames_.size() - 1;
      if (frames_[top].next == frames_[top].end) {
        pop();
        continue;
      }
      const Entry e = entries_[frames_[top].next++];
      const char* name = names_.data() + e.name;
      rel_.resize(frames_[top].rel_len);
      if (!rel_.empty()) rel_ += '/';
      rel_.append(name, e.name_len);

      FileKind type = e.type;
      if (type == FileKind::kUnknown) {
        const int dfd = folder_fd(top);
        platform::FileStatus status;
        if (dfd < 0 || platform::status_at(dfd, name, status)) continue;
        type = status.kind == FileKind::kUnknown ? FileKind::kOther : status.kind;
      }
      const bool is_dir = type == FileKind::kDirectory;
      if (ignores_.is_ignored(rel_, is_dir)) continue;
      visit_(WalkEntry{rel_, type});
      if (!is_dir) continue;
      const int dfd = folder_fd(top);
      if (dfd < 0) continue;
      platform::UniqueFd child;
      if (platform::open_folder_at(dfd, name, child)) continue;
      push(child.release(), e.name);
    }
  }

 private:
  struct Entry {
    std::size_t name;  // offset in names_ of the NUL-terminated name
    std::uint32_t name_len;
    FileKind type;  // kUnknown where the folder's listing does not say
  };
  struct Frame {
    int fd = -1;                    // -1 once closed to spare descriptors (or never needed again)
    std::size_t next = 0, end = 0;  // the folder's entries in entries_
    std::size_t first_entry = 0, first_name = 0;
    std::size_t rel_len = 0;
    std::size_t ignore_depth = 0;
    std::size_t own_name = 0;  // the folder's NUL-terminated name in its parent's part of names_
    platform::FileId id;       // the folder's identity, taken when its descriptor is given up
    bool identified = false;
  };

  // Reads every entry of the folder open as `fd` and its `.ignore`, and makes it the top frame.
  void push(int fd, std::size_t own_name) {
    Frame f;
    f.first_entry = entries_.size();
    f.first_name = names_.size();
    f.rel_len = rel_.size();
    f.ignore_depth = ignores_.depth();
    f.own_name = own_name;
    bool has_ignore_file = false, needs_fd = false;
    reader_.for_each_entry(fd, [&](const char* n, FileKind kind) {
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) return;
      const std::size_t len = std::strlen(n);
      entries_.push_back({names_.size(), static_cast<std::uint32_t>(len), kind});
      names_.append(n, len + 1);
      needs_fd = needs_fd || kind == FileKind::kUnknown || kind == FileKind::kDirectory;
      has_ignore_file =
          has_ignore_file || (len == 7 && std::memcmp(n, ".ignore", 7) == 0 && kind != FileKind::kDirectory);
    });
    if (has_ignore_file) {
      if (auto text = read_ignore_file(fd, ".ignore")) ignores_.push(IgnoreMatcher::parse(*text), rel_);
    }
    f.next = f.first_entry;
    f.end = entries_.size();
    // Only a folder with subfolders (or entries of unknown type) needs its descriptor later.
    if (needs_fd) {
      f.fd = fd;
      ++open_;
    } else {
      platform::close_descriptor(fd);
    }
    frames_.push_back(f);
    spare_descriptors(frames_.size() - 1);
  }

  void pop() {
    Frame& f = frames_.back();
    if (f.fd >= 0) {
      platform::close_descriptor(f.fd);
      --open_;
    }
    ignores_.truncate(f.ignore_depth);
    entries_.resize(f.first_entry);
    names_.resize(f.first_name);
    frames_.pop_back();
  }

  // Over the limit, closes the shallowest open folders other than `keep`, noting what each was
  // so that a reopening can tell it from a folder put in its place.
  void spare_descriptors(std::size_t keep) {
    for (std::size_t i = 0; open_ > max_open_ && i < frames_.size(); ++i) {
      Frame& f = frames_[i];
      if (i != keep && f.fd >= 0) {
        if (!f.identified) f.identified = !platform::identity_of(f.fd, f.id);
        platform::close_descriptor(f.fd);
        f.fd = -1;
        --open_;
      }
    }
  }

  // The descriptor of frame `k`, reopened name by name from its nearest open ancestor (or the
  // root's descriptor) when it was closed, each name relative to the folder before it and never
  // through a link; -1 when that fails or finds another folder than the one first read (a folder
  // moved, replaced or swapped for a link meanwhile).
  int folder_fd(std::size_t k) {
    Frame& f = frames_[k];
    if (f.fd >= 0) return f.fd;
    std::size_t j = k;
    while (j > 0 && frames_[j - 1].fd < 0) --j;
    // Frames j..k are closed; frame j-1 (if any) is open.
    platform::UniqueFd cur;
    if (platform::open_folder_at(j == 0 ? root_fd_ : frames_[j - 1].fd, ".", cur)) return -1;
    for (std::size_t i = j == 0 ? 1 : j; i <= k; ++i) {
      platform::UniqueFd next;
      if (platform::open_folder_at(cur.get(), names_.data() + frames_[i].own_name, next)) return -1;
      platform::FileId now;
      if (frames_[i].identified && (platform::identity_of(next.get(), now) || now != frames_[i].id)) return -1;
      cur = std::move(next);
    }
    frames_[k].fd = cur.release();
    ++open_;
    spare_descriptors(k);
    return frames_[k].fd;
  }

  const int root_fd_;
  IgnoreStack& ignores_;
  const std::function<void(const WalkEntry&)>& visit_;
  const std::size_t max_open_;
  std::vector<Frame> frames_;
  std::vector<Entry> entries_;
  std::string names_;  // the names of every folder on the stack, NUL-terminated
  std::string rel_;    // the relative path of the entry at hand
  std::size_t open_ = 0;
  platform::DirectoryReader reader_;
};

}  // namespace

void walk_tree(int root_fd, IgnoreStack& ignores, const std::function<void(const WalkEntry&)>& visit,
               const WalkOptions& options) {
  Walker(root_fd, ignores, visit, options).run();
}

void walk_project(int root_fd, std::string_view root, const std::function<void(const WalkEntry&)>& visit,
                  const WalkOptions& options) {
  IgnoreStack ignores;
  ignores.add_ancestors_of(root);
  walk_tree(root_fd, ignores, visit, options);
}

}  // namespace verdanote
