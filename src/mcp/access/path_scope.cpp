// Path scope and file classification: the scope check of an agent's path against one call's
// policy, the Scratchpad folder, and the secret-name and supported-document tests.
#include "mcp/access/path_scope.h"

#include <array>

#include "mcp/core/app_files.h"
#include "mcp/core/paths.h"
#include "mcp/core/text.h"
#include "platform/directory.h"

namespace verdanote {
namespace {

// Creates `path` and its missing parents with mode 0777 before the umask. An existing folder
// (also through a link) is success; so is one that a concurrent call created first.
std::error_code create_folders(const std::string& path) {
  using platform::is_folder;
  std::error_code ec = platform::make_folder(path);
  if (!ec) return {};
  if (ec == std::errc::file_exists) {
    return is_folder(path) ? std::error_code() : std::make_error_code(std::errc::file_exists);
  }
  if (ec != std::errc::no_such_file_or_directory) return ec;
  const std::string parent = parent_path(path);
  if (parent == path || parent == "." || parent == "/") return ec;
  if (auto parent_ec = create_folders(parent)) return parent_ec;
  ec = platform::make_folder(path);
  if (!ec) return {};
  if (ec == std::errc::file_exists && is_folder(path)) return {};
  return ec;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

constexpr std::array<std::string_view, 17> kSecretNames = {
    ".ssh",
    ".aws",
    ".env",
    ".gnupg",
    ".azure",
    ".netrc",
    ".npmrc",
    "id_rsa",
    ".pypirc",
    "secrets",
    "id_ed25519",
    "credentials",
    "credentials.yml",
    "credentials.json",
    "credentials.yaml",
    "service-account.json",
    ".dev.vars",
};
constexpr std::array<std::string_view, 3> kSecretPrefixes = {".env.", ".dev.vars.", "secrets."};
constexpr std::array<std::string_view, 5> kSecretSuffixes = {".pem", ".key", ".p12", ".pfx", ".keystore"};

bool is_secret_name(std::string_view lower) {
  for (std::string_view n : kSecretNames) {
    if (lower == n) return true;
  }
  for (std::string_view p : kSecretPrefixes) {
    if (starts_with(lower, p)) return true;
  }
  for (std::string_view s : kSecretSuffixes) {
    if (ends_with(lower, s)) return true;
  }
  return false;
}

// The full lower case of one name. Listed files are judged a page at a time, each by every
// component of its path: a short ASCII name (nearly all of them) is lowered in place, as the
// Unicode mapping lowers ASCII, and only the others go through the full mapping.
class LoweredName {
 public:
  std::string_view of(std::string_view name) {
    if (name.size() <= sizeof small_) {
      std::size_t n = 0;
      for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) break;
        small_[n++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
      if (n == name.size()) return std::string_view(small_, n);
    }
    large_ = full_lowercase(name);
    return large_;
  }

 private:
  char small_[128];
  std::string large_;
};

constexpr std::array<std::string_view, 37> kDocumentExtensions = {
    "c",   "h",   "md",   "rs",   "ts",   "js",   "py",   "rb",   "go",    "kt",    "sh",       "htm", "yml",
    "lcv", "gcv", "txt",  "csv",  "tsx",  "jsx",  "mjs",  "cjs",  "css",   "kts",   "cpp",      "hpp", "zsh",
    "xml", "sql", "html", "yaml", "json", "scss", "java", "toml", "jsonc", "swift", "markdown",
};

}  // namespace

Result<std::string, std::error_code> scratchpad_dir(const std::string& app_data) {
  const std::string folder = scratchpad_folder_path(app_data);
  // Almost always the folder is there already: one canonicalisation tells that and gives the
  // answer. Only a missing path calls for creating it; any other failure is one that creating
  // the folder would meet too.
  auto found = canonicalize_folder(folder);
  if (found) return found;
  if (found.error() != std::errc::no_such_file_or_directory) return found.error();
  if (auto ec = create_folders(folder)) return ec;
  return canonicalize(folder);
}

Result<ValidatedPath> validate_path(const AccessPolicy& policy, const std::string& app_data,
                                    std::string_view requested) {
  if (requested.empty() || requested.front() != '/') {
    return ServiceError(ErrorKind::absolutePathRequired);
  }
  auto canonical = canonicalize(requested);
  if (!canonical) return ServiceError(ErrorKind::pathNotFound);
  const std::string& path = canonical.value();

  bool in_project = false;
  for (const Project& project : policy.projects) {
    if (path_is_inside(path, project.canonical_path)) {
      in_project = true;
      break;
    }
  }
  // The Scratchpad folder is looked up (and created) on every call, whatever the switches say.
  auto scratchpad = scratchpad_dir(app_data);
  if (!scratchpad) return scratchpad_unavailable_error(scratchpad.error());

  ValidatedPath out;
  out.in_scratchpad = policy.scratchpad_read && path_is_inside(path, scratchpad.value());
  if (!in_project && !out.in_scratchpad) {
    return ServiceError(ErrorKind::pathOutsideApprovedScope);
  }
  // The name the agent used counts as much as the name the link leads to.
  out.is_secret = is_secret_path(requested) || is_secret_path(path);
  for (const std::string& writable : policy.writable_paths) {
    if (path_is_inside(path, writable)) {
      out.is_writable = true;
      break;
    }
  }
  if (!out.is_writable) out.is_writable = out.in_scratchpad && policy.scratchpad_write;
  out.canonical_path = std::move(canonical).value();
  return out;
}

bool is_secret_path(std::string_view path) {
  LoweredName lowered;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string_view component = path.substr(start, i - start);
    if (component.empty() || component == "." || component == "..") continue;
    if (is_secret_name(lowered.of(component))) return true;
  }
  return false;
}

bool is_supported_document(std::string_view path) {
  const std::string_view name = file_name(path);
  if (name.empty()) return false;
  const std::string lower_name = full_lowercase(name);
  if (lower_name == ".gitattributes" || lower_name == ".editorconfig" || lower_name == ".gitignore") return true;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string extension = full_lowercase(name.substr(dot + 1));
  for (std::string_view e : kDocumentExtensions) {
    if (extension == e) return true;
  }
  return false;
}

}  // namespace verdanote
