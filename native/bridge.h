// The native bridge's algorithms over a Platform: the cloud-status decision, coordinated whole-file
// reading and replacing, and the once-only Scratchpad sound. The C exports run them over the
// system platform; the tests run them over fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform.h"

namespace pinnock {

// CloudFileStatus codes.
inline constexpr std::int32_t kLocal = 0;
inline constexpr std::int32_t kNotDownloaded = 1;
inline constexpr std::int32_t kDownloading = 2;
inline constexpr std::int32_t kNotCurrent = 3;
inline constexpr std::int32_t kDownloadError = 4;
inline constexpr std::int32_t kUndetermined = 5;

// The sound that greets a new Scratchpad.
inline constexpr const char* kScratchpadCreatedSoundPath = "/System/Library/Sounds/Purr.aiff";

// The CloudFileStatus of `path` (NUL-terminated UTF-8, may be null); 5 when it cannot be decided.
std::int32_t cloud_file_status(Platform& platform, const char* path);

// Reads the whole file under coordination. True when it was read: *out_bytes/*out_length then
// describe a malloc'd block of exactly the file's length (null and 0 for an empty file). False
// when a result address is null (nothing written) and on every failure (null and 0 stored).
bool read_coordinated_file(Platform& platform, const char* path, std::uint8_t** out_bytes, std::size_t* out_length);

// Replaces the content of the existing file at `path` atomically under coordination. False for a
// null or unusable path, a null `bytes` with a length, a missing file (nothing is created) and
// every coordination or write error.
bool write_coordinated_file(Platform& platform, const char* path, const std::uint8_t* bytes, std::size_t length);

// The process's registration of the Scratchpad sound: made on the first play, never disposed.
class SoundRegistration {
 public:
  // Registers the sound once (concurrent first calls wait for that one registration), then plays
  // it when the registration succeeded; does nothing otherwise.
  void play(Platform& platform);

 private:
  std::once_flag once_;
  std::uint32_t id_ = 0;
};

}  // namespace pinnock
