// The tool table behind tools/list and tools/call: the eight tool definitions and their routes,
// built afresh for every request from constant data.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "mcp/core/result.h"
#include "mcp/core/server_state.h"
#include "mcp/protocol/tool_provider.h"
#include "mcp/tools/input_schemas.h"

namespace verdanote {

// The outcome of one call: the handler's tool result, or the decoding error of its arguments.
using CallOutcome = std::variant<mcp::CallToolResult, mcp::RpcError>;
// Decodes `arguments` (null when absent) if the tool has parameters, then runs its handler.
using HandlerEntry = CallOutcome (*)(const ServerState& state, const boost::json::object* arguments);

// One tool as constant data: what tools/list shows and where tools/call goes.
struct ToolDefinition {
  std::string_view name;
  std::string_view description;
  std::string_view record;    // full type name of the parameter record; empty without parameters
  SchemaOutcome (*schema)();  // the input schema, looked up when a table is built
  HandlerEntry entry;
};

// A tool definition with its input schema, and the entry that serves calls to it.
struct Route {
  std::string_view name;
  std::string_view description;
  Schema input_schema;
  HandlerEntry entry;
};

// Routes by tool name; names compare byte by byte, so iteration is the listing order.
using ToolTable = std::map<std::string_view, Route, std::less<>>;

// A new table of `definitions`; a later definition with an earlier one's name replaces it. Fails
// only when an input schema was refused, with "Invalid input schema for `<record>`: <reason>": a
// defect of the program's own records, never a consequence of a request.
Result<ToolTable, std::string> build_tool_table(std::span<const ToolDefinition> definitions);

// A new table of the eight tools. A refused input schema is a defect of the program itself: the
// process then ends with the message on standard error and status 1.
ToolTable tool_table();

class VerdanoteTools final : public mcp::ToolProvider {
 public:
  // Builds one table at once, so that a defective input schema ends the process at start-up.
  explicit VerdanoteTools(ServerState state);

  // The eight definitions, {"name", "description", "inputSchema"} each, sorted by name.
  boost::json::array list_tools(const mcp::RequestContext& ctx) override;
  // The named tool's result; -32602 "tool not found" for a name the table does not hold, or the
  // decoding error -32602 "failed to deserialize parameters: …".
  std::variant<mcp::CallToolResult, mcp::RpcError> call_tool(std::string_view name,
                                                             const boost::json::object* arguments,
                                                             const mcp::RequestContext& ctx) override;

 private:
  const ServerState state_;
};

}  // namespace verdanote
