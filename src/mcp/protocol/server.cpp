// The server's lifecycle: the handshake, the checks before dispatch, the standard answers, and
// the routing of tools/list and tools/call to the application's tools.
#include "mcp/protocol/server.h"

#include <exception>
#include <variant>

#include "mcp/json/json_text.h"
#include "mcp/protocol/jsonrpc.h"
#include "mcp/protocol/message_parser.h"
#include "mcp/protocol/methods.h"
#include "mcp/protocol/request_meta.h"
#include "mcp/protocol/request_runner.h"
#include "mcp/protocol/transport.h"
#include "mcp/protocol/versions.h"

namespace mcp {
namespace {

constexpr std::string_view kConnectionClosed = "connection closed: initialize request";
constexpr std::string_view kExpectInitialized = "expect initialized request, but received: ";
constexpr std::string_view kCompleteMember = R"("resultType":"complete",)";
// Input is not read while more answer bytes than this wait to be written, or while this many
// requests run (each may still add a large answer): a peer that sends without reading then waits
// on a full pipe instead of making the server hold every answer. The running bound is well above
// the number of workers, so pipelined requests still keep every worker busy.
constexpr std::size_t kUnwrittenAnswersLimit = 4 * 1024 * 1024;
constexpr std::size_t kRunningRequestsLimit = 64;
// Held back by that many, input is read again once this many are left: the reading thread wakes
// once for a run of ended requests, not for each, while what is left still keeps the workers of
// all but the largest machines busy.
constexpr std::size_t kRunningRequestsResume = kRunningRequestsLimit - kRunningRequestsLimit / 4;

enum class Connection { kNone, kInitialized, kMetadata };
// Where a tool request runs: on the thread that reads, at once (the handshake's); queued for the
// pool's workers; or on the thread that read it, once another thread reads in its place.
enum class Exec { kInline, kQueued, kAfterLead };

std::string method_not_found(const boost::json::value& id, std::string_view method) {
  return error_line(id, rpc_codes::kMethodNotFound, method);
}

// The answer line of one tools/call, wrapped around the tool's text (escaped when it was written)
// in that text's own buffer.
std::string tool_result_line(const boost::json::value& id, CallToolResult result, bool newer) {
  std::string head;
  begin_result_line(head, id);
  head += '{';
  if (newer) head += kCompleteMember;
  head += R"("content":[{"type":"text","text":")";
  std::string out = std::move(result.text).release();
  out.insert(0, head);
  out += R"("}],"isError":)";
  out += result.is_error ? "true" : "false";
  out += "}}\n";
  return out;
}

std::string call_tool(ToolProvider& tools, const Message& m, const RequestContext& ctx) {
  const auto& params = *m.params;
  const auto& name = params.at("name").get_string();
  const auto* arguments = params.if_contains("arguments");
  const boost::json::object* args = arguments && arguments->is_object() ? &arguments->get_object() : nullptr;
  auto outcome = tools.call_tool(std::string_view(name.data(), name.size()), args, ctx);
  if (auto* error = std::get_if<RpcError>(&outcome)) {
    // A parameter-decoding failure is the tool's answer, not a protocol error.
    if (error->code == rpc_codes::kInvalidParams && error->message.starts_with(kDecodeErrorPrefix)) {
      return tool_result_line(*m.id, CallToolResult{json::EscapedText::of(error->message), true}, ctx.newer_protocol);
    }
    return error_line(*m.id, error->code, error->message, error->data ? json::compact(*error->data) : std::string());
  }
  return tool_result_line(*m.id, std::move(std::get<CallToolResult>(outcome)), ctx.newer_protocol);
}

std::string list_tools(ToolProvider& tools, const Message& m, const RequestContext& ctx) {
  const boost::json::array listing = tools.list_tools(ctx);
  std::string out;
  begin_result_line(out, *m.id);
  out += '{';
  if (ctx.newer_protocol) out += R"("resultType":"complete","ttlMs":0,"cacheScope":"public",)";
  out += R"("tools":)";
  json::append_compact(out, listing);
  out += "}}\n";
  return out;
}

}  // namespace

struct StdioServer::Impl {
  Impl(ServerHooks h, WorkerPool& p, int in_fd, int out_fd)
      : hooks(std::move(h)), pool(p), io(in_fd, out_fd), writer(io.writer()), runner(writer, p) {
    writer->set_wake_at_most(kRunningRequestsResume);
  }

  ServerHooks hooks;
  WorkerPool& pool;
  StdioTransport io;
  std::shared_ptr<LineWriter> writer;
  RequestRunner runner;
  MessageParser parser;
  Connection connection = Connection::kNone;
  // The peer record: the params of the handshake's initialize with the negotiated version, or
  // those of a later initialize as sent.
  boost::json::object peer;
  std::optional<std::string> peer_version;

  std::shared_ptr<Message> read_message();
  // Reads and handles the next message while serving; false once serving is to end.
  bool serve_next();
  // The reading thread's own answers wait for its next write (before it waits for input, or once
  // enough has gathered); workers' answers go through the writer directly.
  void emit(std::string_view line) { writer->queue(line); }
  bool held_by_running = false;
  bool paused() {
    const std::size_t running = runner.running();
    if (running >= kRunningRequestsLimit) held_by_running = true;
    if (running <= kRunningRequestsResume) held_by_running = false;
    return held_by_running || writer->queued_bytes() > kUnwrittenAnswersLimit;
  }
  // Writes the answer that opens the connection: the handshake fails when it cannot reach the
  // peer, as when input ends before it.
  std::optional<std::string> open_connection() {
    writer->write_ready();
    if (!writer->gone()) return std::nullopt;
    drain();
    return std::string(kConnectionClosed);
  }
  // Writes what is queued, for as long as the end-of-input wait allows.
  void drain() {
    const auto end = io.input_end().value_or(StdioTransport::Clock::now());
    io.drain(end + kDrainLimit, [this] { return runner.running() == 0; });
  }
  enum class PeerRecord { kNegotiated, kAsSent };
  void answer_initialize(const Message& m, PeerRecord record);
  std::string discover_result();
  void handle_request(const std::shared_ptr<Message>& m, Exec exec);

  // A request that passed the checks before dispatch, with what those checks found.
  struct Request {
    const std::shared_ptr<Message>& message;
    const boost::json::object* meta;
    bool newer;            // answered in the shape of the newer protocol
    bool newer_lifecycle;  // carried the metadata that the newer lifecycle requires
    Exec exec;
  };
  using RequestHandler = void (Impl::*)(const Request&);
  static RequestHandler request_handler(std::string_view method);
  void answer_reinitialize(const Request& r);
  void answer_ping(const Request& r);
  void answer_discover(const Request& r);
  void answer_empty_listing(const Request& r);
  void answer_tools(const Request& r);

  using NotificationHandler = void (Impl::*)(const Message&);
  static NotificationHandler notification_handler(std::string_view method);
  void cancel_request(const Message& m);
};

// The request methods served once the handshake is over and a request passed the checks before
// dispatch; every other method is answered as unknown.
StdioServer::Impl::RequestHandler StdioServer::Impl::request_handler(std::string_view method) {
  static constexpr std::pair<std::string_view, RequestHandler> kHandlers[] = {
      {methods::kInitialize, &Impl::answer_reinitialize}, {methods::kPing, &Impl::answer_ping},
      {methods::kDiscover, &Impl::answer_discover},       {methods::kToolsList, &Impl::answer_tools},
      {methods::kToolsCall, &Impl::answer_tools},
  };
  for (const auto& [name, handler] : kHandlers) {
    if (name == method) return handler;
  }
  // The lists that are always empty here are named once, with their answers, in the method table.
  if (empty_listing(method)) return &Impl::answer_empty_listing;
  return nullptr;
}

// The notifications acted on while serving; every other one is read and ignored.
StdioServer::Impl::NotificationHandler StdioServer::Impl::notification_handler(std::string_view method) {
  static constexpr std::pair<std::string_view, NotificationHandler> kHandlers[] = {
      {methods::kCancelled, &Impl::cancel_request},
  };
  for (const auto& [name, handler] : kHandlers) {
    if (name == method) return handler;
  }
  return nullptr;
}

std::shared_ptr<Message> StdioServer::Impl::read_message() {
  const auto line = io.next_line([this] { return paused(); }, kDrainLimit);
  if (!line) return nullptr;
  auto m = std::make_shared<Message>();
  if (auto doc = parser.parse(*line)) {
    m->doc = std::move(*doc);
    classify(*m);
  }
  return m;
}

void StdioServer::Impl::answer_initialize(const Message& m, PeerRecord record) {
  const auto& requested = m.params->at("protocolVersion").get_string();
  const std::string negotiated = is_known_version(requested) ? std::string(requested) : std::string(kDefaultVersion);
  peer = *m.params;
  if (record == PeerRecord::kNegotiated) peer["protocolVersion"] = negotiated;
  peer_version = std::string(peer.at("protocolVersion").get_string());
  boost::json::object info = hooks.server_info();
  info["protocolVersion"] = negotiated;
  emit(result_line(*m.id, json::compact(info)));
}

std::string StdioServer::Impl::discover_result() {
  const boost::json::object info = hooks.server_info();
  std::string out = R"({"resultType":"complete","supportedVersions":[)";
  for (std::size_t i = 0; i < kKnownVersions.size(); ++i) {
    if (i) out += ',';
    json::append_quoted(out, kKnownVersions[i]);
  }
  out += ']';
  for (std::string_view key : {"capabilities", "instructions"}) {
    if (const auto* v = info.if_contains(key)) {
      out += ',';
      json::append_quoted(out, key);
      out += ':';
      json::append_compact(out, *v);
    }
  }
  out += R"(,"ttlMs":0,"cacheScope":"private","_meta":{)";
  json::append_quoted(out, kMetaServerInfoKey);
  out += ':';
  if (const auto* server = info.if_contains("serverInfo")) {
    json::append_compact(out, *server);
  } else {
    out += "{}";
  }
  out += "}}";
  return out;
}

void StdioServer::Impl::handle_request(const std::shared_ptr<Message>& m, Exec exec) {
  const boost::json::value& id = *m->id;
  const std::string_view method = m->method;
  const boost::json::object* meta = request_meta(m->params);
  const MetaVersion version = meta_version(meta);

  bool newer_lifecycle = false;
  if (method != methods::kInitialize) {
    if (version.present && !is_known_version(version.version)) {
      emit(error_line(id, rpc_codes::kUnsupportedProtocolVersion, kUnsupportedVersionMessage,
                      unsupported_version_data(version.version)));
      return;
    }
    const bool metadata_required = method == methods::kDiscover || connection == Connection::kMetadata ||
                                   (version.present && is_newer_version(version.version));
    if (metadata_required) {
      if (const std::string failing = failing_meta_keys(meta); !failing.empty()) {
        emit(error_line(id, rpc_codes::kInvalidParams, std::string(kMissingMetaPrefix) + failing));
        return;
      }
      newer_lifecycle = true;
    }
  }
  const bool newer =
      version.present ? is_newer_version(version.version) : peer_version.has_value() && is_newer_version(*peer_version);

  const RequestHandler handler = request_params_fit(method, m->params) ? request_handler(method) : nullptr;
  if (!handler) {
    emit(method_not_found(id, method));
    return;
  }
  (this->*handler)(Request{m, meta, newer, newer_lifecycle, exec});
}

void StdioServer::Impl::answer_reinitialize(const Request& r) {
  // A later initialize keeps the version it names, even one that the answer does not speak.
  answer_initialize(*r.message, PeerRecord::kAsSent);
}

void StdioServer::Impl::answer_ping(const Request& r) {
  const Message& m = *r.message;
  emit(r.newer_lifecycle ? method_not_found(*m.id, m.method) : result_line(*m.id, "{}"));
}

void StdioServer::Impl::answer_discover(const Request& r) { emit(result_line(*r.message->id, discover_result())); }

void StdioServer::Impl::answer_empty_listing(const Request& r) {
  std::string result = "{";
  if (r.newer) result += kCompleteMember;
  result.append(*empty_listing(r.message->method));
  result += '}';
  emit(result_line(*r.message->id, result));
}

void StdioServer::Impl::answer_tools(const Request& r) {
  const std::shared_ptr<Message>& m = r.message;
  const boost::json::value& id = *m->id;
  const bool call = m->method == methods::kToolsCall;
  RequestRunner::Work work = [tools = hooks.tools, m, meta = r.meta, newer = r.newer,
                              call](const CancelFlag& cancelled) {
    const RequestContext ctx{m->id, meta, newer, cancelled};
    return call ? call_tool(*tools, *m, ctx) : list_tools(*tools, *m, ctx);
  };
  if (r.exec != Exec::kInline) {
    runner.run(id, std::move(work),
               r.exec == Exec::kAfterLead ? RequestRunner::Start::kAfterLead : RequestRunner::Start::kQueued);
    return;
  }
  try {
    emit(work(std::make_shared<const std::atomic<bool>>(false)));
  } catch (const std::exception&) {
    emit(error_line(id, rpc_codes::kInternalError, "Internal error"));
  }
}

void StdioServer::Impl::cancel_request(const Message& m) { runner.cancel(m.params->at("requestId")); }

StdioServer::StdioServer(ServerHooks hooks, WorkerPool& pool, int in_fd, int out_fd)
    : impl_(std::make_shared<Impl>(std::move(hooks), pool, in_fd, out_fd)) {}

StdioServer::~StdioServer() = default;

std::optional<std::string> StdioServer::handshake() {
  Impl& s = *impl_;
  for (;;) {
    const auto m = s.read_message();
    if (!m) {
      s.drain();
      return std::string(kConnectionClosed);
    }
    switch (m->kind) {
      case MessageKind::kForeign: continue;
      case MessageKind::kInvalid:
        s.emit(invalid_request_line());
        s.writer->write_ready();
        continue;
      case MessageKind::kNotification:
      case MessageKind::kResponse:
      case MessageKind::kError: s.drain(); return std::string(kExpectInitialized) + render_message(m->doc);
      case MessageKind::kRequest: break;
    }
    const bool fits = request_params_fit(m->method, m->params);
    if (m->method == methods::kPing && fits) {
      s.emit(result_line(*m->id, "{}"));
      s.writer->write_ready();
      continue;
    }
    if (m->method == methods::kInitialize && fits) {
      s.connection = Connection::kInitialized;
      s.answer_initialize(*m, Impl::PeerRecord::kNegotiated);
      return s.open_connection();
    }
    // Without initialize, only a request that carries its own metadata opens the connection.
    const std::string failing = failing_meta_keys(request_meta(m->params));
    if (!failing.empty()) {
      s.emit(error_line(*m->id, rpc_codes::kInvalidParams, std::string(kMissingMetaPrefix) + failing));
      s.drain();
      return std::string(kExpectInitialized) + render_message(m->doc);
    }
    s.connection = Connection::kMetadata;
    s.handle_request(m, Exec::kInline);
    return s.open_connection();
  }
}

bool StdioServer::Impl::serve_next() {
  const auto m = read_message();
  if (!m) return false;
  switch (m->kind) {
    case MessageKind::kInvalid: emit(invalid_request_line()); break;
    case MessageKind::kForeign:
    case MessageKind::kResponse:
    case MessageKind::kError: break;
    case MessageKind::kNotification:
      if (const auto handler = notification_handler(m->method)) (this->*handler)(*m);
      break;
    case MessageKind::kRequest:
      // A request that more input already read follows is queued, so that reading goes on at once;
      // the last one read runs here, while an idle worker reads in this thread's place, so that
      // a call that comes on its own wakes one thread, not two.
      handle_request(m, io.more_read() ? Exec::kQueued : Exec::kAfterLead);
      break;
  }
  return true;
}

std::optional<std::string> StdioServer::serve() {
  Impl& s = *impl_;
  try {
    // The pool's threads take turns at reading; this thread only waits for serving to end.
    s.pool.lead([&s] { return s.serve_next(); });
  } catch (const std::exception& e) {
    s.drain();
    return std::string("serving failed: ") + e.what();
  }
  s.drain();
  // Answers that finish after the wait are not written: serving has ended.
  s.writer->close();
  return std::nullopt;
}

}  // namespace mcp
