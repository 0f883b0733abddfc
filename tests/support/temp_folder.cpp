// Test folders with names no other process holds.
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <system_error>

namespace q7test {

TempFolder::TempFolder(const std::string &stem) {
    std::random_device seed;
    std::mt19937_64 random((uint64_t(seed()) << 32) ^ seed());
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    for (int attempt = 0; attempt < 100 && !error; ++attempt) {
        std::filesystem::path candidate = base / (stem + "_" + std::to_string(random()));
        // create_directory reports false for a folder that already exists, so a
        // name another process took first is never shared.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    ADD_FAILURE() << "cannot make a temporary folder for " << stem << ": " << error.message();
    throw std::runtime_error("no temporary folder");
}

TempFolder::~TempFolder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

}  // namespace q7test
