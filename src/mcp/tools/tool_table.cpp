// The tool table: the eight tools as one table of constant data, and the routes built from it.
#include "mcp/tools/tool_table.h"

#include <cstdlib>
#include <type_traits>

#include "mcp/access/access_handlers.h"
#include "mcp/core/app_identity.h"
#include "mcp/documents/document_handlers.h"
#include "mcp/files/files_handlers.h"
#include "mcp/handoff/handoff_handlers.h"
#include "mcp/scratchpads/scratchpad_handlers.h"
#include "mcp/tools/decode_params.h"
#include "mcp/tools/run_handler.h"
#include "platform/process.h"

namespace verdanote {
namespace {

// The parameter record that a handler takes, or void for a handler without one.
template <class Handler>
struct HandlerRecord;
// A handler that takes only the state and the policy has the record void, which tool() turns into
// a definition without parameters.
template <>
struct HandlerRecord<Result<RecordText> (*)(const ServerState&, const AccessPolicy&)> {
  using type = void;
};
// A handler with one more parameter, taken by value, has that type as its record. A handler of any
// other signature matches neither specialization, and the undefined primary template then stops
// tool<> from compiling.
template <class Record>
struct HandlerRecord<Result<RecordText> (*)(const ServerState&, const AccessPolicy&, Record)> {
  using type = Record;
};

// list_projects and list_scratchpads never look at their arguments, whatever they hold.
template <auto Handler>
CallOutcome run_without_params(const ServerState& state, const boost::json::object*) {
  // No params are forwarded, so run_handler calls Handler(state, policy).
  return run_handler<Handler>(state);
}

// Decoding comes first: undecodable arguments end the call before the handler reads anything.
template <auto Handler>
CallOutcome run_with_params(const ServerState& state, const boost::json::object* arguments) {
  using Record = typename HandlerRecord<decltype(Handler)>::type;
  // `arguments` is null when the call carried none, and it is passed on as it came.
  auto params = decode_params<Record>(arguments);
  // A decoding failure becomes the RpcError alternative of CallOutcome before any access policy is
  // loaded.
  if (!params) return std::move(params).error();
  // The decoded record is moved into the handler's by-value parameter.
  return run_handler<Handler>(state, std::move(params).value());
}

// Wraps empty_object_schema so that tools without parameters fill the same SchemaOutcome (*)()
// slot as input_schema<Record>. The Schema converts to a successful outcome, so this lookup never
// yields a refusal.
SchemaOutcome no_params_schema() { return empty_object_schema(); }

// One row of the table: everything but the name and description follows from the handler.
template <auto Handler>
constexpr ToolDefinition tool(std::string_view name, std::string_view description) {
  using Record = typename HandlerRecord<decltype(Handler)>::type;
  // if constexpr keeps the other branch from being instantiated, so RecordFields<void> and
  // decode_params<void> are never needed.
  if constexpr (std::is_void_v<Record>) {
    return ToolDefinition{name, description, {}, &no_params_schema, &run_without_params<Handler>};
  } else {
    // `record` is the full type name, which only build_tool_table's refusal message uses. The
    // schema's title drops the namespace.
    return ToolDefinition{name, description, RecordFields<Record>::type_name, &input_schema<Record>,
                          &run_with_params<Handler>};
  }
}

// The row order does not matter, because routes are keyed by name. tools/list therefore starts
// with create_scratchpad and ends with write_document. list_project_files comes before
// list_projects because '_' (0x5F) sorts below 's' (0x73).
constexpr ToolDefinition kTools[] = {
    tool<&list_projects>(  //
        "list_projects", "List the Verdanote Projects allowed in Agent Access settings"),
    tool<&list_project_files>(
        "list_project_files",
        "List every file in one allowed Verdanote Project, including hidden and secret filenames. File contents "
        "are never returned"),
    tool<&list_scratchpads>(  //
        "list_scratchpads", "List Scratchpads when Agent Access settings allow Scratchpad access"),
    tool<&read_document>(
        "read_document",
        "Read an ordinary text document from a Project or Scratchpad allowed in Agent Access settings. "
        "Secret-file contents are always blocked"),
    tool<&create_scratchpad>(
        "create_scratchpad",
        "Create a persistent titled Markdown Scratchpad and open it in Verdanote's compact review window. Omit "
        "title to use Untitled"),
    tool<&write_document>(
        "write_document",
        "Create a supported non-secret Project document or revision-check an existing Project or Scratchpad "
        "document inside a Read & write scope. Use create_scratchpad for new Scratchpads"),
    tool<&open_in_verdanote>(  //
        "open_in_verdanote", "Open any existing absolute file path in Verdanote without returning its contents"),
    tool<&resolve_local_path>(
        "resolve_local_path",
        "Resolve an allowed local path for handoff to a separately authorized local tool. Secret contents are "
        "not included"),
};

// The message of the -32602 error that call_tool returns for an unknown name.
constexpr std::string_view kToolNotFound = "tool not found";

}  // namespace

Result<ToolTable, std::string> build_tool_table(std::span<const ToolDefinition> definitions) {
  ToolTable table;
  for (const auto& definition : definitions) {
    // Each row's schema function runs here. For input_schema<Record>, the first table built on a
    // thread fills that thread's cache.
    auto schema = definition.schema();
    if (!schema) {
      // The first refused schema ends the build, and later definitions are not examined.
      return "Invalid input schema for `" + std::string(definition.record) + "`: " + std::move(schema).error();
    }
    // The key is a view of the definition's name. For kTools that name is a string literal, so the
    // map's keys stay valid for the whole process.
    table.insert_or_assign(definition.name,
                           Route{definition.name, definition.description, std::move(schema).value(), definition.entry});
  }
  return table;
}

ToolTable tool_table() {
  // The table is rebuilt on every call. After a thread's first build, the schemas come from its
  // cache, so only the map and its routes are new.
  auto table = build_tool_table(kTools);
  if (!table) {
    const std::string line = std::string(kFatalLinePrefix) + table.error() + "\n";
    platform::write_fully(platform::standard_error(), line);
    // std::_Exit ends the process at once, without running atexit handlers or static destructors.
    std::_Exit(1);
  }
  return std::move(table).value();
}

// The table is thrown away. Building it also fills the constructing thread's schema cache.
VerdanoteTools::VerdanoteTools(ServerState state) : state_(std::move(state)) { (void)tool_table(); }

boost::json::array VerdanoteTools::list_tools(const mcp::RequestContext&) {
  const ToolTable table = tool_table();
  boost::json::array tools;
  tools.reserve(table.size());
  for (const auto& [name, route] : table) {
    // Dereferencing the shared schema copies it into the listing, because the JSON array owns its
    // values.
    tools.push_back(boost::json::object{
        {"name", route.name},
        {"description", route.description},
        {"inputSchema", *route.input_schema},
    });
  }
  return tools;
}

std::variant<mcp::CallToolResult, mcp::RpcError> VerdanoteTools::call_tool(std::string_view name,
                                                                           const boost::json::object* arguments,
                                                                           const mcp::RequestContext&) {
  const ToolTable table = tool_table();
  // std::less<> lets find compare the string_view directly, with no std::string built.
  const auto route = table.find(name);
  if (route == table.end())
    return mcp::RpcError{mcp::rpc_codes::kInvalidParams, std::string(kToolNotFound), std::nullopt};
  // The entry runs with this provider's state. A decoding error comes back as an RpcError, while a
  // handler's failure comes back as an error tool result.
  return route->second.entry(state_, arguments);
}

}  // namespace verdanote
