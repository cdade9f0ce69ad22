// Document revisions agree with the b3sum tool on the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "mcp/documents/revision.h"
#include "support/mcp_process.h"

namespace verdanote {
namespace {

std::string b3sum_of(const std::string& file) {
  // The single quotes make the shell take the file name as one word; the deleter runs pclose on
  // every return.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("b3sum --no-names '" + file + "'").c_str(), "r"), &::pclose);
  if (!pipe) return {};
  char buf[128] = {};
  // One read of up to 128 bytes holds the 64 hex digits and the newline stripped below.
  const std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get());
  std::string out(buf, n);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(DocumentRevision, EqualsB3sumOfTheSameBytes) {
  testing_support::TempHome home;
  std::string large(MAX_DOCUMENT_BYTES, '\0');
  // The bytes vary along the buffer: i = 8 gives 1048 >> 3 = 131, kept modulo 256 by the char
  // cast.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) >> 3);
  // The NUL case passes its length, 10, since the literal would otherwise end at the NUL.
  const std::string cases[] = {"", "\xEF\xBB\xBFline one\r\nline two\n", std::string("nul\0inside", 10), large};
  int n = 0;
  for (const auto& text : cases) {
    const std::string file = home.write_file("doc" + std::to_string(n++), text);
    const std::string expected = b3sum_of(file);
    // An empty answer means popen or b3sum failed, so this stops the test before any revision is
    // compared.
    ASSERT_EQ(expected.size(), 64u) << "b3sum must be installed";
    EXPECT_EQ(document_revision(text), expected) << text.size();
  }
  EXPECT_EQ(document_revision(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_NE(document_revision("a"), document_revision("b"));
}

}  // namespace
}  // namespace verdanote
