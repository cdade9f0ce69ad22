// The native bridge's algorithms over a Platform.
#include "bridge.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace pinnock {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// The first step of the three file exports: a null path, bytes that are not UTF-8 and a path the
// platform cannot make a URL of all fail.
std::optional<FileUrl> path_to_file_url(Platform& platform, const char* path) {
  if (path == nullptr) return std::nullopt;
  const std::string_view text(path);
  if (!is_utf8(text)) return std::nullopt;
  return platform.file_url(text);
}

constexpr ResourceKey kStatusKeys[] = {
    ResourceKey::kIsUbiquitousItem,
    ResourceKey::kUbiquitousItemDownloadingStatus,
    ResourceKey::kUbiquitousItemIsDownloading,
    ResourceKey::kUbiquitousItemDownloadingError,
    ResourceKey::kFileAllocatedSize,
    ResourceKey::kFileSize,
};

}  // namespace

std::int32_t cloud_file_status(Platform& platform, const char* path) {
  const auto url = path_to_file_url(platform, path);
  if (!url) return kUndetermined;
  if (!platform.is_ubiquitous_item(*url)) return kLocal;
  const auto values = platform.resource_values(*url, kStatusKeys, std::size(kStatusKeys));
  if (!values) return kUndetermined;
  if (values->downloading_error) return kDownloadError;
  if (values->is_downloading.value_or(false)) return kDownloading;
  if (values->downloading_status) {
    switch (*values->downloading_status) {
      case DownloadingStatus::kNotDownloaded: return kNotDownloaded;
      case DownloadingStatus::kDownloaded: return kNotCurrent;
      case DownloadingStatus::kCurrent: return kLocal;
      case DownloadingStatus::kOther: break;
    }
  }
  // No usable downloading state: a placeholder has a logical size but nothing allocated.
  const std::uint64_t size = values->file_size.value_or(0);
  const std::uint64_t allocated = values->allocated_size.value_or(0);
  if (size > 0 && allocated == 0) return kNotDownloaded;
  if (allocated == 0) return kUndetermined;
  return kLocal;
}

bool read_coordinated_file(Platform& platform, const char* path, std::uint8_t** out_bytes, std::size_t* out_length) {
  if (out_bytes == nullptr || out_length == nullptr) return false;
  *out_bytes = nullptr;
  *out_length = 0;
  const auto url = path_to_file_url(platform, path);
  if (!url) return false;

  std::optional<std::string> data;
  const bool coordinated = platform.coordinate_reading(
      *url, ReadingOption::kWithoutChanges, [&](const FileUrl& granted) { data = platform.read_contents(granted); });
  if (!coordinated || !data) return false;
  if (data->empty()) return true;

  void* block = platform.allocate(data->size());
  if (block == nullptr) return false;
  std::memcpy(block, data->data(), data->size());
  *out_bytes = static_cast<std::uint8_t*>(block);
  *out_length = data->size();
  return true;
}

bool write_coordinated_file(Platform& platform, const char* path, const std::uint8_t* bytes, std::size_t length) {
  const auto url = path_to_file_url(platform, path);
  if (!url) return false;
  if (bytes == nullptr && length > 0) return false;

  bool written = false;
  const bool coordinated = platform.coordinate_writing(*url, WritingOption::kForReplacing, [&](const FileUrl& granted) {
    // Only an existing file is replaced: a missing one is the no-such-file error, never a new file.
    if (platform.file_exists(granted.path)) written = platform.write_atomically(granted, bytes, length);
  });
  return coordinated && written;
}

void SoundRegistration::play(Platform& platform) {
  std::call_once(once_, [&] {
    if (const auto url = platform.file_url(kScratchpadCreatedSoundPath)) id_ = platform.create_system_sound(*url);
  });
  if (id_ != 0) platform.play_system_sound(id_);
}

}  // namespace pinnock
