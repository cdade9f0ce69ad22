// The platform layer of this machine: no file is an iCloud item; coordination is an advisory lock
// on the file (shared for reading, exclusive for replacing) that other coordinating processes
// wait for; replacement is an unnamed file beside the document, given the document's owner, mode
// and attributes and moved into place; a sound registers when its file can be read and plays
// without a sound card. Paths come checked and free of links, so every open refuses links; where
// the caller names the file it checked (verdanote::platform::ExpectedFile), every file opened at the path must
// be that one, or the access fails without touching it.
#include <atomic>
#include <cstdlib>
#include <limits>

#include "platform.h"
#include "platform/posix_files.h"

namespace pinnock {
namespace {

class PosixPlatform final : public Platform {
 public:
  std::optional<FileUrl> file_url(std::string_view path) override {
    if (path.empty()) return std::nullopt;
    return FileUrl{std::string(path)};
  }

  bool is_ubiquitous_item(const FileUrl&) override { return false; }

  std::optional<ResourceValues> resource_values(const FileUrl&, const ResourceKey*, std::size_t) override {
    return std::nullopt;  // there is no iCloud Drive to ask
  }

  bool coordinate_reading(const FileUrl& url, ReadingOption, const Accessor& accessor) override {
    return coordinate(url, verdanote::platform::OpenMode::kRead, verdanote::platform::DescriptionLock::kShared,
                      accessor);
  }

  bool coordinate_writing(const FileUrl& url, WritingOption, const Accessor& accessor) override {
    // The lock is taken on a descriptor open for writing, which also refuses a file that may not
    // be written before anything is replaced.
    return coordinate(url, verdanote::platform::OpenMode::kWrite, verdanote::platform::DescriptionLock::kExclusive,
                      accessor);
  }

  std::optional<std::string> read_contents(const FileUrl& url) override {
    verdanote::platform::FileInFolder file;
    verdanote::platform::UniqueFd in;
    if (verdanote::platform::open_in_folder(url.path, file) ||
        verdanote::platform::open_in(file, verdanote::platform::OpenMode::kRead, in) ||
        verdanote::platform::ExpectedFile::check(in.get())) {
      return std::nullopt;
    }
    std::string data;
    if (verdanote::platform::read_regular_fd(in.get(), std::numeric_limits<std::size_t>::max() / 2, data))
      return std::nullopt;
    return data;
  }

  bool file_exists(const std::string& path) override {
    verdanote::platform::FileStatus st;
    return !verdanote::platform::status_following_links(path, st);
  }

  bool write_atomically(const FileUrl& url, const std::uint8_t* bytes, std::size_t length) override {
    verdanote::platform::FileInFolder file;
    verdanote::platform::UniqueFd doc;
    if (verdanote::platform::open_in_folder(url.path, file) ||
        verdanote::platform::open_in(file, verdanote::platform::OpenMode::kWrite, doc) ||
        verdanote::platform::ExpectedFile::check(doc.get())) {
      return false;
    }
    return !verdanote::platform::update_contents(file, doc.get(), bytes, length,
                                                 verdanote::platform::UpdateRule::kReplaceOnly);
  }

  void* allocate(std::size_t size) override { return std::malloc(size); }

  std::uint32_t create_system_sound(const FileUrl& url) override {
    verdanote::platform::UniqueFd sound;
    if (verdanote::platform::open_following_links(url.path, verdanote::platform::OpenMode::kRead, sound)) return 0;
    return next_sound_.fetch_add(1) + 1;
  }

  // No sound output here: registration decides whether a play happens, and a play is silent.
  void play_system_sound(std::uint32_t) override {}

 private:
  // Runs `accessor` holding a record lock on the open file description (see lock_description:
  // unlike the flock() with which the server serialises the updates of one document, so a
  // coordinated access made while an update holds its lock does not wait for the update itself).
  // A path with nothing at it has nothing to coordinate with, so the accessor runs unlocked and
  // reports the missing file itself.
  static bool coordinate(const FileUrl& url, verdanote::platform::OpenMode mode,
                         verdanote::platform::DescriptionLock kind, const Accessor& accessor) {
    verdanote::platform::UniqueFd held;
    const std::error_code ec = verdanote::platform::open_locked(
        url.path, mode, [kind](int fd) { return verdanote::platform::lock_description(fd, kind); }, held);
    if (ec && ec != std::errc::no_such_file_or_directory) return false;
    // A file that the caller checked and that is no longer at the path is not coordinated for.
    if (held.valid() ? bool(verdanote::platform::ExpectedFile::check(held.get()))
                     : verdanote::platform::ExpectedFile::active())
      return false;
    accessor(url);
    return true;
  }

  std::atomic<std::uint32_t> next_sound_{0};
};

}  // namespace

Platform& system_platform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace pinnock
