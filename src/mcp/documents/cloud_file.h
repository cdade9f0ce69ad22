// Cloud-aware file access: the only way the document tools read and replace document contents.
// A file the native bridge reports as local is accessed directly; any other goes through the
// bridge's coordinated access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "mcp/core/result.h"
#include "platform/posix_files.h"

namespace verdanote {

// The cloud download status of a file, after clamping to the six known codes.
enum class CloudFileStatus : std::uint8_t {
  kLocal = 0,
  kNotDownloaded = 1,
  kDownloading = 2,
  kNotCurrent = 3,
  kDownloadError = 4,
  kUndetermined = 5,
};

// What failed in a file function. System: the file system's own error, in `code`.
enum class IoErrorKind { System, InvalidInput, InvalidData, WriteZero, Other };

struct IoError {
  IoErrorKind kind;
  std::error_code code;  // the file system's error; empty for the faults these functions make
  std::string message;
};

// The native bridge's file exports, as the file functions call them: each call is the export of
// the same name; tests derive fakes that answer for some and pass the rest on.
class NativeFileBridge {
 public:
  virtual ~NativeFileBridge() = default;
  virtual std::int32_t cloud_file_status(const char* path) const;
  virtual bool read_coordinated_file(const char* path, std::uint8_t** out_bytes, std::size_t* out_length) const;
  virtual bool write_coordinated_file(const char* path, const std::uint8_t* bytes, std::size_t length) const;
  virtual void free_native_buffer(std::uint8_t* bytes) const;
};
// The bridge in force: the real exports of the native bridge, unless a ScopedNativeFileBridge is
// alive.
const NativeFileBridge& native_file_bridge();

// Puts `bridge` in place of the real exports for its lifetime, for every thread, so that a test can
// drive the handlers through a stand-in (a cloud status of its choosing); one at a time.
class ScopedNativeFileBridge {
 public:
  explicit ScopedNativeFileBridge(const NativeFileBridge& bridge);
  ~ScopedNativeFileBridge();
  ScopedNativeFileBridge(const ScopedNativeFileBridge&) = delete;
  ScopedNativeFileBridge& operator=(const ScopedNativeFileBridge&) = delete;

 private:
  const NativeFileBridge* previous_;
};

// The path as NUL-terminated UTF-8 (invalid sequences become U+FFFD), or none when it holds a NUL.
std::optional<std::string> path_to_c_string(std::string_view path);

// The clamped cloud status of `path`: the bridge's answer when it is 0..4, else Undetermined
// (also for a path that holds a NUL).
CloudFileStatus cloud_file_status(std::string_view path, const NativeFileBridge& bridge = native_file_bridge());

// A checked document as the file functions reach it: its folder, opened without links, and its
// name there; the canonical path it stands for (asked about and handed to the native bridge); the
// document already open for reading when the checks opened it, or an update under its lock; and
// the identity of the file the checks passed. Every access goes to that file only: one opened
// afterwards, by name or by coordinated access, that is another file fails with `replaced`.
struct DocumentAt {
  const platform::FileInFolder& file;
  std::string_view path;
  int opened = -1;                               // the document open for reading, or -1
  const platform::FileStatus* status = nullptr;  // the status of `opened`, when read already
  const platform::FileId* checked = nullptr;     // the file the checks passed, when known
  // Set by a plain write to the identity of the file at the name afterwards (a new one when the
  // write replaced the document); left alone by coordinated access, which does not tell.
  platform::FileId* placed = nullptr;
};

// The whole content of the document as UTF-8 text: plain access reads the open descriptor or
// opens the name in its folder; coordinated access hands the path to the bridge. Fails as the
// path form below.
Result<std::string, IoError> read_text_file(const DocumentAt& document, std::size_t max_bytes,
                                            const NativeFileBridge& bridge = native_file_bridge());

// Replaces the whole content of the document; never creates one. Plain access opens the name in
// its folder for writing (refused with `replaced` when it is no longer the file checked, or the
// document open as `opened`, the one locked for the update) and
// replaces it keeping its identity: moved into place where the owner, group, mode and attributes
// carry over and it has one link, written in place otherwise. Fails as the path form below.
Status<IoError> write_text_file(const DocumentAt& document, std::string_view content,
                                const NativeFileBridge& bridge = native_file_bridge());

// The whole content of the file at `path` as UTF-8 text. Fails with the file system's error
// (plain access; a link anywhere on the way is refused), "invalid path" (coordinated access of a
// path holding a NUL), "coordinated read failed", invalid data with the UTF-8 fault, or the file
// system's file-too-large when the file holds more than `max_bytes` once opened.
Result<std::string, IoError> read_text_file(std::string_view path, std::size_t max_bytes,
                                            const NativeFileBridge& bridge = native_file_bridge());

// Replaces the whole content of the existing file at `path`; never creates one. Reached without
// links, then as the document form above. Fails with the file system's error, "invalid path" or
// "coordinated write failed".
Status<IoError> write_text_file(std::string_view path, std::string_view content,
                                const NativeFileBridge& bridge = native_file_bridge());

}  // namespace verdanote
