#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Writes bytes exactly as given (creating parent folders).
void write_file(const std::filesystem::path& path, const std::string& content);
// Whole content of a file; throws when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace testing_support
