// The long-term mode with the demonstration pair: a textured object that vanishes and comes
// back at the far side of the frame. The tracker reports it lost, keeps its last confident box
// while it searches, and finds it again at its scale; every pixel format gives the same boxes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <siamtrack.h>

#include "demo_model_files.hpp"

namespace {

// 1280 x 720: a smooth background; a 96 x 96 textured object at (300, 250) for frames 0 to 9,
// absent for frames 10 to 19, at (1000, 500) from frame 20 on.
struct VanishingScene {
    cv::Mat background, object;
    VanishingScene() {
        cv::RNG rng(20270104);
        cv::Mat coarse(45, 80, CV_8UC3);
        rng.fill(coarse, cv::RNG::UNIFORM, 40, 210);
        cv::resize(coarse, background, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
        cv::Mat cells(8, 8, CV_8UC3);
        rng.fill(cells, cv::RNG::UNIFORM, 0, 256);
        cv::resize(cells, object, cv::Size(96, 96), 0, 0, cv::INTER_NEAREST);
    }
    static bool shown(int i) { return i < 10 || i >= 20; }
    static cv::Point corner(int i) { return i < 10 ? cv::Point(300, 250) : cv::Point(1000, 500); }
    cv::Mat frame(int i) const {
        cv::Mat f = background.clone();
        if (shown(i)) object.copyTo(f(cv::Rect(corner(i), object.size())));
        return f;
    }
};

struct Step {
    siamtrack_result r;
    int state;
};

// Runs a fresh tracker over frames 0 to last; convert turns each BGR frame into the image
// handed over (kept alive in hold).
template <typename Convert>
std::vector<Step> follow(siamtrack_model* model, const VanishingScene& scene, bool longTerm,
                         int last, Convert convert) {
    std::vector<Step> steps;
    siamtrack_tracker* t = nullptr;
    EXPECT_EQ(siamtrack_tracker_create(model, &t), SIAMTRACK_OK) << siamtrack_last_error();
    if (!t) return steps;
    EXPECT_EQ(siamtrack_tracker_set_option(t, "long_term", longTerm ? 1 : 0), SIAMTRACK_OK);
    cv::Mat hold;
    const siamtrack_image first = convert(scene.frame(0), hold);
    const float box[4] = {300, 250, 96, 96};
    EXPECT_EQ(siamtrack_tracker_init(t, &first, box), SIAMTRACK_OK) << siamtrack_last_error();
    for (int i = 1; i <= last; ++i) {
        const siamtrack_image image = convert(scene.frame(i), hold);
        Step s{};
        EXPECT_EQ(siamtrack_tracker_update(t, &image, &s.r), SIAMTRACK_OK) << siamtrack_last_error();
        s.state = siamtrack_tracker_state(t);
        steps.push_back(s);
    }
    siamtrack_tracker_release(t);
    return steps;
}

siamtrack_image bgr(const cv::Mat& f, cv::Mat& hold) {
    hold = f;
    return siamtrack_image{hold.data, hold.cols, hold.rows, static_cast<int>(hold.step[0]),
                           SIAMTRACK_BGR8};
}

struct DemoModel {
    siamtrack_model* model = nullptr;
    DemoModel() {
        const siamtrack_test::DemoModelFiles files = siamtrack_test::demoModelFiles();
        if (files.present()) {
            EXPECT_EQ(siamtrack_model_load(files.templateModel.c_str(),
                                           files.searchModel.c_str(), 2, &model),
                      SIAMTRACK_OK)
                << siamtrack_last_error();
        }
    }
    ~DemoModel() { siamtrack_model_release(model); }
};

#define REQUIRE_DEMO_MODEL(m)                                                             \
    DemoModel m;                                                                          \
    if (!m.model) {                                                                       \
        GTEST_SKIP() << "demonstration models not built in "                              \
                     << siamtrack_test::demoModelFiles().dir;                             \
    }

TEST(LongTerm, LosesKeepsTheBoxAndFindsTheTargetElsewhere) {
    REQUIRE_DEMO_MODEL(demo);
    const VanishingScene scene;
    const int last = 35;
    const std::vector<Step> steps = follow(demo.model, scene, true, last, bgr);
    ASSERT_EQ(steps.size(), static_cast<std::size_t>(last));
    const auto at = [&](int i) -> const Step& { return steps[static_cast<std::size_t>(i - 1)]; };

    // Followed while shown.
    for (int i = 1; i < 10; ++i) {
        EXPECT_EQ(at(i).state, SIAMTRACK_STATE_TRACKING) << i;
        EXPECT_NEAR(at(i).r.x + at(i).r.width / 2, 348, 12) << i;
    }
    // Lost within two frames of vanishing; from then on the box is the last confident one,
    // bit for bit, until the target is found.
    int lostAt = 0;
    for (int i = 10; i <= 11 && !lostAt; ++i) {
        if (at(i).state == SIAMTRACK_STATE_LOST) lostAt = i;
    }
    ASSERT_NE(lostAt, 0) << "not lost after vanishing";
    const siamtrack_result kept = at(lostAt).r;
    const siamtrack_result confident = at(lostAt - 1).r;
    EXPECT_EQ(std::memcmp(&kept.x, &confident.x, 4 * sizeof(float)), 0);
    int foundAt = 0;
    for (int i = lostAt; i <= last && !foundAt; ++i) {
        if (at(i).state == SIAMTRACK_STATE_TRACKING) {
            foundAt = i;
            break;
        }
        EXPECT_EQ(std::memcmp(&at(i).r.x, &kept.x, 4 * sizeof(float)), 0) << i;
        EXPECT_LT(at(i).r.score, 0.65f) << i;  // the best the search saw, below found_score
    }
    // No "found" while the target is absent; found within ten frames of its return, at its
    // place and at the kept scale.
    ASSERT_GE(foundAt, 20) << "found while absent";
    EXPECT_LE(foundAt, 29);
    const siamtrack_result found = at(foundAt).r;
    EXPECT_GE(found.score, 0.65f);
    EXPECT_EQ(found.width, kept.width);
    EXPECT_EQ(found.height, kept.height);
    EXPECT_NEAR(found.x + found.width / 2, 1048, 16);
    EXPECT_NEAR(found.y + found.height / 2, 548, 16);
    // And followed from there.
    for (int i = foundAt + 1; i <= last; ++i) {
        EXPECT_NEAR(at(i).r.x + at(i).r.width / 2, 1048, 16) << i;
        EXPECT_NEAR(at(i).r.y + at(i).r.height / 2, 548, 16) << i;
    }

    // The short-term tracker reports the loss too, but follows the background and never
    // reaches the far side.
    const std::vector<Step> plain = follow(demo.model, scene, false, last, bgr);
    ASSERT_EQ(plain.size(), steps.size());
    EXPECT_EQ(plain[static_cast<std::size_t>(lostAt - 1)].state, SIAMTRACK_STATE_LOST);
    EXPECT_GT(std::fabs(plain.back().r.x + plain.back().r.width / 2 - 1048), 100);
}

TEST(LongTerm, EveryPixelFormatGivesTheBoxesOfBgr) {
    // While the target is lost the search reads the whole frame, so a caller's format is
    // converted whole: the boxes must still be those of BGR frames.
    REQUIRE_DEMO_MODEL(demo);
    const VanishingScene scene;
    const int last = 26;
    const std::vector<Step> expected = follow(demo.model, scene, true, last, bgr);
    const struct {
        int format;
        int code;  // cv::cvtColor code from BGR, or -1 for none
    } formats[] = {{SIAMTRACK_RGB8, cv::COLOR_BGR2RGB}, {SIAMTRACK_BGRA8, cv::COLOR_BGR2BGRA}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        const std::vector<Step> got =
            follow(demo.model, scene, true, last, [&](const cv::Mat& frame, cv::Mat& hold) {
                cv::cvtColor(frame, hold, f.code);
                return siamtrack_image{hold.data, hold.cols, hold.rows,
                                       static_cast<int>(hold.step[0]), f.format};
            });
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::memcmp(&got[i].r, &expected[i].r, sizeof(siamtrack_result)), 0) << i;
            EXPECT_EQ(got[i].state, expected[i].state) << i;
        }
    }
}

}  // namespace
