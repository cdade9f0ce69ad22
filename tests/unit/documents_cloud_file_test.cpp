// Cloud-aware file access: the clamped status, the choice between plain and coordinated access,
// the buffer hand-over, the three made-here errors and the atomic local replacement.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "mcp/documents/cloud_file.h"
#include "mcp/documents/document_lock.h"
#include "support/mcp_process.h"

namespace verdanote {
namespace {
namespace fs = std::filesystem;
using testing_support::TempHome;

// A bridge whose status answer the test chooses and whose coordinated calls are counted and then
// passed to the real exports.
struct Recorder {
  // Raw value handed back by the bridge's status call, including values outside the six known
  // codes.
  std::int32_t status = 0;
  // Last path string the status call received, used to check the lossy UTF-8 conversion.
  std::string status_path;
  // Call counts. They are reset before each test and between loop rounds by assigning a fresh
  // Recorder.
  int status_calls = 0, reads = 0, writes = 0, frees = 0;
  // Makes the coordinated read report failure without touching the out-parameters.
  bool read_answers_false = false;
  bool read_hands_empty_block = false;  // length 0 with a block that must still be released
};
// The bridge methods are const, so the state they record sits in this shared object instead of the
// bridge.
Recorder rec;

// Coordinated reads, writes and frees are counted and then forwarded to the base exports. Only the
// status answer is fully replaced.
class RecordingBridge final : public NativeFileBridge {
 public:
  std::int32_t cloud_file_status(const char* path) const override {
    ++rec.status_calls;
    rec.status_path = path;
    return rec.status;
  }
  bool read_coordinated_file(const char* path, std::uint8_t** bytes, std::size_t* length) const override {
    ++rec.reads;
    if (rec.read_answers_false) return false;
    // Hands over a one-byte block that reports length 0. The test checks that the caller still
    // passes it to free_native_buffer.
    if (rec.read_hands_empty_block) {
      *bytes = static_cast<std::uint8_t*>(std::malloc(1));
      *length = 0;
      return true;
    }
    return NativeFileBridge::read_coordinated_file(path, bytes, length);
  }
  bool write_coordinated_file(const char* path, const std::uint8_t* bytes, std::size_t length) const override {
    ++rec.writes;
    return NativeFileBridge::write_coordinated_file(path, bytes, length);
  }
  void free_native_buffer(std::uint8_t* bytes) const override {
    ++rec.frees;
    NativeFileBridge::free_native_buffer(bytes);
  }
};
const RecordingBridge kRecording;

// Reads the file's bytes in binary mode so the contents come back exactly, without newline
// translation.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CloudFileTest : public ::testing::Test {
 protected:
  void SetUp() override { rec = Recorder{}; }
  TempHome home_;
};

TEST_F(CloudFileTest, PathToCString) {
  EXPECT_EQ(path_to_c_string("/p/notes.md"), "/p/notes.md");
  // The 0xFF byte is replaced by the U+FFFD sequence EF BF BD. An embedded NUL gives nullopt,
  // because a C string cannot carry it.
  EXPECT_EQ(path_to_c_string("/p/\xFFx.md"), "/p/\xEF\xBF\xBDx.md");
  EXPECT_EQ(path_to_c_string(std::string_view("/p/a\0b", 6)), std::nullopt);
}

// Raw values 0 through 5 map one to one onto the enum, and any other value (7, -1) clamps to
// kUndetermined. A path holding a NUL yields kUndetermined without the bridge ever being asked.
TEST_F(CloudFileTest, StatusIsClampedToTheSixCodes) {
  const std::pair<std::int32_t, CloudFileStatus> cases[] = {
      {0, CloudFileStatus::kLocal},        {1, CloudFileStatus::kNotDownloaded}, {2, CloudFileStatus::kDownloading},
      {3, CloudFileStatus::kNotCurrent},   {4, CloudFileStatus::kDownloadError}, {5, CloudFileStatus::kUndetermined},
      {7, CloudFileStatus::kUndetermined}, {-1, CloudFileStatus::kUndetermined},
  };
  for (const auto& [raw, expected] : cases) {
    rec.status = raw;
    EXPECT_EQ(cloud_file_status("/p/doc.md", kRecording), expected) << raw;
  }
  rec.status_calls = 0;
  EXPECT_EQ(cloud_file_status(std::string_view("/p/a\0b", 6), kRecording), CloudFileStatus::kUndetermined);
  EXPECT_EQ(rec.status_calls, 0);
}

// Status 0 selects plain access, and every other value, including undetermined and out-of-range
// ones, selects coordinated access. One read plus one write asks for the status twice, and each
// coordinated read frees its native buffer once.
TEST_F(CloudFileTest, EveryStatusButZeroGoesThroughCoordinatedAccess) {
  const std::string doc = home_.write_file("p/doc.md", "old");
  for (const std::int32_t status : {0, 5, 7, -1, 1}) {
    rec = Recorder{};
    rec.status = status;
    auto text = read_text_file(doc, 100, kRecording);
    ASSERT_TRUE(text.ok()) << status;
    // Content flips each round. Starting from "old", the five rounds write new, old, new, old,
    // new.
    ASSERT_TRUE(write_text_file(doc, *text == "old" ? "new" : "old", kRecording).ok()) << status;
    const int expected = status == 0 ? 0 : 1;
    EXPECT_EQ(rec.reads, expected) << status;
    EXPECT_EQ(rec.writes, expected) << status;
    EXPECT_EQ(rec.frees, expected) << status << ": the native buffer is released once";
    EXPECT_EQ(rec.status_calls, 2) << status;
  }
  EXPECT_EQ(slurp(doc), "new");  // five replacements, alternating
}

TEST_F(CloudFileTest, EmptyFilesReadAsEmptyTextEitherWay) {
  const std::string doc = home_.write_file("p/empty.md", "");
  for (const std::int32_t status : {0, 5}) {
    rec = Recorder{};
    rec.status = status;
    auto text = read_text_file(doc, 100, kRecording);
    ASSERT_TRUE(text.ok()) << status;
    EXPECT_EQ(*text, "");
  }
  // The coordinated branch must free a handed-over block even when no bytes are copied out of it.
  rec = Recorder{};
  rec.status = 5;
  rec.read_hands_empty_block = true;
  ASSERT_TRUE(read_text_file(doc, 100, kRecording).ok());
  EXPECT_EQ(rec.frees, 1) << "a block handed over with length 0 is still released";
}

// A path with a NUL fails as InvalidInput "invalid path" before any status, read or write call. A
// coordinated read that answers false becomes an Other error with its own fixed message.
TEST_F(CloudFileTest, MadeHereErrors) {
  const std::string_view nul_path("/p/a\0b.md", 9);
  rec.status = 5;
  auto read = read_text_file(nul_path, 100, kRecording);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(read.error().message, "invalid path");
  auto write = write_text_file(nul_path, "x", kRecording);
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(write.error().message, "invalid path");
  EXPECT_EQ(rec.status_calls, 0);
  EXPECT_EQ(rec.reads + rec.writes, 0);

  const std::string doc = home_.write_file("p/doc.md", "old");
  rec.read_answers_false = true;
  read = read_text_file(doc, 100, kRecording);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, IoErrorKind::Other);
  EXPECT_EQ(read.error().message, "coordinated read failed");
}

// Byte 0xE9 follows the three bytes "caf", so both branches report index 3 with the same
// InvalidData message.
TEST_F(CloudFileTest, InvalidUtf8IsInvalidDataInBothBranches) {
  const std::string doc = home_.write_file("p/latin1.md", "caf\xE9 au lait");
  for (const std::int32_t status : {0, 5}) {
    rec.status = status;
    auto text = read_text_file(doc, 100, kRecording);
    ASSERT_FALSE(text.ok()) << status;
    EXPECT_EQ(text.error().kind, IoErrorKind::InvalidData) << status;
    EXPECT_EQ(text.error().message, "invalid utf-8 sequence of 1 bytes from index 3") << status;
  }
}

// The plain branch fails with ENOENT instead of creating the file, and the coordinated one fails
// as Other. The folder stays empty afterwards, so neither branch left the file or a side file
// behind.
TEST_F(CloudFileTest, AMissingFileIsNeverCreated) {
  const std::string missing = home_.home() + "/p/missing.md";
  fs::create_directories(home_.home() + "/p");
  rec.status = 0;
  auto plain = write_text_file(missing, "x", kRecording);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().kind, IoErrorKind::System);
  EXPECT_EQ(plain.error().code, std::errc::no_such_file_or_directory);
  rec.status = 5;
  auto coordinated = write_text_file(missing, "x", kRecording);
  ASSERT_FALSE(coordinated.ok());
  EXPECT_EQ(coordinated.error().kind, IoErrorKind::Other);
  EXPECT_EQ(coordinated.error().message, "coordinated write failed");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(fs::is_empty(home_.home() + "/p"));
}

// The status query sees the lossily converted name, while the open uses the raw bytes, so the read
// still finds "hello".
TEST_F(CloudFileTest, APathThatIsNotUtf8IsAskedAboutLossilyAndOpenedByItsBytes) {
  const std::string doc = home_.write_file("p/\xFFnotes.md", "hello");
  rec.status = 0;
  auto text = read_text_file(doc, 100, kRecording);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "hello");
  EXPECT_EQ(rec.status_path, home_.home() + "/p/\xEF\xBF\xBDnotes.md");
}

// A limit equal to the file's 5 bytes passes, and one byte less fails as System in both branches.
TEST_F(CloudFileTest, TheLimitHoldsOnWhatIsOpened) {
  const std::string doc = home_.write_file("p/doc.md", "12345");
  for (const std::int32_t status : {0, 5}) {
    rec.status = status;
    EXPECT_TRUE(read_text_file(doc, 5, kRecording).ok()) << status;
    auto text = read_text_file(doc, 4, kRecording);
    ASSERT_FALSE(text.ok()) << status;
    EXPECT_EQ(text.error().kind, IoErrorKind::System);
  }
}

// The replacement keeps mode 0604, and the folder ends with exactly one entry, so no side file is
// left next to the document.
TEST_F(CloudFileTest, LocalReplacementKeepsPermissionBitsAndLeavesNothingBeside) {
  const std::string doc = home_.write_file("p/doc.md", "old");
  ::chmod(doc.c_str(), 0604);
  ASSERT_TRUE(write_text_file(doc, "new content", kRecording).ok());
  EXPECT_EQ(slurp(doc), "new content");
  EXPECT_EQ(fs::status(doc).permissions(), fs::perms(0604));
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.home() + "/p"), fs::directory_iterator()), 1);
}

// The coordinated calls run while this process holds the document's update lock and must not wait
// on it. After 30 seconds the process exits through _Exit, because destroying a std::async future
// that never finishes would block forever.
TEST_F(CloudFileTest, CoordinatedAccessInsideAnUpdateDoesNotWaitForTheUpdateItself) {
  const std::string doc = home_.write_file("p/doc.md", "old");
  rec.status = 5;
  auto done = std::async(std::launch::async, [&] {
    auto lock = DocumentLock::acquire(doc);
    if (!lock.ok()) return false;
    return read_text_file(doc, 100, kRecording).ok() && write_text_file(doc, "new", kRecording).ok();
  });
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "a coordinated access waited for the update lock of its own update";
    std::_Exit(1);
  }
  EXPECT_TRUE(done.get());
  EXPECT_EQ(rec.reads, 1);
  EXPECT_EQ(slurp(doc), "new");
}

// The document is opened and its identity recorded; then another file is renamed into its name.
// Accesses carrying the checked identity must fail in both branches. The plain branch never
// reaches the bridge's write, while the coordinated one asks for it and is refused.
TEST_F(CloudFileTest, EveryAccessOfACheckedDocumentReachesOnlyTheFileChecked) {
  const std::string doc = home_.write_file("p/doc.md", "checked");
  const std::string other = home_.write_file("p/other.md", "another file");
  verdanote::platform::FileInFolder file;
  ASSERT_FALSE(verdanote::platform::open_in_folder(doc, file));
  verdanote::platform::FileStatus checked, moved_in;
  ASSERT_FALSE(verdanote::platform::status_in_folder(file, checked));
  ASSERT_FALSE(verdanote::platform::status_following_links(other, moved_in));
  // Another file was moved to the name after the checks: neither branch reads or writes it.
  fs::rename(doc, home_.home() + "/p/kept-aside.md");
  fs::rename(other, doc);
  for (const std::int32_t status : {0, 5}) {
    rec = Recorder{};
    rec.status = status;
    // The last field is the identity the file found at the path must match.
    const DocumentAt document{file, doc, -1, nullptr, &checked.id};
    EXPECT_FALSE(read_text_file(document, 100, kRecording).ok()) << status;
    EXPECT_FALSE(write_text_file(document, "written", kRecording).ok()) << status;
    EXPECT_EQ(slurp(doc), "another file") << status;
    EXPECT_EQ(rec.writes, status == 0 ? 0 : 1) << status << ": the coordinated write was asked for, and refused";
    // The file that does stand there, named as the one checked, is reached either way.
    const DocumentAt standing{file, doc, -1, nullptr, &moved_in.id};
    // Carrying the identity of the file that now stands there lets both branches read and write
    // it.
    auto text = read_text_file(standing, 100, kRecording);
    ASSERT_TRUE(text.ok()) << status;
    EXPECT_EQ(*text, "another file");
    ASSERT_TRUE(write_text_file(standing, "another file", kRecording).ok()) << status;
    ASSERT_FALSE(verdanote::platform::status_following_links(doc, moved_in));  // a replacement's new file
  }
  // The originally checked file, moved aside, was never touched.
  EXPECT_EQ(slurp(home_.home() + "/p/kept-aside.md"), "checked");
}

}  // namespace
}  // namespace verdanote
