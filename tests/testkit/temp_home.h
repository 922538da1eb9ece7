// A temporary home folder for one test: HOME points at it while the object lives.
#pragma once

#include <filesystem>
#include <string>

namespace tavrix::testing {

class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }

  private:
    std::filesystem::path dir_;
    std::string old_home_;
    bool had_home_ = false;
};

// A fresh empty directory under the system's temporary folder, removed by the caller.
std::filesystem::path make_temp_dir(const std::string& prefix);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// One entry of a ZIP file (an .xlsx part, say); empty when the file or the entry is missing.
std::string zip_entry(const std::filesystem::path& file, const char* name);

}  // namespace tavrix::testing
