// Document revisions: BLAKE3 over the text's bytes, in lower-case hexadecimal.
#include "mcp/documents/revision.h"

#include <cstdint>

#include "blake3.h"

namespace verdanote {
namespace {

// BLAKE3 detects the processor's SIMD features lazily in an unsynchronised global on its first
// hash. Hashing once under a thread-safe static makes that detection happen before any worker's
// hash, instead of racing between the first concurrent ones.
bool detect_cpu_features_once() {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
  return true;
}

}  // namespace

std::string document_revision(std::string_view text) {
  [[maybe_unused]] static const bool features_detected = detect_cpu_features_once();
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, text.data(), text.size());
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * BLAKE3_OUT_LEN, '0');
  for (std::size_t i = 0; i < BLAKE3_OUT_LEN; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace verdanote
