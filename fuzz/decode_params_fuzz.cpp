// Fuzzes argument decoding: any line the message reader accepts, decoded into each of the four
// parameter records, gives a record or exactly one decoding message, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/protocol/message_parser.h"
#include "mcp/tools/decode_params.h"

namespace {

template <class Record>
void decode_one(const boost::json::object* arguments) {
  auto decoded = verdanote::decode_params<Record>(arguments);
  if (decoded.ok()) return;
  const auto& error = decoded.error();
  if (error.code != mcp::rpc_codes::kInvalidParams) std::abort();
  if (!std::string_view(error.message).starts_with(mcp::kDecodeErrorPrefix)) std::abort();
  if (error.data) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static mcp::MessageParser parser;
  auto value = parser.parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value || !value->is_object()) return 0;
  const boost::json::object* arguments = &value->get_object();
  decode_one<verdanote::PathParams>(arguments);
  decode_one<verdanote::CreateScratchpadParams>(arguments);
  decode_one<verdanote::ListProjectFilesParams>(arguments);
  decode_one<verdanote::WriteDocumentParams>(arguments);
  return 0;
}
