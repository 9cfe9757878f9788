// Where the command-line tracker looks for the demonstration pair: decided by where the
// program sits, never by which folders exist.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo_models.hpp"

namespace fs = std::filesystem;
using siamtrack_cli::demoModelFolders;

namespace {

class DemoModelFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("siamtrack_demo_models_" + std::to_string(::testing::UnitTest::GetInstance()
                                                               ->random_seed()) +
                 "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        for (const char* d : {"build/bin", "build/models/demo", "prefix/bin",
                              "prefix/share/siamtrack/models"})
            fs::create_directories(root_ / d);
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string path(const char* relative) const { return (root_ / relative).string(); }

    fs::path root_;
};

}  // namespace

TEST_F(DemoModelFolders, EachProgramUsesTheModelsOfItsOwnTree) {
    fs::create_directory_symlink(root_ / "build/bin", root_ / "linked-bin");
    const std::string build = path("build/models/demo");
    const std::string configured = "/configured/prefix/share/siamtrack/models";
    struct Case {
        std::string program;
        std::string expected;
    } cases[] = {
        // the build tree's program, also when reached through a link or a "/." spelling
        {path("build/bin"), build},
        {path("linked-bin"), build},
        {path("build/bin/."), build},
        // an installed (or copied) program uses its own prefix, even though the build tree
        // and its models exist
        {path("prefix/bin"), path("prefix/bin") + "/../share/siamtrack/models"},
        // a folder that does not exist is not the build tree either
        {path("gone/bin"), path("gone/bin") + "/../share/siamtrack/models"},
        // the program's folder unknown: the configured prefix
        {"", configured},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(demoModelFolders(c.program, path("build/bin"), build, configured),
                  std::vector<std::string>{c.expected})
            << "program in '" << c.program << "'";
    }
}

TEST_F(DemoModelFolders, AnInstalledProgramKeepsToItsPrefixWhenTheBuildTreeIsGone) {
    const std::string build = path("build/models/demo");
    fs::remove_all(root_ / "build");
    EXPECT_EQ(demoModelFolders(path("prefix/bin"), path("build/bin"), build, "/configured"),
              std::vector<std::string>{path("prefix/bin") + "/../share/siamtrack/models"});
}

// The trained pair's folders follow the same rule, with its own folder under the prefix's models
// and, in the build tree, the repository's models/<name>.
TEST_F(DemoModelFolders, TheTrainedPairSitsInItsOwnFolderOfTheSameTree) {
    const std::string source = path("source/models/siamrpn-resnet18-l2");
    const std::string sub = "/siamrpn-resnet18-l2";
    const std::string configured = "/configured/prefix/share/siamtrack/models" + sub;
    struct Case {
        std::string program;
        std::string expected;
    } cases[] = {
        {path("build/bin"), source},
        {path("prefix/bin"), path("prefix/bin") + "/../share/siamtrack/models" + sub},
        {"", configured},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(demoModelFolders(c.program, path("build/bin"), source, configured, sub),
                  std::vector<std::string>{c.expected})
            << "program in '" << c.program << "'";
    }
}
