// The native bridge's algorithms driven through a fake platform: every branch of the cloud-status
// decision, the buffer rules of the coordinated read, the existence check of the coordinated write
// and the once-only sound registration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge.h"

namespace {
using namespace pinnock;

// Answers whatever a test sets up and records what the bridge asked of it.
class FakePlatform final : public Platform {
 public:
  // Platform answers.
  bool ubiquitous = false;
  // Left empty, this makes the resource query fail, which the status decision must turn into its
  // own outcome.
  std::optional<ResourceValues> values;
  bool coordination_fails = false;
  std::optional<std::string> granted_path;                  // the URL the coordinator hands over, when it differs
  std::map<std::string, std::optional<std::string>> files;  // none: exists but cannot be read
  bool write_fails = false;
  bool allocation_fails = false;
  // Any non-zero id counts as a registered sound; the failure test sets 0.
  std::uint32_t sound_id = 7;

  // Records.
  std::vector<ResourceKey> asked_keys;
  // Options are kept as plain numbers so tests can compare them with the raw values 1 and 8.
  std::vector<unsigned> reading_options, writing_options;
  int registrations = 0;
  std::string registered_path;
  std::vector<std::uint32_t> plays;

  // Only the path "unmakeable" gets no URL, which exercises the bridge's failed-URL branch.
  std::optional<FileUrl> file_url(std::string_view path) override {
    if (path == "unmakeable") return std::nullopt;
    return FileUrl{std::string(path)};
  }
  bool is_ubiquitous_item(const FileUrl&) override { return ubiquitous; }
  // Replaces the record on every call, so after one status query it holds exactly the keys that
  // query asked for, in their order.
  std::optional<ResourceValues> resource_values(const FileUrl&, const ResourceKey* keys, std::size_t count) override {
    asked_keys.assign(keys, keys + count);
    return values;
  }
  bool coordinate_reading(const FileUrl& url, ReadingOption option, const Accessor& accessor) override {
    reading_options.push_back(static_cast<unsigned>(option));
    return coordinate(url, accessor);
  }
  bool coordinate_writing(const FileUrl& url, WritingOption option, const Accessor& accessor) override {
    writing_options.push_back(static_cast<unsigned>(option));
    return coordinate(url, accessor);
  }
  std::optional<std::string> read_contents(const FileUrl& url) override {
    const auto it = files.find(url.path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  // An entry with no content still counts as existing, so an unreadable file passes the write's
  // existence check.
  bool file_exists(const std::string& path) override { return files.count(path) > 0; }
  bool write_atomically(const FileUrl& url, const std::uint8_t* bytes, std::size_t length) override {
    if (write_fails) return false;
    // Stores under the URL handed to the accessor, so with granted_path set the write lands at the
    // moved path and not the requested one.
    files[url.path] = std::string(reinterpret_cast<const char*>(bytes), length);
    return true;
  }
  // Buffers come from malloc, which is why the tests release them with std::free.
  void* allocate(std::size_t size) override { return allocation_fails ? nullptr : std::malloc(size); }
  std::uint32_t create_system_sound(const FileUrl& url) override {
    // Counts every call, letting tests prove that registration happened once however many plays or
    // threads there were.
    std::lock_guard<std::mutex> guard(sound_mutex_);
    ++registrations;
    registered_path = url.path;
    return sound_id;
  }
  void play_system_sound(std::uint32_t id) override {
    std::lock_guard<std::mutex> guard(sound_mutex_);
    plays.push_back(id);
  }

 private:
  std::mutex sound_mutex_;  // the sound is played from several threads at once

  // On failure the accessor never runs, so nothing is read or written; on success it gets the
  // granted URL when one is set, otherwise the requested one.
  bool coordinate(const FileUrl& url, const Accessor& accessor) {
    if (coordination_fails) return false;
    accessor(granted_path ? FileUrl{*granted_path} : url);
    return true;
  }
};

// Every status built here is marked as an iCloud item; only the status field differs.
ResourceValues status(std::optional<DownloadingStatus> s) {
  ResourceValues v;
  v.is_ubiquitous_item = true;
  v.downloading_status = s;
  return v;
}

// Each row gets a fresh fake, so no record carries over; rows are ordered so that each shows which
// signal wins over the next one.
TEST(NativeBridge, CloudStatusIsDecidedInOrder) {
  ResourceValues error_and_downloading = status(DownloadingStatus::kCurrent);
  error_and_downloading.downloading_error = "offline";
  error_and_downloading.is_downloading = true;
  ResourceValues downloading = status(DownloadingStatus::kNotDownloaded);
  downloading.is_downloading = true;
  ResourceValues not_downloading = status(DownloadingStatus::kCurrent);
  not_downloading.is_downloading = false;
  // Builds rows where only the two sizes decide: for example a file size of 10 with 0 allocated
  // reads as a placeholder, while 4096 allocated reads as local even when the size is unknown.
  auto sizes = [](std::optional<DownloadingStatus> s, std::optional<std::uint64_t> size,
                  std::optional<std::uint64_t> allocated) {
    ResourceValues v = status(s);
    v.file_size = size;
    v.allocated_size = allocated;
    return v;
  };
  struct Case {
    const char* name;
    bool ubiquitous;
    std::optional<ResourceValues> values;
    std::int32_t expected;
  } cases[] = {
      {"not an iCloud item", false, status(DownloadingStatus::kNotDownloaded), kLocal},
      {"failed query", true, std::nullopt, kUndetermined},
      {"error beats downloading", true, error_and_downloading, kDownloadError},
      {"downloading beats the status", true, downloading, kDownloading},
      {"not downloaded", true, status(DownloadingStatus::kNotDownloaded), kNotDownloaded},
      {"downloaded, not current", true, status(DownloadingStatus::kDownloaded), kNotCurrent},
      {"current", true, not_downloading, kLocal},
      {"placeholder without status", true, sizes(std::nullopt, 10, 0), kNotDownloaded},
      {"placeholder with another status", true, sizes(DownloadingStatus::kOther, 10, std::nullopt), kNotDownloaded},
      {"nothing allocated, empty", true, sizes(std::nullopt, 0, 0), kUndetermined},
      {"no sizes at all", true, sizes(DownloadingStatus::kOther, std::nullopt, std::nullopt), kUndetermined},
      {"allocated", true, sizes(std::nullopt, 10, 4096), kLocal},
      {"allocated, size unknown", true, sizes(std::nullopt, std::nullopt, 4096), kLocal},
  };
  // Only the two platform answers differ per row; everything else is the fake's default.
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.ubiquitous = c.ubiquitous;
    fake.values = c.values;
    EXPECT_EQ(cloud_file_status(fake, "/p/doc.md"), c.expected) << c.name;
    // The key list is checked only for iCloud items; the fixed order of the six keys is part of
    // what is asserted.
    if (c.ubiquitous) {
      const std::vector<ResourceKey> keys{ResourceKey::kIsUbiquitousItem,
                                          ResourceKey::kUbiquitousItemDownloadingStatus,
                                          ResourceKey::kUbiquitousItemIsDownloading,
                                          ResourceKey::kUbiquitousItemDownloadingError,
                                          ResourceKey::kFileAllocatedSize,
                                          ResourceKey::kFileSize};
      EXPECT_EQ(fake.asked_keys, keys) << c.name;
    }
  }
}

// A null path, malformed UTF-8 in three forms, and a path the platform cannot turn into a URL must
// all fail before any coordination starts.
TEST(NativeBridge, UnusablePathsFailEveryFileExport) {
  for (const char* path :
       {static_cast<const char*>(nullptr), "/p/\xC3\x28.md", "/p/\xED\xA0\x80.md", "/p/\xC0\xAF.md", "unmakeable"}) {
    FakePlatform fake;
    fake.ubiquitous = true;
    fake.files["/p/doc.md"] = "x";
    // A non-null pointer into the fake stands for garbage left by the caller; a failed read must
    // still reset it to null and the length to zero.
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&fake);  // garbage the read must clear
    std::size_t length = 99;
    EXPECT_EQ(cloud_file_status(fake, path), kUndetermined);
    EXPECT_FALSE(read_coordinated_file(fake, path, &bytes, &length));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(write_coordinated_file(fake, path, reinterpret_cast<const std::uint8_t*>("y"), 1));
    // Neither option list grew, so no coordinated read or write was attempted for any of these
    // paths.
    EXPECT_TRUE(fake.reading_options.empty() && fake.writing_options.empty());
  }
  // Valid multi-byte UTF-8 is a usable path.
  FakePlatform fake;
  // Multi-byte characters in a well-formed path pass; the fake's default non-iCloud answer gives
  // kLocal.
  EXPECT_EQ(cloud_file_status(fake, "/p/caf\xC3\xA9 \xF0\x9F\x93\x9D.md"), kLocal);
}

TEST(NativeBridge, CoordinatedReadHandsOverAnExactCopy) {
  FakePlatform fake;
  // The coordinator hands over a different URL, so the content can only be found if the bridge
  // reads through the granted one.
  fake.granted_path = "/moved/doc.md";
  // An embedded NUL checks that the copy uses the length, not a terminator.
  fake.files["/moved/doc.md"] = std::string("a\0b", 3);
  std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  ASSERT_TRUE(read_coordinated_file(fake, "/p/doc.md", &bytes, &length));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), std::string("a\0b", 3));
  // Exactly one coordinated read, with option 1.
  EXPECT_EQ(fake.reading_options, std::vector<unsigned>{1});
  // The buffer was handed over to the caller, who frees it with std::free because the fake
  // allocated it with malloc.
  std::free(bytes);
}

// Reading an empty file succeeds but hands over no buffer: a null pointer and length 0,
// overwriting the garbage put there first.
TEST(NativeBridge, CoordinatedReadOfAnEmptyFileHasNoBuffer) {
  FakePlatform fake;
  fake.files["/p/empty.md"] = "";
  std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&fake);
  std::size_t length = 5;
  ASSERT_TRUE(read_coordinated_file(fake, "/p/empty.md", &bytes, &length));
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, 0u);
}

// Each failure, whether before, during or after coordination, must leave both outputs cleared.
TEST(NativeBridge, CoordinatedReadFailures) {
  struct Case {
    const char* name;
    void (*arrange)(FakePlatform&);
  } cases[] = {
      {"missing file", [](FakePlatform& f) { f.files.clear(); }},
      {"read error", [](FakePlatform& f) { f.files["/p/doc.md"] = std::nullopt; }},
      {"coordination error", [](FakePlatform& f) { f.coordination_fails = true; }},
      {"no memory", [](FakePlatform& f) { f.allocation_fails = true; }},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.files["/p/doc.md"] = "content";
    c.arrange(fake);
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&fake);
    std::size_t length = 5;
    EXPECT_FALSE(read_coordinated_file(fake, "/p/doc.md", &bytes, &length)) << c.name;
    EXPECT_EQ(bytes, nullptr) << c.name;
    EXPECT_EQ(length, 0u) << c.name;
  }
  // A null result address: false, and the other one is left alone.
  FakePlatform fake;
  fake.files["/p/doc.md"] = "content";
  std::size_t length = 5;
  std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&fake);
  // With the pointer's address null the call fails and the length is left at 5; with the length's
  // address null the pointer stays at the garbage value.
  EXPECT_FALSE(read_coordinated_file(fake, "/p/doc.md", nullptr, &length));
  EXPECT_EQ(length, 5u);
  EXPECT_FALSE(read_coordinated_file(fake, "/p/doc.md", &bytes, nullptr));
  EXPECT_EQ(bytes, reinterpret_cast<std::uint8_t*>(&fake));
  // Neither bad-argument call reached the coordinator.
  EXPECT_TRUE(fake.reading_options.empty());
}

// Content is written as three bytes without a terminator.
TEST(NativeBridge, CoordinatedWriteReplacesOnlyAnExistingFile) {
  const auto* content = reinterpret_cast<const std::uint8_t*>("new");
  {
    FakePlatform fake;
    fake.granted_path = "/moved/doc.md";
    fake.files["/moved/doc.md"] = "old";
    // Write option 8; the new content lands at the granted path and nothing is created at the
    // requested one.
    EXPECT_TRUE(write_coordinated_file(fake, "/p/doc.md", content, 3));
    EXPECT_EQ(fake.files["/moved/doc.md"], "new");
    EXPECT_EQ(fake.writing_options, std::vector<unsigned>{8});
    EXPECT_EQ(fake.files.count("/p/doc.md"), 0u);
  }
  {
    // With no file at the path the write is refused rather than creating one.
    FakePlatform fake;  // nothing there: refused, nothing created
    EXPECT_FALSE(write_coordinated_file(fake, "/p/doc.md", content, 3));
    EXPECT_TRUE(fake.files.empty());
  }
  {
    // A null pointer with length 0 is accepted and truncates the file to empty.
    FakePlatform fake;  // no content at all empties the file
    fake.files["/p/doc.md"] = "old";
    EXPECT_TRUE(write_coordinated_file(fake, "/p/doc.md", nullptr, 0));
    EXPECT_EQ(fake.files["/p/doc.md"], "");
  }
  struct Case {
    const char* name;
    void (*arrange)(FakePlatform&);
    const std::uint8_t* bytes;
  } failures[] = {
      {"null content with a length", [](FakePlatform&) {}, nullptr},
      {"write error", [](FakePlatform& f) { f.write_fails = true; }, content},
      {"coordination error", [](FakePlatform& f) { f.coordination_fails = true; }, content},
  };
  for (const auto& c : failures) {
    FakePlatform fake;
    fake.files["/p/doc.md"] = "old";
    c.arrange(fake);
    EXPECT_FALSE(write_coordinated_file(fake, "/p/doc.md", c.bytes, 3)) << c.name;
    // Every failure leaves the old content as it was.
    EXPECT_EQ(fake.files["/p/doc.md"], "old") << c.name;
  }
}

// The first play registers the system sound at the shown path; later plays reuse the id 7 without
// registering again.
TEST(NativeBridge, SoundRegistersOnceAndPlaysEveryTime) {
  FakePlatform fake;
  SoundRegistration sound;
  sound.play(fake);
  sound.play(fake);
  EXPECT_EQ(fake.registrations, 1);
  EXPECT_EQ(fake.registered_path, "/System/Library/Sounds/Purr.aiff");
  EXPECT_EQ(fake.plays, (std::vector<std::uint32_t>{7, 7}));
}

// An id of 0 counts as a failed registration; it is not retried, and no later play reaches the
// platform.
TEST(NativeBridge, FailedSoundRegistrationSilencesEveryLaterCall) {
  FakePlatform fake;
  fake.sound_id = 0;
  SoundRegistration sound;
  for (int i = 0; i < 3; ++i) sound.play(fake);
  EXPECT_EQ(fake.registrations, 1);
  EXPECT_TRUE(fake.plays.empty());
}

// Eight threads racing on the first play still cause one registration, and each of them plays the
// shared id.
TEST(NativeBridge, ConcurrentFirstPlaysShareOneRegistration) {
  FakePlatform fake;
  SoundRegistration sound;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { sound.play(fake); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(fake.registrations, 1);
  EXPECT_EQ(fake.plays, std::vector<std::uint32_t>(8, 7));
}

}  // namespace
