// Bench floor (run by bench_calls_bench, never by the tests): a single-threaded server that does for
// each read_document call only the work the call requires, with this project's own code for each
// piece: the settings re-read, the canonicalisation, the scope and secret tests, the read without
// links, BLAKE3, the record escaped once, and the answer line written at once from the thread that
// read the request. It has no worker, no reading thread, no queue and no wake-up: a read costs no
// less than this in any server built from these pieces, whatever its threads.
//
//   bench_read_floor_server          serve with HOME's settings, as verdanote-mcp does
//
// It answers initialize (any version asked) and read_document; any other request gets an error
// line, notifications nothing. Its answer to a read is the one verdanote-mcp gives, byte for byte.
#include <malloc.h>

#include <csignal>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "mcp/access/access_policy.h"
#include "mcp/core/app_files.h"
#include "mcp/core/server_state.h"
#include "mcp/documents/document_handlers.h"
#include "mcp/json/json_text.h"
#include "mcp/tools/run_handler.h"
#include "piped_server.h"
#include "platform/process.h"

namespace {

void begin_line(std::string& out, const boost::json::value& id) {
  out += R"({"jsonrpc":"2.0","id":)";
  out += boost::json::serialize(id);
  out += R"(,"result":)";
}

std::string error_line(const boost::json::value& id, int code, std::string_view message) {
  std::string out = R"({"jsonrpc":"2.0","id":)" + boost::json::serialize(id) + R"(,"error":{"code":)" +
                    std::to_string(code) + R"(,"message":")";
  mcp::json::append_escaped(out, message);
  return out + "\"}}\n";
}

// The answer line of a read, as the server writes it: the record, escaped once already, wrapped in
// its tool result. A read that fails gets an error line instead, which stops the benchmark: the
// floor is of reads that succeed.
std::string read_answer(const verdanote::ServerState& state, const boost::json::value& id, std::string path) {
  verdanote::ToolResult result =
      verdanote::run_handler<&verdanote::read_document>(state, verdanote::PathParams{std::move(path)});
  if (result.is_error) return error_line(id, -32603, "the read failed");
  std::string out;
  begin_line(out, id);
  out += R"({"content":[{"type":"text","text":")";
  out += result.text.body();
  out += R"("}],"isError":false}})"
         "\n";
  return out;
}

std::string answer(const verdanote::ServerState& state, std::string_view line) {
  boost::system::error_code ec;
  boost::json::value message = boost::json::parse(line, ec);
  if (ec || !message.is_object()) return {};
  const boost::json::object& m = message.get_object();
  const boost::json::value* id = m.if_contains("id");
  const boost::json::value* method = m.if_contains("method");
  if (id == nullptr || method == nullptr || !method->is_string()) return {};
  std::string out;
  if (method->get_string() == "initialize") {
    const boost::json::value* params = m.if_contains("params");
    const boost::json::value* version =
        params && params->is_object() ? params->get_object().if_contains("protocolVersion") : nullptr;
    begin_line(out, *id);
    out += R"({"protocolVersion":)";
    out += version ? boost::json::serialize(*version) : std::string(R"("2025-11-25")");
    out += R"(,"capabilities":{"tools":{}},"serverInfo":{"name":"read-floor","version":"1"}}})"
           "\n";
    return out;
  }
  if (method->get_string() == "tools/call") {
    const boost::json::value* params = m.if_contains("params");
    const boost::json::object* p = params && params->is_object() ? &params->get_object() : nullptr;
    const boost::json::value* name = p ? p->if_contains("name") : nullptr;
    const boost::json::value* args = p ? p->if_contains("arguments") : nullptr;
    const boost::json::value* path = args && args->is_object() ? args->get_object().if_contains("path") : nullptr;
    if (name && name->is_string() && name->get_string() == "read_document" && path && path->is_string()) {
      return read_answer(state, *id, std::string(path->get_string()));
    }
  }
  return error_line(*id, -32601, "the read floor answers read_document only");
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  // The allocator as verdanote-mcp sets it, so that a call's blocks cost the same here.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  const auto home = verdanote::platform::home_folder();
  if (!home) return 2;
  verdanote::ServerState state{verdanote::app_data_folder(*home)};

  bench::LineViews lines(0);
  while (const auto line = lines.next()) {
    const std::string out = answer(state, *line);
    if (!out.empty()) verdanote::platform::write_fully(verdanote::platform::standard_output(), out);
  }
  return 0;
}
