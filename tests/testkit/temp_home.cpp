/*
 * Gives a test a throwaway HOME and helpers that write, read and unzip files. The constructor
 * records the old HOME before replacing it, so the destructor can restore or unset it and then
 * delete the tree. HOME belongs to the whole process, so nested objects must end in reverse order.
 */
#include "testkit/temp_home.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <zip.h>

namespace tavrix::testing {

std::filesystem::path make_temp_dir(const std::string& prefix) {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer that ends in
    // them.
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return templ;
}

TempHome::TempHome() : dir_(make_temp_dir("tavrix-home")) {
    if (const char* h = std::getenv("HOME")) {
        old_home_ = h;
        had_home_ = true;
    }
    ::setenv("HOME", dir_.c_str(), 1);
}

TempHome::~TempHome() {
    if (had_home_)
        ::setenv("HOME", old_home_.c_str(), 1);
    else
        ::unsetenv("HOME");
    std::error_code ec;
    // A test may have taken rights away from the folder; without them remove_all could not empty
    // it. Errors go to ec, so the destructor does not throw for them.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string zip_entry(const std::filesystem::path& file, const char* name) {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
    if (!z) return {};
    std::string out;
    zip_stat_t st;
    if (zip_stat(z, name, 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(z, name, 0)) {
            out.resize(st.size);
            // zip_fread returns -1 on failure, which becomes an empty string here.
            out.resize(std::max<zip_int64_t>(0, zip_fread(f, out.data(), st.size)));
            zip_fclose(f);
        }
    }
    zip_close(z);
    return out;
}

}  // namespace tavrix::testing
