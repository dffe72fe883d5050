// A directory of its own under the system's temporary directory, removed
// with everything in it when the test ends. Tests run as parallel
// processes, so each needs a name nobody else has.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace ravlin::testing {

class TempDir {
 public:
  // How tree() shows a directory.
  static constexpr std::string_view kDirectory = "<dir>";

  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravlin-test-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  void write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(*this / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Every name directly in the directory.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.insert(e.path().filename().string());
    return out;
  }

  // Every file and directory below, relative, with its contents (kDirectory
  // for a directory).
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
      std::string rel = std::filesystem::relative(e.path(), path_).string();
      if (e.is_directory()) {
        out[rel] = std::string(kDirectory);
      } else {
        std::ifstream in(e.path(), std::ios::binary);
        out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return out;
  }

 private:
  std::string path_;
};

}  // namespace ravlin::testing
