// The platform layer under the native bridge: each operation the bridge asks of the system (file
// URLs, iCloud download state, file coordination, whole-file reads and atomic writes, system
// sounds), as one interface with a POSIX implementation here and fakes in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pinnock {

// A file URL: the absolute or relative file path it stands for.
struct FileUrl {
  std::string path;
};

// The resource values that the cloud-status query asks for, in the order it asks.
enum class ResourceKey {
  kIsUbiquitousItem,
  kUbiquitousItemDownloadingStatus,
  kUbiquitousItemIsDownloading,
  kUbiquitousItemDownloadingError,
  kFileAllocatedSize,
  kFileSize,
};

// The three downloading states an iCloud item may report, and any other text it may carry.
enum class DownloadingStatus { kNotDownloaded, kDownloaded, kCurrent, kOther };

// What one resource query answered; a value the item does not carry is absent.
struct ResourceValues {
  std::optional<bool> is_ubiquitous_item;
  std::optional<DownloadingStatus> downloading_status;
  std::optional<bool> is_downloading;
  std::optional<std::string> downloading_error;  // present whenever the item reports an error
  std::optional<std::uint64_t> allocated_size;
  std::optional<std::uint64_t> file_size;
};

// Coordination options, with the values the system gives them.
enum class ReadingOption : unsigned { kWithoutChanges = 1 };
enum class WritingOption : unsigned { kForReplacing = 8 };

// Runs inside a coordinated access with the URL that the coordinator hands over.
using Accessor = std::function<void(const FileUrl&)>;

class Platform {
 public:
  virtual ~Platform() = default;

  // A file URL for `path` (directory flag false), or none when it cannot be made.
  virtual std::optional<FileUrl> file_url(std::string_view path) = 0;

  // True when the item at `url` is managed by iCloud Drive; false for a local or missing path.
  virtual bool is_ubiquitous_item(const FileUrl& url) = 0;

  // One query for `count` resource values, or none when the query reports an error.
  virtual std::optional<ResourceValues> resource_values(const FileUrl& url, const ResourceKey* keys,
                                                        std::size_t count) = 0;

  // Runs `accessor` once while other processes that coordinate on the item wait. False (without
  // running it) on a coordination error.
  virtual bool coordinate_reading(const FileUrl& url, ReadingOption option, const Accessor& accessor) = 0;
  virtual bool coordinate_writing(const FileUrl& url, WritingOption option, const Accessor& accessor) = 0;

  // The whole content of the file at `url`, or none on a read error.
  virtual std::optional<std::string> read_contents(const FileUrl& url) = 0;

  // True when something exists at `path` (links followed).
  virtual bool file_exists(const std::string& path) = 0;

  // Replaces the content at `url` as a whole (written aside, then moved into place), so that
  // readers see either the old or the new content. False on a write error.
  virtual bool write_atomically(const FileUrl& url, const std::uint8_t* bytes, std::size_t length) = 0;

  // A block from the system allocator (released with free), or null.
  virtual void* allocate(std::size_t size) = 0;

  // Registers the sound file at `url` and returns its identifier, 0 when registration fails.
  virtual std::uint32_t create_system_sound(const FileUrl& url) = 0;
  // Starts the sound `id` and returns without waiting for it to finish.
  virtual void play_system_sound(std::uint32_t id) = 0;
};

// The platform of this machine (see posix_platform.cpp); lives for the whole process.
Platform& system_platform();

}  // namespace pinnock
