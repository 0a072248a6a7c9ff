// Single-file downloads from the model hub into its local cache, in the
// hub's cache layout:
//   <cache>/models--<owner>--<name>/refs/<revision>         the commit, no newline
//   <cache>/models--<owner>--<name>/blobs/<etag>            the file's bytes
//   <cache>/models--<owner>--<name>/snapshots/<commit>/<file>  relative symlink to the blob
// A file already in the cache is found there without any network traffic.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error/error.h"

namespace platform::hub {

class HubClient {
 public:
  // endpoint: the server, e.g. "https://huggingface.co" (a trailing "/" is
  // dropped); cacheFolder: the root of the hub cache.
  HubClient(std::string endpoint, std::filesystem::path cacheFolder);

  // The client of this process: the server named by HF_ENDPOINT (default
  // https://huggingface.co) and the folder of processCacheLocation().
  static HubClient forProcess();

  // The snapshot path of one file of a repository ("owner/name") at a
  // revision (a branch, tag or commit), downloaded first when the cache
  // lacks it. A failed download is an error carrying the server's reason.
  platform::Result<std::filesystem::path> file(const std::string& repoId, const std::string& filename,
                                               const std::string& revision = "main");

  // The snapshot path when the cache already holds the file; no network.
  std::optional<std::filesystem::path> cachedFile(const std::string& repoId, const std::string& filename,
                                                  const std::string& revision = "main") const;

  // The cache folder of one repository: "models--owner--name".
  std::filesystem::path repositoryFolder(const std::string& repoId) const;

 private:
  static std::optional<platform::Error> checkNames(const std::string& repoId, const std::string& filename,
                                                   const std::string& revision);
  platform::Result<std::filesystem::path> download(const std::string& repoId, const std::string& filename, const std::string& revision);

  std::string endpoint_;
  std::filesystem::path cacheFolder_;
};

}  // namespace platform::hub
