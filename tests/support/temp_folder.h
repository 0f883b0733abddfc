// A folder of one test's own under the system's temporary folder: a fresh
// name each time, so suites running at once never share a path.
#pragma once
#include <filesystem>
#include <string>

namespace q7test {

class TempFolder {
public:
    // Creates <temp>/<stem>_<unique>; fails the test (and throws) when it cannot.
    explicit TempFolder(const std::string &stem);
    // Removes the folder and everything in it.
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path &child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

}  // namespace q7test
