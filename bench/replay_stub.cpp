// Bench floor (run by bench_calls_bench, never by the tests): a stand-in server that answers every
// request line on its standard input with one recorded answer line, the request's own id spliced in.
// Timing the same client against it gives what the client and the pipes cost for exactly that answer
// and that request, with no server work at all.
//
//   bench_replay_stub [--pipelined] ANSWER_FILE
//
// ANSWER_FILE holds the offset at which the id goes on its first line, then the answer line with its
// id left out. Lines without an id (notifications) get no answer, as from a server.
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "piped_server.h"

namespace {

// The id of a request line from its first bytes ("id":123 or "id":"abc"); empty when it has none.
std::string id_of(const std::string& head) {
  const std::size_t at = head.find("\"id\":");
  if (at == std::string::npos) return {};
  std::size_t end = at + 5;
  if (end < head.size() && head[end] == '"') {
    end = head.find('"', end + 1);
    return end == std::string::npos ? std::string() : head.substr(at + 5, end + 1 - (at + 5));
  }
  while (end < head.size() && (head[end] == '-' || (head[end] >= '0' && head[end] <= '9'))) ++end;
  return head.substr(at + 5, end - (at + 5));
}

// Reads request lines from standard input and hands the ids of each read's complete lines to
// `answer` (one call a read); returns at the end of the input.
template <class F>
void read_requests(F&& answer) {
  constexpr std::size_t kHead = 256;  // the client puts the id near the start of each line
  std::vector<char> buf(1 << 20);
  std::string head;
  std::vector<std::string> ids;
  for (;;) {
    const ssize_t n = ::read(0, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    ids.clear();
    const char* p = buf.data();
    const char* const end = p + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* line_end = nl ? nl : end;
      if (head.size() < kHead) head.append(p, std::min<std::size_t>(kHead - head.size(), line_end - p));
      if (!nl) break;
      std::string id = id_of(head);
      head.clear();
      p = nl + 1;
      if (!id.empty()) ids.push_back(std::move(id));
    }
    if (!ids.empty()) answer(ids);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool pipelined = argc == 3 && std::string_view(argv[1]) == "--pipelined";
  if (argc != 2 && !pipelined) {
    std::fprintf(stderr, "usage: %s [--pipelined] ANSWER_FILE\n", argv[0]);
    return 2;
  }
  const char* const file = argv[argc - 1];
  std::ifstream in(file, std::ios::binary);
  std::string offset_line;
  std::getline(in, offset_line);
  const std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t offset = std::strtoul(offset_line.c_str(), nullptr, 10);
  if (answer.empty() || answer.back() != '\n' || offset >= answer.size()) {
    std::fprintf(stderr, "bench_replay_stub: unusable answer file %s\n", file);
    return 2;
  }
  const std::string_view prefix(answer.data(), offset), suffix(answer.data() + offset, answer.size() - offset);

  if (pipelined) {
    // Requests that arrive while answers are being written: one thread reads them, this one
    // writes, as a server that reads its input while it writes its output.
    std::mutex m;
    std::condition_variable cv;
    std::string pending, writing;
    bool done = false;
    std::thread reader([&] {
      read_requests([&](const std::vector<std::string>& ids) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return pending.size() < (std::size_t{16} << 20); });
        for (const auto& id : ids) pending.append(prefix).append(id).append(suffix);
        cv.notify_all();
      });
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    });
    for (;;) {
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done || !pending.empty(); });
        if (pending.empty()) break;
        writing.clear();
        writing.swap(pending);
        cv.notify_all();
      }
      std::vector<iovec> iov{{writing.data(), writing.size()}};
      if (!bench::write_all(1, iov)) std::_Exit(0);  // the client has gone
    }
    reader.join();
    return 0;
  }

  // Round trips: small answers are copied together into one write; large ones are written from
  // where they are.
  constexpr std::size_t kCopyAnswers = 4096;
  std::string out;
  std::vector<iovec> iov;
  read_requests([&](const std::vector<std::string>& ids) {
    out.clear();
    for (const auto& id : ids) {
      if (answer.size() <= kCopyAnswers) {
        out.append(prefix).append(id).append(suffix);
        continue;
      }
      iov.push_back({const_cast<char*>(prefix.data()), prefix.size()});
      iov.push_back({const_cast<char*>(id.data()), id.size()});
      iov.push_back({const_cast<char*>(suffix.data()), suffix.size()});
    }
    if (!out.empty()) iov.push_back({out.data(), out.size()});
    if (!iov.empty() && !bench::write_all(1, iov)) std::_Exit(0);  // the client has gone
  });
  return 0;
}
