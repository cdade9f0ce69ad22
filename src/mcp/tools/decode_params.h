// Decoding of a tools/call's `arguments` into the parameter record of the called tool: keys taken
// in ascending byte order, strictly by JSON type, with the fixed reason texts the peer receives.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "mcp/core/result.h"
#include "mcp/core/tool_params.h"
#include "mcp/protocol/jsonrpc.h"
#include "mcp/protocol/tool_provider.h"

namespace verdanote {

// The filled record, or the decoding error: code -32602, "failed to deserialize parameters: "
// (mcp::kDecodeErrorPrefix) followed by the first reason found (a wrong value under the smallest
// key, else the first missing required field). `arguments` is null when absent; it is only read.
template <class Record>
Result<Record, mcp::RpcError> decode_params(const boost::json::object* arguments);

extern template Result<PathParams, mcp::RpcError> decode_params(const boost::json::object*);
extern template Result<CreateScratchpadParams, mcp::RpcError> decode_params(const boost::json::object*);
extern template Result<ListProjectFilesParams, mcp::RpcError> decode_params(const boost::json::object*);
extern template Result<WriteDocumentParams, mcp::RpcError> decode_params(const boost::json::object*);

// The float text of `value` in a reason: shortest round-trip digits, plain notation for decimal
// exponents -5 to 15 (always with a fraction, as 2.0), otherwise scientific (1e+16, 1e-6).
std::string float_text(double value);

}  // namespace verdanote
