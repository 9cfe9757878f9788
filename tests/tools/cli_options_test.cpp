// Command line of `siamtrack track`, box mapping, partial output files and the summary.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "box_mapping.hpp"
#include "options.hpp"
#include "partial_file.hpp"
#include "progress.hpp"

using namespace siamtrack_cli;

namespace {

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        const size_t j = s.find(' ', i);
        out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return out;
}

bool exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

}  // namespace

TEST(CliOptions, ParsesEveryOption) {
    const Command c = parseCommandLine(split(
        "track --video in.avi --box 10,20.5,30,40 --template-model t.mnn --search-model s.mnn "
        "--out b.csv --overlay=o.avi --start 5 --frames 7"));
    ASSERT_EQ(c.kind, Command::Kind::Track);
    EXPECT_EQ(c.track.video, "in.avi");
    EXPECT_EQ(c.track.boxes, (std::vector<VideoBox>{{10, 20.5, 30, 40}}));
    EXPECT_EQ(c.track.templateModel, "t.mnn");
    EXPECT_EQ(c.track.searchModel, "s.mnn");
    EXPECT_EQ(c.track.csvPath, "b.csv");
    EXPECT_EQ(c.track.overlayPath, "o.avi");
    EXPECT_EQ(c.track.startFrame, 5);
    EXPECT_EQ(c.track.frameCount, 7);
}

TEST(CliOptions, RepeatedBoxesAreObjectsInTheirOrder) {
    const Command c =
        parseCommandLine(split("track --box 1,2,3,4 --video v.avi --box=5,6,7,8 --box 9,1,2,3"));
    EXPECT_EQ(c.track.boxes, (std::vector<VideoBox>{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 1, 2, 3}}));
    // A malformed box among good ones is refused.
    EXPECT_THROW(parseCommandLine(split("track --video v.avi --box 1,2,3,4 --box 1,2,0,4")),
                 UsageError);
}

TEST(CliOptions, DefaultsAndHelp) {
    const Command c = parseCommandLine(split("track --video v.avi --box 1,2,3,4"));
    EXPECT_TRUE(c.track.templateModel.empty());
    EXPECT_EQ(c.track.startFrame, 0);
    EXPECT_EQ(c.track.frameCount, -1);
    EXPECT_EQ(parseCommandLine(split("--help")).kind, Command::Kind::Help);
    EXPECT_EQ(parseCommandLine(split("track --video v.avi --help")).kind, Command::Kind::Help);
}

TEST(CliOptions, RejectsBadCommandLinesNamingTheFault) {
    struct Case {
        const char* args;
        const char* mentions;
    } cases[] = {
        {"", "no command"},
        {"follow --video v.avi", "unknown command 'follow'"},
        {"track --video v.avi --box 1,2,3,4 --speed 3", "unknown option '--speed'"},
        {"track --box 1,2,3,4", "--video is required"},
        {"track --video v.avi", "--box is required"},
        {"track --video v.avi --box", "--box: missing value"},
        {"track --video v.avi --box 1,2,3", "--box"},
        {"track --video v.avi --box 1,2,3,4,5", "--box"},
        {"track --video v.avi --box 1,2,,4", "--box width"},
        {"track --video v.avi --box 1,2,3,", "--box height"},
        {"track --video v.avi --box a,2,3,4", "'a' is not a number"},
        {"track --video v.avi --box 1,2,nan,4", "--box width"},
        {"track --video v.avi --box 1,2,0,4", "positive"},
        {"track --video v.avi --box 1,2,3,-4", "positive"},
        {"track --video v.avi --box 1,2,3,4 --start -1", "--start"},
        {"track --video v.avi --box 1,2,3,4 --frames 0", "--frames"},
        {"track --video v.avi --box 1,2,3,4 --frames 2x", "not a whole number"},
        {"track --video v.avi --box 1,2,3,4 --template-model t.mnn", "go together"},
        {"track --video v.avi --box 1,2,3,4 --out a.avi --overlay a.avi", "same file"},
    };
    for (const Case& c : cases) {
        try {
            parseCommandLine(split(c.args));
            ADD_FAILURE() << "accepted: " << c.args;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
                << c.args << " -> " << e.what();
        }
    }
}

TEST(BoxMapping, ScalesEachAxisAndMapsBack) {
    const BoxMapping m(768, 576);  // 1280/768 horizontally, 720/576 vertically
    const auto t = m.toTracker({384, 288, 48, 96});
    EXPECT_FLOAT_EQ(t[0], 640.f);
    EXPECT_FLOAT_EQ(t[1], 360.f);
    EXPECT_FLOAT_EQ(t[2], 80.f);
    EXPECT_FLOAT_EQ(t[3], 120.f);
    const auto v = m.toVideo(t);
    EXPECT_NEAR(v[0], 384, 1e-4);
    EXPECT_NEAR(v[3], 96, 1e-4);
}

TEST(BoxMapping, InsideFrame) {
    EXPECT_TRUE(boxInsideFrame({0, 0, 768, 576}, 768, 576));
    EXPECT_TRUE(boxInsideFrame({10, 10, 5, 5}, 768, 576));
    EXPECT_FALSE(boxInsideFrame({-1, 0, 5, 5}, 768, 576));
    EXPECT_FALSE(boxInsideFrame({0, 0, 769, 5}, 768, 576));
    EXPECT_FALSE(boxInsideFrame({760, 570, 10, 10}, 768, 576));
    EXPECT_FALSE(boxInsideFrame({800, 10, 5, 5}, 768, 576));
}

TEST(PartialFile, AppearsOnlyWhenCommitted) {
    const std::string target = testing::TempDir() + "siamtrack_partial_test.csv";
    std::remove(target.c_str());
    std::string temp;
    {
        PartialFile f(target);
        temp = f.tempPath();
        EXPECT_NE(temp, target);
        EXPECT_EQ(temp.substr(temp.size() - 4), ".csv");  // format chosen by extension
        std::ofstream(temp) << "half";
    }
    EXPECT_FALSE(exists(temp));
    EXPECT_FALSE(exists(target));
    {
        PartialFile f(target);
        std::ofstream(f.tempPath()) << "whole";
        f.commit();
        EXPECT_FALSE(exists(f.tempPath()));
    }
    std::ifstream in(target);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "whole");
    std::remove(target.c_str());
}

TEST(Summary, MedianAndLine) {
    EXPECT_DOUBLE_EQ(median({}), 0.0);
    EXPECT_DOUBLE_EQ(median({5, 1, 3}), 3.0);
    EXPECT_DOUBLE_EQ(median({4, 1, 3, 2}), 2.5);
    EXPECT_EQ(summaryLine(300, 12.345, 80.04),
              "siamtrack: 300 frames, median 12.35 ms per frame, 80.0 fps");
}
