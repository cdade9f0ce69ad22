// A temporary HOME with one Project under full Agent Access, and helpers to call the document
// handlers and look at their results.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "mcp/core/server_state.h"
#include "mcp/documents/document_handlers.h"
#include "mcp/documents/revision.h"
#include "mcp/tools/run_handler.h"
#include "support/mcp_process.h"
#include "tool_result_text.h"

namespace verdanote {

inline std::string json_quoted(const std::string& s) { return boost::json::serialize(boost::json::value(s)); }

// The string member `key` of a result record.
inline std::string member(const boost::json::object& record, const char* key) {
  const auto* v = record.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string("<missing>");
}

class DocumentsFixture : public ::testing::Test {
 protected:
  DocumentsFixture() : project_(home_.make_dir("Project")) {
    state_.app_data = home_.app_data();
    home_.write_settings("{\"vaults\":[" + json_quoted(project_) + "]}");
  }

  // The record of a successful read; fails the test otherwise.
  boost::json::object read_ok(const std::string& path) {
    const ToolResult r = run_handler<&read_document>(state_, PathParams{path});
    EXPECT_FALSE(r.is_error) << path << ": " << text_of(r);
    if (r.is_error) return {};
    return boost::json::parse(text_of(r)).as_object();
  }

  ToolResult update(const std::string& path, const std::string& content, std::optional<std::string> revision) {
    return run_handler<&write_document>(state_, WriteDocumentParams{path, content, false, std::move(revision)});
  }
  ToolResult create(const std::string& path, const std::string& content) {
    return run_handler<&write_document>(state_, WriteDocumentParams{path, content, true, std::nullopt});
  }

  static void expect_error(const ToolResult& r, const std::string& code, const std::string& message) {
    EXPECT_TRUE(r.is_error) << text_of(r);
    EXPECT_EQ(text_of(r), "{\"code\":" + json_quoted(code) + ",\"message\":" + json_quoted(message) + "}");
  }

  testing_support::TempHome home_;
  std::string project_;
  ServerState state_;
};

}  // namespace verdanote
