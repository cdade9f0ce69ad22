// The record writer's buffer.
#include "mcp/core/record_text.h"

#include "platform/buffer_pool.h"

namespace verdanote {
namespace {

// Room past the escaped record for the answer line around it, so that wrapping it does not move
// it to a larger buffer.
constexpr std::size_t kLineAround = 512;

}  // namespace

// Escapes add a little to most values.
RecordWriter::RecordWriter(std::size_t expected_size)
    : PrettyText(platform::take_buffer(expected_size + expected_size / 8 + kLineAround)) {}

}  // namespace verdanote
