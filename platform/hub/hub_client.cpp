/*
 * Fetches single files over HTTP and stores them in the hub's cache layout. file() checks the
 * names, asks the cache, and only then calls download(), which sends a HEAD request for the commit
 * and ETag, a GET for the bytes if the blob is missing, and then writes the symlink and the
 * reference. That order matters: each step points only at something already in place, so an
 * interrupted download leaves no link to a half-written blob. Failures travel as Error values,
 * with the server's own words where it sent some.
 */
#include "platform/hub/hub_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <unistd.h>

#include "platform/hub/cache_location.h"

namespace platform::hub {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultEndpoint = "https://huggingface.co";
constexpr int kMaxRelativeRedirects = 5;

// curl_global_init must come before the first easy handle, and concurrent first requests must not
// both run it.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Percent-encodes everything but unreserved characters (and "/" when kept).
std::string quote(const std::string& text, bool keepSlash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte above 127 gives a valid table index: 0xC3 splits into 12 and 3 and
  // becomes "%C3".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Tells a full commit hash from a branch or tag; an abbreviated hash does not count.
bool isCommitHash(const std::string& revision) {
  if (revision.size() != 40) return false;
  for (char c : revision)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// One HTTP exchange: status, the headers of the last response, the status
// line's reason phrase, and the body when it went to memory.
struct Response {
  long status = 0;
  std::string reason;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// libcurl passes one header line per call and aborts the transfer if the returned count differs
// from what it gave. For "HTTP/1.1 404 Not Found" the text after the second space, "Not Found",
// becomes the reason; the blank line that ends the headers has no colon and is ignored.
size_t collectHeader(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<Response*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response starts (after a redirect): forget the previous headers.
    response->headers.clear();
    const auto firstSpace = line.find(' ');
    const auto secondSpace = line.find(' ', firstSpace + 1);
    response->reason = secondSpace == std::string::npos ? "" : trim(line.substr(secondSpace + 1));
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    response->headers[lowercase(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return size * count;
}

// Keeps the first 4096 bytes, enough for an error message, but reports the whole chunk as taken so
// that libcurl does not abort.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() < 4096) body->append(data, std::min<size_t>(size * count, 4096 - body->size()));
  return size * count;
}

// fwrite counts items, so the product is in bytes. A short write, as on a full disk, returns less
// than was offered and makes the transfer fail.
size_t writeToFile(char* data, size_t size, size_t count, void* user) {
  return std::fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

// Performs one request. HEAD requests follow no redirect; GET requests
// follow them and stream the body into `target` when it is not null.
platform::Result<Response> perform(const std::string& url, bool head, FILE* target) {
  initialiseCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return platform::Error::withDescription("Could not start an HTTP client.");
  Response response;
  // Asks for the bytes unencoded, because the body goes to disk exactly as it arrives.
  curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "kestrune-hub-client/1");
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // Gives up when less than 1 byte per second arrives for 60 seconds. There is no limit on the
  // total time, so a large file may take as long as it needs while data flows.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  if (head) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  }
  // libcurl writes into this buffer during the transfer, so it has to stay alive until the handle
  // is cleaned up.
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  if (target != nullptr) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, target);
  } else {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  }
  const CURLcode code = curl_easy_perform(curl);
  // Stays 0 when no response arrived, which download() treats as a failure.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_cleanup(curl);
  // libcurl does not copy the header list, so it is freed only after the handle that uses it.
  curl_slist_free_all(headers);
  // Covers transport errors only: a 404 is a completed exchange here, and callers must look at the
  // status themselves.
  if (code != CURLE_OK) return platform::Error::withDescription(errorText[0] ? errorText : curl_easy_strerror(code));
  return response;
}

// The server's own words for a failed response.
std::string serverReason(const Response& response) {
  std::string text = "HTTP " + std::to_string(response.status);
  if (!response.reason.empty()) text += " " + response.reason;
  if (auto message = response.headers.find("x-error-message"); message != response.headers.end()) {
    text += ": " + message->second;
  } else if (const std::string body = trim(response.body); !body.empty()) {
    text += ": " + body;
  }
  return text;
}

// Resolves a Location header against the URL it came from.
std::string resolveLocation(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const auto schemeEnd = base.find("://");
  const auto hostEnd = base.find('/', schemeEnd + 3);
  const std::string origin = base.substr(0, hostEnd);
  if (!location.empty() && location[0] == '/') return origin + location;
  return base.substr(0, base.rfind('/') + 1) + location;
}

// The name must be given in lower case, as collectHeader stores it. A missing header and an empty
// one look the same to the caller.
std::string header(const Response& response, const std::string& name) {
  auto found = response.headers.find(name);
  return found == response.headers.end() ? "" : found->second;
}

// Drops the weak marker and the quotes, so W/"abc" becomes abc, which can then serve as a file
// name.
std::string normaliseEtag(std::string etag) {
  if (etag.rfind("W/", 0) == 0) etag = etag.substr(2);
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return etag;
}

// Writes text to a file through a temporary file and a rename.
bool writeAtomically(const fs::path& file, const std::string& text) {
  // Placed beside the final file, so the rename stays within one file system and readers see the
  // old text or the new, not a part. The process id keeps two processes from writing the same
  // temporary file.
  const fs::path temporary = file.string() + ".tmp" + std::to_string(getpid());
  {
    // The inner scope closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  std::error_code error;
  fs::rename(temporary, file, error);
  return !error;
}

}  // namespace

HubClient::HubClient(std::string endpoint, fs::path cacheFolder) : endpoint_(std::move(endpoint)), cacheFolder_(std::move(cacheFolder)) {
  while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
}

HubClient HubClient::forProcess() {
  auto endpoint = readProcessEnvironment("HF_ENDPOINT");
  return HubClient(endpoint && !endpoint->empty() ? *endpoint : kDefaultEndpoint, processCacheLocation().folder());
}

// Maps "owner/repo" to "models--owner--repo". It does not check the id; the callers here run
// checkNames first.
fs::path HubClient::repositoryFolder(const std::string& repoId) const {
  std::string name = "models--";
  for (char c : repoId) name += c == '/' ? std::string("--") : std::string(1, c);
  return cacheFolder_ / name;
}

namespace {

// True when every "/"-separated part of `name` is non-empty, is not "." or
// "..", and holds no backslash or NUL: such a name stays inside the folder
// it is joined to.
bool staysInside(const std::string& name) {
  if (name.empty() || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
  std::size_t begin = 0;
  while (true) {
    // A leading, trailing or doubled "/" yields an empty part and is refused: "a/" gives "a" and
    // then "".
    const std::size_t end = name.find('/', begin);
    const std::string part = name.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    begin = end + 1;
  }
}

// A repository id is "name" or "owner/name" of letters, digits, ".", "_"
// and "-"; names of the request never reach the cache or the URL otherwise.
bool isRepositoryId(const std::string& repoId) {
  if (!staysInside(repoId) || std::count(repoId.begin(), repoId.end(), '/') > 1) return false;
  // repositoryFolder turns "/" into "--", so "a--b" and "a/b" would otherwise share one cache
  // folder.
  if (repoId.find("--") != std::string::npos) return false;
  return std::all_of(repoId.begin(), repoId.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '/';
  });
}

}  // namespace

// Returns the refusal, or nothing when the three names are acceptable. A file name or revision may
// contain "/", a repository id at most one.
std::optional<platform::Error> HubClient::checkNames(const std::string& repoId, const std::string& filename,
                                                     const std::string& revision) {
  if (!isRepositoryId(repoId)) {
    return platform::Error::withDescription("\"" + repoId + "\" is not a model repository id (owner/name).");
  }
  if (!staysInside(filename)) {
    return platform::Error::withDescription("\"" + filename + "\" is not a file name inside repository " + repoId + ".");
  }
  if (!staysInside(revision)) {
    return platform::Error::withDescription("\"" + revision + "\" is not a revision of repository " + repoId + ".");
  }
  return std::nullopt;
}

std::optional<fs::path> HubClient::cachedFile(const std::string& repoId, const std::string& filename, const std::string& revision) const {
  if (checkNames(repoId, filename, revision)) return std::nullopt;
  const fs::path repository = repositoryFolder(repoId);
  // A full hash names its snapshot directly; a branch or tag goes through the commit stored in its
  // refs file. That commit is taken as it stands, without asking whether the branch has moved
  // since.
  std::string commit = revision;
  if (!isCommitHash(revision)) {
    std::ifstream ref(repository / "refs" / revision);
    if (!ref || !std::getline(ref, commit)) return std::nullopt;
    commit = trim(commit);
  }
  const fs::path snapshot = repository / "snapshots" / commit / filename;
  std::error_code error;
  // This check follows the symlink, so a link whose blob is gone counts as not cached and file()
  // downloads again.
  if (!fs::is_regular_file(snapshot, error)) return std::nullopt;
  return snapshot;
}

platform::Result<fs::path> HubClient::file(const std::string& repoId, const std::string& filename, const std::string& revision) {
  // Checked here as well as in cachedFile, which reports a refused name merely as absent and would
  // let it go on to download().
  if (auto refused = checkNames(repoId, filename, revision)) return *refused;
  if (auto cached = cachedFile(repoId, filename, revision)) return *cached;
  return download(repoId, filename, revision);
}

platform::Result<fs::path> HubClient::download(const std::string& repoId, const std::string& filename, const std::string& revision) {
  const std::string what = "Downloading " + filename + " of " + repoId + " from " + endpoint_ + " failed: ";
  // Gives every failure below the same opening, naming the file, the repository and the server.
  auto failure = [&](const std::string& reason) { return platform::Error::withDescription(what + reason); };

  // Metadata first: the commit and the blob name, without following the
  // redirect to the storage server (only relative ones, from renamed repositories).
  std::string url = endpoint_ + "/" + repoId + "/resolve/" + quote(revision, false) + "/" + quote(filename, true);
  Response metadata;
  // Up to 5 relative redirects are followed. A sixth ends the loop, and the commit check below
  // then fails because that response names none.
  for (int redirects = 0;; ++redirects) {
    auto response = perform(url, true, nullptr);
    if (!response) return failure(response.error().description);
    metadata = std::move(response.value());
    const std::string location = header(metadata, "location");
    const bool redirect = metadata.status >= 300 && metadata.status < 400;
    // A redirect that already carries X-Repo-Commit is the answer sought: its headers describe the
    // file, and its location is only where the bytes are.
    if (redirect && header(metadata, "x-repo-commit").empty() && !location.empty() && location.find("://") == std::string::npos &&
        redirects < kMaxRelativeRedirects) {
      url = resolveLocation(url, location);
      continue;
    }
    if (metadata.status >= 400 || metadata.status == 0) return failure(serverReason(metadata));
    // The GET below then goes straight to the storage address.
    if (redirect && !location.empty()) url = resolveLocation(url, location);
    break;
  }
  const std::string commit = header(metadata, "x-repo-commit");
  std::string etag = header(metadata, "x-linked-etag");
  // For a file kept in separate storage the linked ETag identifies the content itself; other files
  // have only the plain one.
  if (etag.empty()) etag = header(metadata, "etag");
  etag = normaliseEtag(etag);
  // The commit and the ETag become path components below, so the commit must be a full hash and
  // the ETag a single plain name.
  if (commit.empty() || !isCommitHash(commit)) return failure("the server named no commit (X-Repo-Commit).");
  if (etag.empty() || etag.find('/') != std::string::npos || etag == "." || etag == "..") return failure("the server sent no usable ETag.");

  const fs::path repository = repositoryFolder(repoId);
  const fs::path blob = repository / "blobs" / etag;
  std::error_code error;
  fs::create_directories(blob.parent_path(), error);
  if (error) return failure("cannot create " + blob.parent_path().string() + ": " + error.message());
  // Blobs are named by ETag, so a file unchanged between two commits is fetched once and linked
  // from both snapshots.
  if (!fs::is_regular_file(blob, error)) {
    // The blob's name must appear only when its bytes are complete, since its existence is what
    // lets a later call skip the GET.
    const fs::path partial = blob.string() + ".incomplete";
    FILE* out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr) return failure("cannot write " + partial.string() + ".");
    auto response = perform(url, false, out);
    // Closing flushes the last buffered bytes, so a full disk may show up only here.
    const bool written = std::fclose(out) == 0;
    if (!response || response.value().status != 200 || !written) {
      fs::remove(partial, error);
      if (!response) return failure(response.error().description);
      if (!written) return failure("cannot write " + partial.string() + ".");
      return failure(serverReason(response.value()));
    }
    fs::rename(partial, blob, error);
    if (error) return failure("cannot move the download into " + blob.string() + ": " + error.message());
  }

  const fs::path snapshot = repository / "snapshots" / commit / filename;
  fs::create_directories(snapshot.parent_path(), error);
  // Two steps up leave the commit folder and "snapshots", and each folder in the file name adds
  // one: "nested/weights.bin" gives "../../../blobs/<etag>". A relative target keeps working when
  // the whole cache is moved.
  fs::path target = "..";
  target /= "..";
  for (auto depth = fs::path(filename).parent_path(); !depth.empty(); depth = depth.parent_path()) target /= "..";
  target = target / "blobs" / etag;
  // create_symlink fails on an existing name, so a stale or broken link has to go first.
  fs::remove(snapshot, error);
  fs::create_symlink(target, snapshot, error);
  if (error) return failure("cannot link " + snapshot.string() + ": " + error.message());

  // Written last, so the branch points to this commit only once the file is in place. A revision
  // that is the commit itself needs no reference.
  if (revision != commit) {
    // A revision such as "feature/x" needs its parent folder under refs.
    fs::create_directories(repository / "refs" / fs::path(revision).parent_path(), error);
    if (!writeAtomically(repository / "refs" / revision, commit)) return failure("cannot write the reference " + revision + ".");
  }
  return snapshot;
}

}  // namespace platform::hub
