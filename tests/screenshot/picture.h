// Screenshots as pixels, for comparing the screen with reference pictures
// and for looking at parts of it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace q7shot {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;   // row by row

    Rgb At(int x, int y) const;
    // The region's pixels, row by row (x, y its top left).
    std::vector<uint32_t> Region(int x, int y, int w, int h) const;
};

std::optional<Picture> ReadPicture(const std::string &file);
bool WritePicture(const Picture &picture, const std::string &file);

struct Difference {
    bool sameSize = false;
    size_t differing = 0;         // pixels with a channel further off than the tolerance
    int largest = 0;              // the largest channel difference seen
};
Difference Compare(const Picture &a, const Picture &b, int channelTolerance);

// Screenshots the tests take go into a folder beside the test program; this is
// the file for a name there.
std::string ShotFile(const std::string &name);

// Compares the screenshot with tests/screenshot/ref/NAME.png. On a mismatch the
// screenshot and a picture of the differing pixels are kept beside the test
// program. Q7_UPDATE_SCREENSHOTS=1 makes the screenshot the new reference.
testing::AssertionResult MatchesReference(const std::string &name);
// The same for the screenshot named SHOT, against the reference NAME; this one
// never rewrites the reference.
testing::AssertionResult MatchesReference(const std::string &name, const std::string &shotName);

}  // namespace q7shot
