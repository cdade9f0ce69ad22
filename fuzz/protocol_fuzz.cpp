// Fuzzes whole protocol lines through the framework and the tool dispatch: the input becomes the
// lines a peer sends after a completed handshake (or, when its first byte is odd, the very first
// lines, handshake included). The server must answer or drop each line and end normally; tools
// that touch the disk work in a temporary HOME, and `open` is not on the search path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "mcp/protocol/server.h"
#include "mcp/tools/server_info.h"
#include "mcp/tools/tool_table.h"

namespace {

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})"
    "\n";

struct Fixture {
  std::string home;
  std::string app_data;
  mcp::WorkerPool pool{2};

  Fixture() {
    char tmpl[] = "/tmp/verdanote-fuzz-XXXXXX";
    home = ::mkdtemp(tmpl);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PATH", (home + "/no-such-bin").c_str(), 1);
    app_data = home + "/Library/Application Support/com.ambrelle.pinnock";
    std::filesystem::create_directories(app_data + "/Scratchpad");
    std::filesystem::create_directories(home + "/Project");
    std::FILE* f = std::fopen((app_data + "/session.json").c_str(), "w");
    std::fprintf(f, R"({"vaults":["%s/Project"]})", home.c_str());
    std::fclose(f);
  }
};

int memfd_with(std::string_view bytes) {
  const int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n <= 0) std::abort();
    off += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string input;
  if (size == 0 || (data[0] & 1) == 0) input.append(kInitialize);
  input.append(body);

  const int in_fd = memfd_with(input);
  // Answers go to a memory file: nothing can block on a full pipe.
  const int out_fd = ::memfd_create("fuzz-output", MFD_CLOEXEC);
  {
    mcp::StdioServer server(mcp::ServerHooks{&verdanote::server_info, std::make_shared<verdanote::VerdanoteTools>(
                                                                          verdanote::ServerState{fixture.app_data})},
                            fixture.pool, in_fd, out_fd);
    if (!server.handshake()) {
      if (auto failure = server.serve()) std::abort();  // serving ends normally at end of input
    }
  }
  ::close(in_fd);
  ::close(out_fd);
  return 0;
}
