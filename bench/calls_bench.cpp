// Benchmark (run by bench/run-all, never by the tests): single calls of verdanote-mcp side by side
// with an earlier build of it and with the reference filesystem MCP server, each against the floor
// of a replay stub that gives the same client the same answer with no server work.
//
//   bench_calls_bench --ours BIN --stub bench_replay_stub --out DIR [--before BIN]
//                     [--peer path/to/server-filesystem/dist/index.js]
//                     [--read-floor bench_read_floor_server] [--rounds N] [--scale X]
//                     [--only MEASURE-NAME-PREFIX]
//
// Every server of a measure is started once, warmed up, then measured in short turns over the
// rounds (the order rotates each turn), so that load from elsewhere on the machine falls on all of
// them alike.
// Round trips report the median call; paced ones make one call every 10 ms, as an agent that
// reads each answer before it asks again; pipelined measures the median calls/s of the rounds;
// concurrent ones run several servers at once, each with a client thread of its own, and report
// the calls/s of all of them together. CPU time a call is the servers' utime + stime (their process
// CPU clock), peak memory their VmHWM. The read floor is a single-threaded server that does only the
// work a read requires (bench/read_floor_server.cpp). Human-readable lines go to standard error;
// one tab-separated "R" line a server and measure to standard output:
//   R measure label unit median lowest-round highest-round cpu-us-a-call peak-KiB idle-KiB calls
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "piped_server.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPrefix = R"({"jsonrpc":"2.0","id":)";
constexpr std::string_view kInitialize =
    R"(,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"bench","version":"1"}}})"
    "\n";
constexpr std::string_view kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                          "\n";
// Where the revision stands in the text of a read or write answer, escaped once in the line.
constexpr std::string_view kRevisionKey = R"(\"revision\": \")";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_calls_bench: %s\n", what.c_str());
  std::exit(1);
}

// A server (or a stub) over pipes.
class Proc {
 public:
  Proc(const std::vector<std::string>& argv, const std::string& home, const std::string& stderr_path) {
    std::vector<std::string> env{"HOME=" + home, "PATH=/usr/local/bin:/usr/bin:/bin"};
    // Allocator settings given to the benchmark reach the servers too, for comparing them.
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).starts_with("MALLOC_")) env.emplace_back(*e);
    }
    const auto s = bench::spawn_piped(argv, env, stderr_path);
    if (!s) fail("cannot start " + argv[0]);
    pid_ = s->pid;
    to_ = s->to;
    from_ = s->from;
    reader_ = std::make_unique<bench::LineViews>(from_);
    if (::clock_getcpuclockid(pid_, &cpu_clock_) != 0) cpu_clock_ = -1;
  }
  ~Proc() {
    ::close(to_);
    int status;
    for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    ::close(from_);
  }
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

  void send(std::vector<iovec>& iov) {
    if (!bench::write_all(to_, iov)) fail("a server closed its input");
  }
  void send(std::string_view s) {
    std::vector<iovec> iov{{const_cast<char*>(s.data()), s.size()}};
    send(iov);
  }
  std::string_view line() {
    const auto l = reader_->next();
    if (!l) fail("a server closed its output");
    return *l;
  }
  int to() const { return to_; }

  // CPU time of all its threads so far, in seconds: from its process CPU clock (to the nanosecond,
  // ended threads included), else from /proc in clock ticks.
  double cpu_seconds() const {
    timespec ts{};
    if (cpu_clock_ != -1 && ::clock_gettime(cpu_clock_, &ts) == 0) {
      return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
    std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t paren = s.rfind(')');
    if (paren == std::string::npos) return 0;
    std::vector<std::string> fields;
    for (std::size_t at = paren + 2; at < s.size();) {
      const std::size_t sp = s.find(' ', at);
      fields.push_back(s.substr(at, sp - at));
      if (sp == std::string::npos) break;
      at = sp + 1;
    }
    // Fields from the state on: utime and stime are the 14th and 15th of the whole line.
    if (fields.size() < 13) return 0;
    return static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  // A "VmHWM"/"VmRSS" figure of /proc/PID/status in KiB.
  long status_kib(std::string_view key) const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    for (std::string l; std::getline(f, l);) {
      if (l.starts_with(key) && l.size() > key.size() && l[key.size()] == ':')
        return std::atol(l.c_str() + key.size() + 1);
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  clockid_t cpu_clock_ = -1;
  int to_ = -1, from_ = -1;
  std::unique_ptr<bench::LineViews> reader_;
};

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// A request line is kPrefix, the id, `head`, and for an update the current revision and `tail`.
struct Request {
  std::string head;
  std::string tail;
  bool with_revision = false;
};

Request tool_call(const std::string& tool, const std::string& arguments) {
  return {R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":{)" + arguments + "}}}\n", "",
          false};
}

// The recorded answer of one server: the line without its id, and where the id goes.
struct Recorded {
  std::string without_id;
  std::size_t id_at = 0;
};

Recorded record(std::string_view answer, const std::string& id) {
  const std::string key = "\"id\":" + id;
  for (std::size_t at = answer.find(key); at != std::string_view::npos; at = answer.find(key, at + 1)) {
    const std::size_t after = at + key.size();
    if (after < answer.size() && (answer[after] == ',' || answer[after] == '}')) {
      return {std::string(answer.substr(0, at + 5)) + std::string(answer.substr(after)), at + 5};
    }
  }
  fail("answer without its id " + id + ": " + std::string(answer.substr(0, 200)));
}

bool is_error(std::string_view answer) {
  return answer.find("\"isError\":true") != std::string_view::npos ||
         answer.find("\"error\":{") != std::string_view::npos;
}

std::string revision_in(std::string_view answer) {
  const std::size_t at = answer.find(kRevisionKey);
  if (at == std::string_view::npos) fail("no revision in " + std::string(answer.substr(0, 300)));
  return std::string(answer.substr(at + kRevisionKey.size(), 64));
}

struct Target {
  std::string label;              // ours, before, peer, work (the read floor); floor:ours... for the stubs
  std::vector<std::string> argv;  // how to start the server (unused for a stub)
  bool replayed = true;           // measured against a stub that replays its answer
};

// One server (or its stub) during one measure.
struct Session {
  std::string label;
  std::unique_ptr<Proc> proc;
  Request variants[2];  // calls alternate between them (two contents for an update)
  std::string revision;
  long next_id = 1;
  Recorded answer;  // its own answer, for the checks and for its stub
  bool stub = false;
  std::vector<double> call_ms;       // round trips counted
  std::vector<double> round_values;  // per round: median ms or calls/s
  long calls_since_cpu = 0;          // every call after the warm-up, for CPU time a call
  double cpu_start = 0;
  long idle_kib = 0;

  // One round trip; the answer stays valid until the next call.
  std::string_view call() {
    const std::string id = std::to_string(next_id++);
    const Request& r = variants[next_id % 2];
    std::vector<iovec> iov{{const_cast<char*>(kPrefix.data()), kPrefix.size()},
                           {const_cast<char*>(id.data()), id.size()},
                           {const_cast<char*>(r.head.data()), r.head.size()}};
    if (r.with_revision) {
      iov.push_back({revision.data(), revision.size()});
      iov.push_back({const_cast<char*>(r.tail.data()), r.tail.size()});
    }
    proc->send(iov);
    const std::string_view line = proc->line();
    check(line, id.size());
    if (r.with_revision) revision = revision_in(line);
    last_id = id;
    return line;
  }
  // Answers of a call measured always have the length of the recorded one (ids aside); any other
  // answer is looked at closely, and an error stops the benchmark.
  void check(std::string_view line, std::size_t id_digits) {
    if (answer.without_id.empty() || line.size() == answer.without_id.size() + id_digits) return;
    if (is_error(line)) fail(label + " answered with an error: " + std::string(line.substr(0, 400)));
  }
  std::string last_id;
};

struct Options {
  std::string ours, before, peer, stub, out, read_floor;
  int rounds = 5;
  double scale = 1;
  std::string only;  // measures whose name starts with this, when given
};

// A round-trip or pipelined measure over several servers and their stubs.
struct Measure {
  std::string name;
  bool pipelined = false;
  int warm = 0;       // calls before anything counts
  int turn_warm = 0;  // calls before each turn's counted calls
  int per_round = 0;  // counted calls a round
  int turns = 1;      // a round's calls are made in this many turns, the servers taking turns
  std::function<std::optional<Request>(const std::string& label, int variant)> request;
  std::function<void(Session&)> prepare;  // after initialize, before the warm-up (idle memory)
  int pace_ms = 0;                        // when set, each server gets one call every pace_ms, the servers in turn
};

std::string write_recorded(const Options& o, const std::string& measure, const Session& s) {
  std::string file = measure;
  for (char& c : file) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  const std::string path = o.out + "/answer-" + file + "-" + s.label + ".txt";
  bench::write_file(path, std::to_string(s.answer.id_at) + "\n" + s.answer.without_id + "\n");
  return path;
}

void initialize(Proc& p) {
  const std::string req = std::string(kPrefix) + "0" + std::string(kInitialize);
  p.send(req);
  const std::string_view answer = p.line();
  if (answer.find("\"result\"") == std::string_view::npos) fail("no initialize answer: " + std::string(answer));
  p.send(kInitialized);
}

// Pipelined: all requests are written by one thread while this one reads the answers. Returns the
// milliseconds from the first request to the last answer.
double pipelined_block(Session& s, int calls) {
  std::string batch;
  const Request& r = s.variants[0];
  for (int i = 0; i < calls; ++i) {
    batch += kPrefix;
    batch += std::to_string(s.next_id++);
    batch += r.head;
  }
  const auto t0 = Clock::now();
  std::thread writer([&] { s.proc->send(batch); });
  const std::size_t base = s.answer.without_id.size();
  for (int i = 0; i < calls; ++i) {
    const std::string_view line = s.proc->line();
    if ((line.size() <= base || line.size() > base + 20) && is_error(line)) {
      fail(s.label + " answered with an error: " + std::string(line.substr(0, 400)));
    }
  }
  const double ms = ms_since(t0);
  writer.join();
  return ms;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void run_measure(const Options& o, const std::vector<Target>& targets, const Measure& m, const std::string& home) {
  if (!m.name.starts_with(o.only)) return;
  const int warm = std::max(1, static_cast<int>(m.warm * o.scale));
  const int turn_warm = static_cast<int>(m.turn_warm * o.scale);
  const int turns = std::max(1, std::min(m.turns, static_cast<int>(m.per_round * o.scale) / 3));
  const int per_turn = std::max(3, static_cast<int>(m.per_round * o.scale) / turns);
  const int per_round = per_turn * turns;
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<bool> replayed;
  for (const auto& t : targets) {
    auto first = m.request(t.label, 0);
    if (!first) continue;
    auto s = std::make_unique<Session>();
    replayed.push_back(t.replayed);
    s->label = t.label;
    s->variants[0] = *first;
    s->variants[1] = *m.request(t.label, 1);
    s->proc = std::make_unique<Proc>(t.argv, home, o.out + "/" + t.label + ".stderr");
    initialize(*s->proc);
    if (m.prepare) m.prepare(*s);
    s->idle_kib = s->proc->status_kib("VmRSS");
    sessions.push_back(std::move(s));
  }
  // Warm up each server and record its answer; then start a stub that replays it.
  const std::size_t servers = sessions.size();
  for (std::size_t i = 0; i < servers; ++i) {
    Session& s = *sessions[i];
    std::string_view last;
    if (m.pipelined) {
      pipelined_block(s, warm);
      last = s.call();
    } else {
      for (int k = 0; k < warm; ++k) last = s.call();
    }
    if (is_error(last)) fail(s.label + " answered with an error: " + std::string(last.substr(0, 400)));
    s.answer = record(last, s.last_id);
    if (!replayed[i]) continue;
    auto stub = std::make_unique<Session>();
    stub->label = "floor:" + s.label;
    stub->stub = true;
    stub->variants[0] = s.variants[0];
    stub->variants[1] = s.variants[1];
    stub->revision = s.revision;
    stub->answer = s.answer;
    std::vector<std::string> stub_argv{o.stub, write_recorded(o, m.name, s)};
    if (m.pipelined) stub_argv.insert(stub_argv.begin() + 1, "--pipelined");
    stub->proc = std::make_unique<Proc>(stub_argv, home, o.out + "/stub.stderr");
    if (m.pipelined) {
      pipelined_block(*stub, warm);
    } else {
      for (int k = 0; k < warm; ++k) stub->call();
    }
    sessions.push_back(std::move(stub));
  }
  for (auto& s : sessions) s->cpu_start = s->proc->cpu_seconds();

  // Short turns, so that a burst of load from elsewhere falls on every server alike.
  const std::size_t n = sessions.size();
  for (int round = 0; round < o.rounds; ++round) {
    std::vector<std::vector<double>> ms(n);
    std::vector<double> pipelined_ms(n);
    // Paced: at each tick every server has one call, in an order that rotates, so that each one
    // has been idle about pace_ms when its next call comes.
    auto tick = Clock::now();
    for (int i = 0; m.pace_ms > 0 && i < per_round; ++i) {
      tick += std::chrono::milliseconds(m.pace_ms);
      std::this_thread::sleep_until(tick);
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = (k + static_cast<std::size_t>(round * per_round + i)) % n;
        const auto t0 = Clock::now();
        sessions[at]->call();
        ms[at].push_back(ms_since(t0));
        ++sessions[at]->calls_since_cpu;
      }
    }
    for (int turn = 0; m.pace_ms == 0 && turn < turns; ++turn) {
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = (k + static_cast<std::size_t>(round * turns + turn)) % n;
        Session& s = *sessions[at];
        if (m.pipelined) {
          if (turn_warm > 0) pipelined_block(s, turn_warm);
          pipelined_ms[at] += pipelined_block(s, per_turn);
        } else {
          for (int i = 0; i < turn_warm; ++i) s.call();
          for (int i = 0; i < per_turn; ++i) {
            const auto t0 = Clock::now();
            s.call();
            ms[at].push_back(ms_since(t0));
          }
        }
        s.calls_since_cpu += turn_warm + per_turn;
      }
    }
    for (std::size_t at = 0; at < n; ++at) {
      Session& s = *sessions[at];
      if (m.pipelined) {
        s.round_values.push_back(per_round / (pipelined_ms[at] / 1000.0));
      } else {
        s.round_values.push_back(median(ms[at]));
        s.call_ms.insert(s.call_ms.end(), ms[at].begin(), ms[at].end());
      }
    }
  }

  if (m.pace_ms > 0) {
    std::fprintf(stderr, "%s (%d rounds of %d calls, one every %d ms)\n", m.name.c_str(), o.rounds, per_round,
                 m.pace_ms);
  } else {
    std::fprintf(stderr, "%s (%d rounds of %d turns of %d calls%s)\n", m.name.c_str(), o.rounds, turns, per_turn,
                 m.pipelined ? ", pipelined" : "");
  }
  for (auto& s : sessions) {
    const double cpu_us = (s->proc->cpu_seconds() - s->cpu_start) * 1e6 / static_cast<double>(s->calls_since_cpu);
    const long hwm = s->proc->status_kib("VmHWM");
    const auto [lo, hi] = std::minmax_element(s->round_values.begin(), s->round_values.end());
    const double med = m.pipelined ? median(s->round_values) : median(s->call_ms);
    const char* unit = m.pipelined ? "calls/s" : "ms";
    std::fprintf(stderr,
                 "  %-14s median %12.4f %-7s rounds %.4f..%.4f  cpu %8.1f us/call  peak %7ld KiB  idle %7ld KiB\n",
                 s->label.c_str(), med, unit, *lo, *hi, cpu_us, hwm, s->idle_kib);
    std::printf("R\t%s\t%s\t%s\t%.6g\t%.6g\t%.6g\t%.4g\t%ld\t%ld\t%ld\n", m.name.c_str(), s->label.c_str(), unit, med,
                *lo, *hi, cpu_us, hwm, s->idle_kib, s->calls_since_cpu);
    std::fflush(stdout);
  }
}

// Concurrent: `servers` processes of each target at once, each driven by a client thread of its
// own that makes back-to-back calls, the targets taking turns each round (the order rotates); then
// as many stubs that replay our answer, as the floor of the client and the pipes. Reports the
// median of the rounds' calls/s of all of them together, and the CPU a call of all the processes.
void run_concurrent(const Options& o, const std::vector<Target>& targets, const std::string& name, int servers,
                    int warm, int per_round,
                    const std::function<std::optional<Request>(const std::string&, int)>& request,
                    const std::string& home) {
  if (!name.starts_with(o.only)) return;
  warm = std::max(1, static_cast<int>(warm * o.scale));
  per_round = std::max(3, static_cast<int>(per_round * o.scale));
  struct Group {
    std::string label;
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<double> round_values;
    double cpu_start = 0;
    long calls = 0;
  };
  const auto cpu_of = [](const Group& g) {
    double sum = 0;
    for (const auto& s : g.sessions) sum += s->proc->cpu_seconds();
    return sum;
  };
  std::vector<Group> groups;
  for (const auto& t : targets) {
    Group g{t.label, {}, {}, 0, 0};
    for (int i = 0; i < servers; ++i) {
      auto s = std::make_unique<Session>();
      s->label = t.label;
      s->variants[0] = *request(t.label, 0);
      s->variants[1] = *request(t.label, 1);
      s->proc = std::make_unique<Proc>(t.argv, home, o.out + "/" + t.label + ".stderr");
      initialize(*s->proc);
      std::string_view last;
      for (int k = 0; k < warm; ++k) last = s->call();
      if (is_error(last)) fail(t.label + " answered with an error: " + std::string(last.substr(0, 400)));
      s->answer = record(last, s->last_id);
      g.sessions.push_back(std::move(s));
    }
    groups.push_back(std::move(g));
  }
  {
    const Session& ours = *groups.front().sessions.front();
    const std::string answer_file = write_recorded(o, name, ours);
    Group g{"floor:" + ours.label, {}, {}, 0, 0};
    for (int i = 0; i < servers; ++i) {
      auto s = std::make_unique<Session>();
      s->label = g.label;
      s->stub = true;
      s->variants[0] = ours.variants[0];
      s->variants[1] = ours.variants[1];
      s->answer = ours.answer;
      s->proc = std::make_unique<Proc>(std::vector<std::string>{o.stub, answer_file}, home, o.out + "/stub.stderr");
      for (int k = 0; k < warm; ++k) s->call();
      g.sessions.push_back(std::move(s));
    }
    groups.push_back(std::move(g));
  }
  for (auto& g : groups) g.cpu_start = cpu_of(g);

  for (int round = 0; round < o.rounds; ++round) {
    for (std::size_t k = 0; k < groups.size(); ++k) {
      Group& g = groups[(k + static_cast<std::size_t>(round)) % groups.size()];
      std::latch start(servers + 1);
      std::vector<std::thread> clients;
      for (auto& s : g.sessions) {
        clients.emplace_back([&start, &s, per_round] {
          start.arrive_and_wait();
          for (int i = 0; i < per_round; ++i) s->call();
        });
      }
      start.arrive_and_wait();
      const auto t0 = Clock::now();
      for (auto& c : clients) c.join();
      const double ms = ms_since(t0);
      g.round_values.push_back(servers * per_round / (ms / 1000.0));
      g.calls += static_cast<long>(servers) * per_round;
    }
  }

  std::fprintf(stderr, "%s (%d rounds of %d back-to-back calls a server, all at once)\n", name.c_str(), o.rounds,
               per_round);
  for (auto& g : groups) {
    const double cpu_us = (cpu_of(g) - g.cpu_start) * 1e6 / static_cast<double>(g.calls);
    long hwm = 0;
    for (const auto& s : g.sessions) hwm = std::max(hwm, s->proc->status_kib("VmHWM"));
    const auto [lo, hi] = std::minmax_element(g.round_values.begin(), g.round_values.end());
    const double med = median(g.round_values);
    std::fprintf(stderr,
                 "  %-14s median %12.1f calls/s rounds %.1f..%.1f  cpu %8.1f us/call  peak %7ld KiB (largest)\n",
                 g.label.c_str(), med, *lo, *hi, cpu_us, hwm);
    std::printf("R\t%s\t%s\tcalls/s\t%.6g\t%.6g\t%.6g\t%.4g\t%ld\t\t%ld\n", name.c_str(), g.label.c_str(), med, *lo,
                *hi, cpu_us, hwm, g.calls);
    std::fflush(stdout);
  }
}

// Start-up: from starting the process to the initialize answer, each server in turn, and a stub
// that answers with our recorded initialize answer as the floor of starting a process at all.
void run_startup(const Options& o, std::vector<Target> targets, const std::string& home, int per_round) {
  if (!std::string_view("start-up").starts_with(o.only)) return;
  {
    Proc p(targets.front().argv, home, o.out + "/" + targets.front().label + ".stderr");
    const std::string req = std::string(kPrefix) + "0" + std::string(kInitialize);
    p.send(req);
    Session s;
    s.answer = record(p.line(), "0");
    s.label = "ours";
    targets.push_back({"floor:ours", {o.stub, write_recorded(o, "start-up", s)}});
  }
  std::vector<std::vector<double>> ms(targets.size()), rounds(targets.size());
  const std::string req = std::string(kPrefix) + "0" + std::string(kInitialize);
  for (int round = 0; round < o.rounds; ++round) {
    std::vector<std::vector<double>> this_round(targets.size());
    for (int i = 0; i < per_round; ++i) {
      for (std::size_t k = 0; k < targets.size(); ++k) {
        const std::size_t t = (k + round) % targets.size();
        const auto t0 = Clock::now();
        Proc p(targets[t].argv, home, o.out + "/" + targets[t].label + ".stderr");
        p.send(req);
        p.line();
        this_round[t].push_back(ms_since(t0));
      }
    }
    for (std::size_t t = 0; t < targets.size(); ++t) {
      rounds[t].push_back(median(this_round[t]));
      ms[t].insert(ms[t].end(), this_round[t].begin(), this_round[t].end());
    }
  }
  std::fprintf(stderr, "start-up to the initialize answer (%d rounds of %d starts)\n", o.rounds, per_round);
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const auto [lo, hi] = std::minmax_element(rounds[t].begin(), rounds[t].end());
    std::fprintf(stderr, "  %-14s median %10.2f ms  rounds %.2f..%.2f\n", targets[t].label.c_str(), median(ms[t]), *lo,
                 *hi);
    std::printf("R\tstart-up\t%s\tms\t%.6g\t%.6g\t%.6g\t\t\t\t%zu\n", targets[t].label.c_str(), median(ms[t]), *lo, *hi,
                ms[t].size());
  }
  std::fflush(stdout);
}

std::string text_of(std::size_t size, int seed) {
  std::string s(size, ' ');
  for (std::size_t i = 0; i < size; ++i) {
    s[i] = (i % 64 == 63) ? '\n' : static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(seed)) % 26);
  }
  return s;
}

// Text of which about a quarter must be escaped in a JSON string (quotes, backslashes, line
// feeds), as in dialogue, quoted code or Windows paths.
std::string quoted_text_of(std::size_t size, int seed) {
  std::string s = text_of(size, seed);
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 64 == 63) continue;
    if (i % 5 == 0)
      s[i] = '"';
    else if (i % 17 == 0)
      s[i] = '\\';
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--ours")
      o.ours = fs::absolute(v).string();
    else if (k == "--before")
      o.before = fs::absolute(v).string();
    else if (k == "--peer")
      o.peer = fs::absolute(v).string();
    else if (k == "--stub")
      o.stub = fs::absolute(v).string();
    else if (k == "--read-floor")
      o.read_floor = fs::absolute(v).string();
    else if (k == "--out")
      o.out = fs::absolute(v).string();
    else if (k == "--rounds")
      o.rounds = std::max(1, std::atoi(v.c_str()));
    else if (k == "--scale")
      o.scale = std::atof(v.c_str());
    else if (k == "--only")
      o.only = v;
    else
      fail("unknown option " + k);
  }
  if (o.ours.empty() || o.stub.empty() || o.out.empty()) {
    std::fprintf(stderr,
                 "usage: %s --ours BIN --stub STUB --out DIR [--before BIN] [--peer INDEX_JS] "
                 "[--read-floor BIN] [--rounds N] [--scale X] [--only PREFIX]\n",
                 argv[0]);
    return 2;
  }
  fs::create_directories(o.out);

  // Documents: one Project; every server reads and writes files of its own, alike in content.
  bench::TempHome docs;
  const std::string project = docs.home + "/Project";
  fs::create_directories(project);
  bench::write_file(docs.app_data + "/session.json", "{\"vaults\":[" + json_string(project) + "]}");
  constexpr std::size_t kLarge = 1'025'000, kSmall = 4096;
  // The two contents an update alternates between, escaped for the request line: [size][quoted].
  std::string escaped[2][2][2];
  for (int z = 0; z < 2; ++z) {
    for (int q = 0; q < 2; ++q) {
      for (int v = 0; v < 2; ++v) {
        const std::size_t size = z == 0 ? kLarge : kSmall;
        escaped[z][q][v] = json_string(q ? quoted_text_of(size, v + 1) : text_of(size, v + 1));
      }
    }
  }

  std::vector<Target> targets{{"ours", {o.ours}}};
  if (!o.before.empty()) targets.push_back({"before", {o.before}});
  // The peer is given the folder it may serve on its command line.
  const auto with_peer_of = [&](const std::string& folder) {
    std::vector<Target> t = targets;
    if (!o.peer.empty()) t.push_back({"peer", {"node", o.peer, folder}});
    return t;
  };
  const std::vector<Target> with_peer = with_peer_of(project);
  // The read floor answers a read as ours does, so a stub of its own would replay the same line.
  std::vector<Target> reads_with_floor = with_peer, concurrent = targets;
  if (!o.read_floor.empty()) {
    reads_with_floor.push_back({"work", {o.read_floor}, false});
    concurrent.push_back({"work", {o.read_floor}, false});
  }
  auto doc = [&](const std::string& label, std::size_t size) {
    const std::string path = project + "/" + label + "-" + std::to_string(size) + ".md";
    if (!fs::exists(path)) bench::write_file(path, text_of(size, 0));
    return path;
  };

  auto reads = [&](std::size_t size) {
    return [&, size](const std::string& label, int) -> std::optional<Request> {
      const std::string path = json_string(doc(label, size));
      return label == "peer" ? tool_call("read_text_file", "\"path\":" + path)
                             : tool_call("read_document", "\"path\":" + path);
    };
  };
  auto writes = [&](std::size_t size, bool quoted) {
    return [&, size, quoted](const std::string& label, int variant) -> std::optional<Request> {
      const std::string path = json_string(doc(label, size));
      const std::string& content = escaped[size == kLarge ? 0 : 1][quoted ? 1 : 0][variant];
      if (label == "peer") {
        return tool_call("write_file", "\"path\":" + path + ",\"content\":" + content);
      }
      Request r =
          tool_call("write_document", "\"path\":" + path + ",\"content\":" + content + ",\"expectedRevision\":\"");
      r.tail = r.head.substr(r.head.size() - 4);  // "}}}\n" after the revision
      r.head.resize(r.head.size() - 4);
      r.tail = "\"" + r.tail;
      r.with_revision = true;
      return r;
    };
  };
  // The first revision an update needs comes from a read.
  auto read_revision = [&](std::size_t size) {
    return [&, size](Session& s) {
      if (s.label == "peer") return;
      Session reader;
      reader.label = s.label;
      reader.variants[0] = reader.variants[1] = *reads(size)(s.label, 0);
      reader.proc = std::move(s.proc);
      reader.next_id = s.next_id;
      s.revision = revision_in(reader.call());
      s.next_id = reader.next_id;
      s.proc = std::move(reader.proc);
    };
  };
  // The idle server of the 1 MiB read: settled by small reads first, as in use.
  auto settle_with_small_reads = [&](Session& s) {
    Session small;
    small.label = s.label;
    small.variants[0] = small.variants[1] = *reads(kSmall)(s.label, 0);
    small.proc = std::move(s.proc);
    for (int i = 0; i < 200; ++i) small.call();
    s.next_id = small.next_id;
    s.proc = std::move(small.proc);
  };
  constexpr int kPaceMs = 10;

  run_measure(o, with_peer, {"read_document 1 MiB", false, 10, 1, 20, 5, reads(kLarge), settle_with_small_reads},
              docs.home);
  run_measure(o, reads_with_floor, {"read_document 4 KiB", false, 100, 5, 400, 10, reads(kSmall), nullptr}, docs.home);
  run_measure(o, reads_with_floor, {"read_document 4 KiB paced", false, 20, 0, 100, 1, reads(kSmall), nullptr, kPaceMs},
              docs.home);
  for (const int servers : {4, 16}) {
    run_concurrent(o, concurrent, "read_document 4 KiB, " + std::to_string(servers) + " servers at once", servers, 50,
                   servers == 4 ? 500 : 200, reads(kSmall), docs.home);
  }
  for (const bool quoted : {true, false}) {
    const std::string text = quoted ? " quoted" : " plain";
    run_measure(o, with_peer,
                {"write_document 1 MiB" + text, false, 6, 1, 12, 4, writes(kLarge, quoted), read_revision(kLarge)},
                docs.home);
    run_measure(o, with_peer,
                {"write_document 4 KiB" + text, false, 30, 2, 100, 5, writes(kSmall, quoted), read_revision(kSmall)},
                docs.home);
  }
  run_measure(o, with_peer,
              {"ping", true, 5000, 500, 20000, 4,
               [](const std::string&, int) -> std::optional<Request> {
                 return Request{",\"method\":\"ping\"}\n", "", false};
               },
               nullptr},
              docs.home);

  // list_project_files: one page of a Project of 2,000 files in 100 folders, against the peer's
  // tree of the same folder.
  {
    bench::TempHome tree;
    const std::string root = tree.home + "/Project";
    if (!bench::generate_tree(root, 2000)) fail("cannot make the tree under " + root);
    bench::write_file(tree.app_data + "/session.json", "{\"vaults\":[" + json_string(root) + "]}");
    const auto page = [&](int limit) {
      return [&, limit](const std::string& label, int) -> std::optional<Request> {
        if (label == "peer") return tool_call("directory_tree", "\"path\":" + json_string(root));
        return tool_call("list_project_files",
                         "\"projectPath\":" + json_string(root) + (limit ? ",\"limit\":" + std::to_string(limit) : ""));
      };
    };
    run_measure(o, with_peer_of(root),
                {"list_project_files 1000 of 2000 files", false, 10, 1, 20, 4, page(1000), nullptr}, tree.home);
    run_measure(o, with_peer_of(root), {"list_project_files 500 of 2000 files", false, 10, 1, 20, 4, page(0), nullptr},
                tree.home);
  }

  // list_projects: the settings re-read on every call; the peer has no such tool. 50 Projects are
  // measured paced as well, and beside 500 folders that no setting names.
  struct ProjectsCase {
    std::string name;
    int projects, unrelated, calls;
  };
  const auto list_projects = [](const std::string&, int) -> std::optional<Request> {
    return tool_call("list_projects", "");
  };
  for (const auto& c :
       {ProjectsCase{"list_projects 1 Project", 1, 0, 10000}, ProjectsCase{"list_projects 50 Projects", 50, 0, 10000},
        ProjectsCase{"list_projects 50 Projects among 500 folders", 50, 500, 5000},
        ProjectsCase{"list_projects 500 Projects", 500, 0, 1000}}) {
    bench::TempHome many;
    bench::add_projects(many, c.projects, c.unrelated);
    run_measure(o, targets, {c.name, true, c.calls / 5, c.calls / 50, c.calls, 5, list_projects, nullptr}, many.home);
    if (c.projects == 50 && c.unrelated == 0) {
      run_measure(o, targets, {c.name + " paced", false, 20, 0, 100, 1, list_projects, nullptr, kPaceMs}, many.home);
    }
  }
  run_startup(o, with_peer, docs.home, std::max(1, static_cast<int>(3 * o.scale)));
  return 0;
}
