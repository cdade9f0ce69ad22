// Cloud-aware file access over the native bridge.
#include "mcp/documents/cloud_file.h"

#include <unicode/utf8.h>

#include <atomic>
#include <cstring>
#include <optional>

#include "mcp/core/text.h"
#include "pinnock_bridge.h"
#include "platform/posix_files.h"

namespace verdanote {
namespace {

// Only kWriteZero is singled out, as WriteZero; every other code becomes System, and each keeps
// its code and the system's message.
IoError system_error(std::error_code code) {
  const IoErrorKind kind = code == platform::FileErrc::kWriteZero ? IoErrorKind::WriteZero : IoErrorKind::System;
  return IoError{kind, code, code.message()};
}

// Faults made here carry an empty error_code, so callers tell them apart by kind and message
// alone.
IoError made_error(IoErrorKind kind, std::string message) { return IoError{kind, {}, std::move(message)}; }

// The raw status, asked with the converted path; none when the path does not convert.
std::optional<std::int32_t> raw_status(std::string_view path, const NativeFileBridge& bridge) {
  // A path holding a NUL gives none, and callers compare that none with 0, so it is never taken as
  // local.
  const auto c_path = path_to_c_string(path);
  if (!c_path) return std::nullopt;
  return bridge.cloud_file_status(c_path->c_str());
}

// Invalid data naming where the first ill-formed sequence starts, or none for valid UTF-8.
std::optional<IoError> utf8_fault(std::string_view text) {
  // The vectorised check runs first; the byte walk below runs only for invalid text, to find where
  // it first fails.
  if (is_valid_utf8(text)) return std::nullopt;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the sequence and sets c negative when it is ill-formed. For "ab\xC3("
    // the walk stops at 0xC3, since '(' is no continuation byte, giving "sequence of 1 bytes from
    // index 2".
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      return made_error(IoErrorKind::InvalidData, "invalid utf-8 sequence of " + std::to_string(i - start) +
                                                      " bytes from index " + std::to_string(start));
    }
  }
  // Reached only when is_valid_utf8 refused the text but the walk found no ill-formed sequence;
  // the message then names no position.
  return made_error(IoErrorKind::InvalidData, "invalid utf-8");
}

// File-too-large goes through system_error, so it reports as System with the platform's code.
IoError too_large() { return system_error(platform::FileErrc::kTooLarge); }

}  // namespace

// Each member below forwards to the bridge export of the same name with its arguments unchanged.
std::int32_t NativeFileBridge::cloud_file_status(const char* path) const { return pinnock_cloud_file_status(path); }

bool NativeFileBridge::read_coordinated_file(const char* path, std::uint8_t** out_bytes,
                                             std::size_t* out_length) const {
  return pinnock_read_coordinated_file(path, out_bytes, out_length);
}

bool NativeFileBridge::write_coordinated_file(const char* path, const std::uint8_t* bytes, std::size_t length) const {
  return pinnock_write_coordinated_file(path, bytes, length);
}

void NativeFileBridge::free_native_buffer(std::uint8_t* bytes) const { pinnock_free_native_buffer(bytes); }

namespace {

const NativeFileBridge real_bridge;
// Starts at the real exports; ScopedNativeFileBridge swaps the pointer for all threads at once.
std::atomic<const NativeFileBridge*> bridge_in_force{&real_bridge};

}  // namespace

// The acquire load pairs with the release in the exchange and store below, so a thread that sees a
// substituted bridge also sees it fully built.
const NativeFileBridge& native_file_bridge() { return *bridge_in_force.load(std::memory_order_acquire); }

// The exchange hands back the bridge in force, which the destructor puts back; scopes restore
// correctly only when they end in reverse order.
ScopedNativeFileBridge::ScopedNativeFileBridge(const NativeFileBridge& bridge)
    : previous_(bridge_in_force.exchange(&bridge, std::memory_order_acq_rel)) {}

ScopedNativeFileBridge::~ScopedNativeFileBridge() { bridge_in_force.store(previous_, std::memory_order_release); }

std::optional<std::string> path_to_c_string(std::string_view path) {
  std::string text = lossy_utf8(path);
  // An embedded NUL would cut the C string short, so such a path is refused instead of being
  // shortened.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

CloudFileStatus cloud_file_status(std::string_view path, const NativeFileBridge& bridge) {
  const auto status = raw_status(path, bridge);
  if (!status) return CloudFileStatus::kUndetermined;
  const auto code = static_cast<std::uint32_t>(*status);
  // Codes 0..4 map straight onto the first five values. A negative code becomes large after the
  // unsigned cast, so -1 becomes 4294967295 and falls to Undetermined, as does 5 or more.
  if (code < 5) return static_cast<CloudFileStatus>(code);
  return CloudFileStatus::kUndetermined;
}

namespace {

// The bridge's coordinated read, with the native copy released at once.
Result<std::string, IoError> read_coordinated(std::string_view path, std::size_t max_bytes,
                                              const NativeFileBridge& bridge) {
  const auto c_path = path_to_c_string(path);
  if (!c_path) return made_error(IoErrorKind::InvalidInput, "invalid path");
  std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  if (!bridge.read_coordinated_file(c_path->c_str(), &bytes, &length)) {
    return made_error(IoErrorKind::Other, "coordinated read failed");
  }
  // Empty content needs no UTF-8 check, so it returns at once after the buffer is released.
  if (length == 0) {
    bridge.free_native_buffer(bytes);
    return std::string();
  }
  // The native copy is released before anything else happens to the bytes.
  if (length > max_bytes) {
    bridge.free_native_buffer(bytes);
    return too_large();
  }
  // The bytes are copied into the string first, so the native buffer can be freed before the UTF-8
  // check.
  std::string text(reinterpret_cast<const char*>(bytes), length);
  bridge.free_native_buffer(bytes);
  if (auto fault = utf8_fault(text)) return std::move(*fault);
  return text;
}

Status<IoError> write_coordinated(std::string_view path, std::string_view content, const NativeFileBridge& bridge) {
  const auto c_path = path_to_c_string(path);
  if (!c_path) return made_error(IoErrorKind::InvalidInput, "invalid path");
  if (!bridge.write_coordinated_file(c_path->c_str(), reinterpret_cast<const std::uint8_t*>(content.data()),
                                     content.size())) {
    return made_error(IoErrorKind::Other, "coordinated write failed");
  }
  return Unit{};
}

}  // namespace

namespace {

// Coordinated access stands for the checked file alone while this lives (see platform::ExpectedFile).
class CoordinatedAs {
 public:
  // An identity is held only when the checks recorded one. It lives as long as this object, which
  // in the text functions spans the whole coordinated call.
  explicit CoordinatedAs(const DocumentAt& document) {
    if (document.checked) expected_.emplace(*document.checked);
  }

 private:
  std::optional<platform::ExpectedFile> expected_;
};

// `replaced` when the file open as `fd` is not the one the checks passed (or, where they do not
// say, the one open as `opened`).
std::error_code not_the_checked_file(const DocumentAt& document, int fd) {
  // The identity the checks recorded wins; otherwise it is taken from the descriptor already open.
  // With neither, nothing is compared and the result is empty.
  platform::FileId held;
  const platform::FileId* expected = document.checked;
  if (expected == nullptr && document.opened >= 0) {
    if (const auto ec = platform::identity_of(document.opened, held)) return ec;
    expected = &held;
  }
  return expected ? platform::check_identity(fd, *expected) : std::error_code();
}

}  // namespace

Result<std::string, IoError> read_text_file(const DocumentAt& document, std::size_t max_bytes,
                                            const NativeFileBridge& bridge) {
  // Any status other than 0 goes coordinated, including none for a NUL-holding path, which then
  // fails there as "invalid path".
  if (raw_status(document.path, bridge) != 0) {
    const CoordinatedAs checked(document);
    return read_coordinated(document.path, max_bytes, bridge);
  }
  platform::UniqueFd opened;
  int fd = document.opened;
  // With no descriptor from the checks, the name is opened in its folder and must still be the
  // checked file before anything is read.
  if (fd < 0) {
    if (const auto ec = platform::open_in(document.file, platform::OpenMode::kRead, opened)) return system_error(ec);
    fd = opened.get();
    if (const auto ec = not_the_checked_file(document, fd)) return system_error(ec);
  }
  std::string text;
  // The status read during the checks is reused only for that same descriptor; a freshly opened
  // one has its status read by the platform call.
  const auto ec = fd == document.opened && document.status
                      ? platform::read_regular_fd(fd, *document.status, max_bytes, text)
                      : platform::read_regular_fd(fd, max_bytes, text);
  if (ec) return system_error(ec);
  if (auto fault = utf8_fault(text)) return std::move(*fault);
  return text;
}

Status<IoError> write_text_file(const DocumentAt& document, std::string_view content, const NativeFileBridge& bridge) {
  if (raw_status(document.path, bridge) != 0) {
    const CoordinatedAs checked(document);
    return write_coordinated(document.path, content, bridge);
  }
  platform::UniqueFd target;
  if (const auto ec = platform::open_in(document.file, platform::OpenMode::kWrite, target)) return system_error(ec);
  // The identity is compared before any byte is written, so a file swapped in since the checks is
  // refused untouched.
  if (const auto ec = not_the_checked_file(document, target.get())) return system_error(ec);
  // `placed`, when given, receives the identity now at the name, which is new when the update
  // moved a replacement into place.
  if (const auto ec =
          platform::update_contents(document.file, target.get(), reinterpret_cast<const std::uint8_t*>(content.data()),
                                    content.size(), platform::UpdateRule::kKeepIdentity, nullptr, document.placed)) {
    return system_error(ec);
  }
  return Unit{};
}

Result<std::string, IoError> read_text_file(std::string_view path, std::size_t max_bytes,
                                            const NativeFileBridge& bridge) {
  // The path form makes no identity check: a nonzero status sends it to the bridge, and 0 reads
  // the file directly by path.
  if (raw_status(path, bridge) != 0) return read_coordinated(path, max_bytes, bridge);
  std::string text;
  if (const auto ec = platform::read_regular_file(std::string(path), max_bytes, text)) return system_error(ec);
  if (auto fault = utf8_fault(text)) return std::move(*fault);
  return text;
}

Status<IoError> write_text_file(std::string_view path, std::string_view content, const NativeFileBridge& bridge) {
  if (raw_status(path, bridge) != 0) return write_coordinated(path, content, bridge);
  if (const auto ec =
          platform::replace_file_contents(std::string(path), reinterpret_cast<const std::uint8_t*>(content.data()),
                                          content.size(), platform::UpdateRule::kKeepIdentity)) {
    return system_error(ec);
  }
  return Unit{};
}

}  // namespace verdanote
