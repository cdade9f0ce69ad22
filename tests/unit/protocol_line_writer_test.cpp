// The answer writer under concurrent use: many threads queue answers of every size onto a pipe
// while one thread writes whenever the pipe has room, as the reading thread does, and a slow peer
// reads. Every answer must arrive whole and exactly once, whoever wrote it and however the
// writes were gathered or cut by a full pipe.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mcp/protocol/transport.h"

namespace {

// An answer line that names its sender and number and carries `size` filler bytes.
std::string answer(int thread, int n, std::size_t size) {
  std::string line = std::to_string(thread) + ":" + std::to_string(n) + ":";
  line.append(size, static_cast<char>('a' + (thread + n) % 26));
  line += '\n';
  return line;
}

std::size_t size_of(int thread, int n) {
  // Mostly small answers, so that many queue behind one write, and now and then one larger than a
  // pipe holds, so that writes end part-way through an answer.
  if (n % 97 == 13) return 300 * 1024 + static_cast<std::size_t>(thread);
  return static_cast<std::size_t>((n * 37 + thread * 11) % 700);
}

// Runs `writers` threads of `per_thread` answers each and returns the answers the peer read.
std::map<std::string, int> run(int writers, int per_thread, bool slow_peer) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::map<std::string, int> seen;
  std::thread peer([&, in = fds[0]] {
    std::string pending;
    char buf[8192];
    int reads = 0;
    for (;;) {
      if (slow_peer && ++reads % 16 == 0) std::this_thread::yield();
      const ssize_t n = ::read(in, buf, slow_peer ? 1000 : sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        ++seen[pending.substr(start, nl + 1 - start)];
      }
      pending.erase(0, start);
    }
    EXPECT_EQ(pending, "") << "an answer was cut off";
    ::close(in);
  });
  {
    mcp::LineWriter writer(fds[1]);
    ::close(fds[1]);  // the writer keeps a description of its own
    std::atomic<int> running{writers};
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
      threads.emplace_back([&, t] {
        for (int n = 0; n < per_thread; ++n) writer.write(answer(t, n, size_of(t, n)));
        running.fetch_sub(1);
      });
    }
    // The reading thread's part: write what is left whenever the pipe has room.
    while (running.load() > 0 || writer.has_output()) {
      struct pollfd p[2] = {{writer.has_output() ? writer.fd() : -1, POLLOUT, 0}, {writer.wake_fd(), POLLIN, 0}};
      ::poll(p, 2, 10);
      if (p[1].revents) writer.clear_wake();
      writer.write_ready();
    }
    for (auto& t : threads) t.join();
  }  // the writer's own description closes: the peer sees the end
  peer.join();
  return seen;
}

TEST(LineWriter, EveryAnswerArrivesWholeAndOnce) {
  struct Case {
    const char* name;
    int writers;
    int per_thread;
    bool slow_peer;
  };
  for (const Case& c :
       {Case{"a fast peer", 8, 400, false}, Case{"a slow peer", 8, 400, true}, Case{"one writer", 1, 1000, true}}) {
    const auto seen = run(c.writers, c.per_thread, c.slow_peer);
    std::size_t lines = 0;
    for (const auto& [line, count] : seen) {
      EXPECT_EQ(count, 1) << c.name << ": written more than once: " << line.substr(0, 40);
      lines += static_cast<std::size_t>(count);
    }
    for (int t = 0; t < c.writers; ++t) {
      for (int n = 0; n < c.per_thread; ++n) {
        ASSERT_TRUE(seen.contains(answer(t, n, size_of(t, n))))
            << c.name << ": answer " << t << ":" << n << " is missing or damaged";
      }
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(c.writers * c.per_thread)) << c.name;
  }
}

TEST(LineWriter, APeerThatLeavesEndsTheWritingAndTheQueue) {
  ::signal(SIGPIPE, SIG_IGN);  // as the server does: a write to a closed pipe fails instead
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  mcp::LineWriter writer(fds[1]);
  ::close(fds[1]);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 200; ++n) writer.write(answer(t, n, 20 * 1024));
    });
  }
  ::close(fds[0]);  // the peer is gone while answers are being written
  for (auto& t : threads) t.join();
  writer.write_ready();
  EXPECT_FALSE(writer.has_output());
  EXPECT_TRUE(writer.gone());
  writer.write(answer(9, 9, 10));
  EXPECT_FALSE(writer.has_output()) << "answers after the peer left are dropped";
}

}  // namespace

// The reading thread's own answers, gathered for its next write, keep their place before the
// answers written after them, and close() drops them with the rest.
TEST(LineWriter, GatheredAnswersKeepTheirOrderAndCloseDropsThem) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    mcp::LineWriter writer(fds[1]);
    writer.queue("1\n");
    writer.queue("2\n");
    EXPECT_EQ(writer.queued_bytes(), 4u);
    writer.write("3\n");  // nothing is under way: written at once, after the gathered two
    writer.queue("4\n");
    writer.write_ready();
    EXPECT_FALSE(writer.has_output());
    writer.queue("5\n");
    writer.close();
    EXPECT_FALSE(writer.has_output()) << "close() drops what was gathered";
    writer.write_ready();
  }
  ::close(fds[1]);
  std::string got;
  char buf[64];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(got, "1\n2\n3\n4\n");
}
