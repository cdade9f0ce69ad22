// The other process on the disk in the race tests: a child that keeps exchanging names.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Exchanges the names `a` and `b` in one step (renameat2 with RENAME_EXCHANGE); the call's result.
int exchange_names(const std::string& a, const std::string& b);

// A child process that exchanges each pair of names in turn, as fast as it can, until stopped
// (and for at most 30 seconds, should the test never stop it). Stopping waits for it, so that the
// names are settled when the test looks at them.
class Exchanger {
 public:
  explicit Exchanger(std::vector<std::pair<std::string, std::string>> pairs);
  Exchanger(const std::string& a, const std::string& b) : Exchanger({{a, b}}) {}
  ~Exchanger() { stop(); }
  Exchanger(const Exchanger&) = delete;
  Exchanger& operator=(const Exchanger&) = delete;
  void stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace testing_support
