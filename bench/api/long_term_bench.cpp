// The long-term mode on synthetic long-term scenes: a textured object pasted into real
// background video (OpenCV's vtest.avi, scaled to 1280 x 720) along a known path, with spells
// where it is occluded, leaves the frame and comes back elsewhere, or jumps (a cut). Scored as
// the long-term tracking protocol scores a tracker: precision (mean overlap where the tracker
// reports the target), recall (mean overlap over the frames where it is visible), F-score,
// frames to re-detection after each reappearance and "found" reports on absent frames. The
// tracker reports the target when its state is tracking, in both modes.
//
// Usage: siamtrack_long_term_bench TEMPLATE.mnn SEARCH.mnn [options]
//   --video FILE       background video (default: OpenCV's vtest.avi; a texture without it)
//   --threads N        threads per network run (default 4)
//   --lost X --found Y thresholds of the long-term run (default: the library's)
//   --windows N        search windows per lost frame (default: the library's)
//   --sweep            also score a grid of thresholds
//   --cost             only time tracked and lost frames (cost of the widened search; the
//                      lost frames are those of a run whose thresholds are both 1)
// Environment: LONG_TERM_BENCH_SCENES=1 also scores each scene; LONG_TERM_BENCH_DUMP=NAME (a
// scene's name and its object's width, e.g. "cut96") prints its frames one by one.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "api/handle_calls.hpp"
#include "api/handle_objects.hpp"
#include "siamtrack.h"
#include "tracker/context_side.hpp"
#include "tracker/search_windows.hpp"

namespace {

using Box = std::array<double, 4>;

double iou(const Box& a, const Box& b) {
    const double x0 = std::max(a[0], b[0]), y0 = std::max(a[1], b[1]);
    const double x1 = std::min(a[0] + a[2], b[0] + b[2]);
    const double y1 = std::min(a[1] + a[3], b[1] + b[3]);
    const double inter = std::max(0.0, x1 - x0) * std::max(0.0, y1 - y0);
    const double uni = a[2] * a[3] + b[2] * b[3] - inter;
    return uni > 0 ? inter / uni : 0.0;
}

struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * double(next() >> 11) / 9007199254740992.0;
    }
};

cv::Mat texture(Random& rng, int cols, int rows, int cell) {
    cv::Mat coarse(std::max(1, rows / cell), std::max(1, cols / cell), CV_8UC3);
    for (int y = 0; y < coarse.rows; ++y)
        for (int x = 0; x < coarse.cols; ++x)
            for (int c = 0; c < 3; ++c)
                coarse.at<cv::Vec3b>(y, x)[c] = static_cast<uchar>(rng.uniform(0, 255));
    cv::Mat t;
    cv::resize(coarse, t, cv::Size(cols, rows), 0, 0, cv::INTER_NEAREST);
    return t;
}

// One frame of a scene's script: where the object's centre is, and whether it is drawn.
struct Step {
    double cx, cy;
    bool shown;
};

struct Scene {
    std::string name;
    cv::Mat object;
    std::vector<Step> steps;
};

// The object's box in a frame: drawn and at least 30 % inside the frame, clipped to it.
bool groundTruth(const Scene& s, int i, Box& box) {
    const Step& st = s.steps[static_cast<std::size_t>(i)];
    if (!st.shown) return false;
    const double w = s.object.cols, h = s.object.rows;
    const Box full{std::round(st.cx - w / 2), std::round(st.cy - h / 2), w, h};
    const double x0 = std::max(full[0], 0.0), y0 = std::max(full[1], 0.0);
    const double x1 = std::min(full[0] + w, 1280.0), y1 = std::min(full[1] + h, 720.0);
    if (x1 <= x0 || y1 <= y0 || (x1 - x0) * (y1 - y0) < 0.3 * w * h) return false;
    box = {x0, y0, x1 - x0, y1 - y0};
    return true;
}

// A smooth walk from (x, y) with velocity (vx, vy) for n frames, appended to steps.
void walk(std::vector<Step>& steps, double& x, double& y, double vx, double vy, int n,
          bool shown) {
    for (int k = 0; k < n; ++k) {
        x += vx;
        y += vy;
        steps.push_back({x, y, shown});
    }
}

std::vector<Scene> makeScenes() {
    std::vector<Scene> scenes;
    const cv::Size sizes[] = {{96, 96}, {80, 120}, {120, 80}};
    for (int k = 0; k < 3; ++k) {
        Random rng{static_cast<std::uint64_t>(1000 + k)};
        const cv::Size sz = sizes[k];
        const auto object = [&] { return texture(rng, sz.width, sz.height, 12); };
        {   // Occluded in place for 30 frames, then moving on.
            Scene s{"occlusion", object(), {}};
            double x = 300 + 200 * k, y = 250;
            walk(s.steps, x, y, 3, 1, 80, true);
            walk(s.steps, x, y, 3, 1, 30, false);
            walk(s.steps, x, y, 3, 1, 90, true);
            scenes.push_back(s);
        }
        {   // Leaves at the right, comes back from the left 40 frames later.
            Scene s{"out-and-back", object(), {}};
            double x = 900, y = 200 + 150 * k;
            walk(s.steps, x, y, 8, 0, 60, true);
            x = 80;
            y = 500 - 100 * k;
            walk(s.steps, x, y, 0, 0, 40, false);
            walk(s.steps, x, y, 3, -1, 100, true);
            scenes.push_back(s);
        }
        {   // A cut: the object jumps across the frame.
            Scene s{"cut", object(), {}};
            double x = 250, y = 200 + 100 * k;
            walk(s.steps, x, y, 2, 1, 90, true);
            x = 1000;
            y = 550 - 100 * k;
            walk(s.steps, x, y, -2, -1, 110, true);
            scenes.push_back(s);
        }
        {   // A long absence, back somewhere else.
            Scene s{"long-absence", object(), {}};
            double x = 640, y = 360;
            walk(s.steps, x, y, -2, 2, 60, true);
            walk(s.steps, x, y, 0, 0, 100, false);
            x = 250 + 400 * k;
            y = 150 + 50 * k;
            walk(s.steps, x, y, 2, 2, 80, true);
            scenes.push_back(s);
        }
    }
    return scenes;
}

struct Background {
    std::vector<cv::Mat> frames;
    const cv::Mat& at(int i) const { return frames[static_cast<std::size_t>(i) % frames.size()]; }
};

Background loadBackground(const std::string& path, int count) {
    Background bg;
    cv::VideoCapture video(path);
    cv::Mat f;
    while (video.isOpened() && static_cast<int>(bg.frames.size()) < count && video.read(f)) {
        cv::Mat big;
        cv::resize(f, big, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
        bg.frames.push_back(big);
    }
    if (bg.frames.empty()) {
        std::fprintf(stderr, "long_term_bench: no video at %s, a texture instead\n", path.c_str());
        Random rng{7};
        cv::Mat t = texture(rng, 1280, 720, 16);
        cv::GaussianBlur(t, t, cv::Size(0, 0), 6);
        bg.frames.push_back(t);
    }
    return bg;
}

cv::Mat render(const Scene& s, int i, const Background& bg) {
    cv::Mat f = bg.at(i).clone();
    const Step& st = s.steps[static_cast<std::size_t>(i)];
    if (!st.shown) return f;
    const cv::Rect r(static_cast<int>(std::round(st.cx - s.object.cols / 2.0)),
                     static_cast<int>(std::round(st.cy - s.object.rows / 2.0)), s.object.cols,
                     s.object.rows);
    const cv::Rect in = r & cv::Rect(0, 0, f.cols, f.rows);
    if (in.area() > 0) s.object(in - r.tl()).copyTo(f(in));
    return f;
}

struct Settings {
    bool longTerm = false;
    double lost = -1, found = -1;  // below 0: the library's default
    int windows = 0;               // 0: the library's default
};

struct Frame {
    Box box;
    float score;
    bool reported;
    double ms;
};

void check(int code, const char* what) {
    if (code != SIAMTRACK_OK) {
        std::fprintf(stderr, "long_term_bench: %s: %s\n", what, siamtrack::api::threadLastError());
        std::exit(1);
    }
}

std::vector<Frame> run(siamtrack_tracker* t, const Scene& s, const Background& bg,
                       const Settings& set) {
    check(siamtrack::api::trackerSetOptionChecked(t, "long_term", set.longTerm ? 1 : 0), "long_term");
    // Thresholds in the order that keeps them ordered.
    double lost = set.lost >= 0 ? set.lost : siamtrack::api::trackerGetOption(t, "lost_score");
    double found = set.found >= 0 ? set.found : siamtrack::api::trackerGetOption(t, "found_score");
    check(siamtrack::api::trackerSetOptionChecked(t, "lost_score", 0), "lost_score");
    check(siamtrack::api::trackerSetOptionChecked(t, "found_score", found), "found_score");
    check(siamtrack::api::trackerSetOptionChecked(t, "lost_score", lost), "lost_score");
    if (set.windows > 0) {
        check(siamtrack::api::trackerSetOptionChecked(t, "search_windows", set.windows), "windows");
    }
    std::vector<Frame> out;
    Box start;
    groundTruth(s, 0, start);
    cv::Mat f = render(s, 0, bg);
    siamtrack_image img{f.data, f.cols, f.rows, static_cast<int>(f.step[0]), SIAMTRACK_BGR8};
    const float b[4] = {float(start[0]), float(start[1]), float(start[2]), float(start[3])};
    check(siamtrack::api::trackerInitChecked(t, &img, b), "init");
    out.push_back({start, 1.0f, true, 0.0});
    for (int i = 1; i < static_cast<int>(s.steps.size()); ++i) {
        f = render(s, i, bg);
        img = siamtrack_image{f.data, f.cols, f.rows, static_cast<int>(f.step[0]), SIAMTRACK_BGR8};
        siamtrack_result r{};
        const auto t0 = std::chrono::steady_clock::now();
        check(siamtrack::api::trackerUpdateChecked(t, &img, &r), "update");
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - t0).count();
        const bool reported = siamtrack::api::trackerState(t) == SIAMTRACK_STATE_TRACKING;
        out.push_back({{r.x, r.y, r.width, r.height}, r.score, reported, ms});
    }
    return out;
}

struct Score {
    double overlapReported = 0, reported = 0;  // precision's sum and count
    double overlapVisible = 0, visible = 0;    // recall's sum and count
    int reappearances = 0, redetected = 0;     // within 10 frames
    double redetectFrames = 0;
    int absent = 0, falseFound = 0;
    std::vector<float> presentScores, absentScores;

    double precision() const { return reported > 0 ? overlapReported / reported : 0; }
    double recall() const { return visible > 0 ? overlapVisible / visible : 0; }
    double f() const {
        const double p = precision(), r = recall();
        return p + r > 0 ? 2 * p * r / (p + r) : 0;
    }
};

void score(const Scene& s, const std::vector<Frame>& frames, Score& sc) {
    bool wasVisible = true;
    for (int i = 1; i < static_cast<int>(frames.size()); ++i) {
        const Frame& fr = frames[static_cast<std::size_t>(i)];
        Box gt;
        const bool visible = groundTruth(s, i, gt);
        const double o = visible ? iou(fr.box, gt) : 0.0;
        if (fr.reported) {
            sc.overlapReported += o;
            sc.reported += 1;
        }
        if (visible) {
            sc.overlapVisible += fr.reported ? o : 0.0;
            sc.visible += 1;
            if (o >= 0.5) sc.presentScores.push_back(fr.score);
        } else {
            ++sc.absent;
            if (fr.reported) ++sc.falseFound;
            sc.absentScores.push_back(fr.score);
        }
        // A reappearance: visible after an absence, or a jump of the object (a cut).
        const Step& st = s.steps[static_cast<std::size_t>(i)];
        const Step& prev = s.steps[static_cast<std::size_t>(i - 1)];
        const bool jump = std::hypot(st.cx - prev.cx, st.cy - prev.cy) > 100;
        if (visible && (!wasVisible || jump)) {
            ++sc.reappearances;
            int k = 0;
            for (; k < 10 && i + k < static_cast<int>(frames.size()); ++k) {
                Box g;
                const Frame& later = frames[static_cast<std::size_t>(i + k)];
                if (groundTruth(s, i + k, g) && later.reported && iou(later.box, g) >= 0.3) break;
            }
            if (k < 10 && i + k < static_cast<int>(frames.size())) {
                ++sc.redetected;
                sc.redetectFrames += k;
            }
        }
        wasVisible = visible;
    }
}

double percentile(std::vector<float> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* label, const Score& sc) {
    std::printf("%-28s P %.3f  R %.3f  F %.3f  re-detected in 10 frames %d/%d (%.0f %%, mean "
                "%.1f frames)  no found report on %d/%d absent frames (%.1f %%)\n",
                label, sc.precision(), sc.recall(), sc.f(), sc.redetected, sc.reappearances,
                100.0 * sc.redetected / std::max(1, sc.reappearances),
                sc.redetected ? sc.redetectFrames / sc.redetected : 0.0, sc.absent - sc.falseFound,
                sc.absent, 100.0 * (sc.absent - sc.falseFound) / std::max(1, sc.absent));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TEMPLATE.mnn SEARCH.mnn [--video F] [--threads N] "
                             "[--lost X] [--found Y] [--windows N] [--sweep] [--cost]\n",
                     argv[0]);
        return 2;
    }
    std::string video = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";
    int threads = 4;
    Settings lt;
    lt.longTerm = true;
    bool sweep = false, costOnly = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--video") video = value();
        else if (a == "--threads") threads = std::atoi(value().c_str());
        else if (a == "--lost") lt.lost = std::atof(value().c_str());
        else if (a == "--found") lt.found = std::atof(value().c_str());
        else if (a == "--windows") lt.windows = std::atoi(value().c_str());
        else if (a == "--sweep") sweep = true;
        else if (a == "--cost") costOnly = true;
        else {
            std::fprintf(stderr, "long_term_bench: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    siamtrack_model* model = nullptr;
    check(siamtrack::api::modelLoadChecked(argv[1], argv[2], threads, &model), "model");
    siamtrack_tracker* tracker = nullptr;
    check(siamtrack::api::trackerCreateChecked(model, &tracker), "tracker");
    const Background bg = loadBackground(video, 240);
    const std::vector<Scene> scenes = makeScenes();

    if (costOnly) {
        // Tracked frames: the short-term mode; lost frames: long-term frames whose state was
        // lost before the update (every one runs the widened search), on the same scenes.
        // Thresholds of 1 keep every frame after the first lost, whatever the pair scores.
        std::vector<double> tracked, lost;
        Settings alwaysLost = lt;
        alwaysLost.lost = 1.0;
        alwaysLost.found = 1.0;
        for (const Scene& s : scenes) {
            const std::vector<Frame> plain = run(tracker, s, bg, Settings{});
            for (std::size_t i = 1; i < plain.size(); ++i) tracked.push_back(plain[i].ms);
            const std::vector<Frame> frames = run(tracker, s, bg, alwaysLost);
            for (std::size_t i = 1; i < frames.size(); ++i) {
                if (!frames[i - 1].reported) lost.push_back(frames[i].ms);
            }
        }
        double lostMean = 0, trackedMean = 0;
        for (double v : lost) lostMean += v;
        for (double v : tracked) trackedMean += v;
        lostMean /= std::max<std::size_t>(1, lost.size());
        trackedMean /= std::max<std::size_t>(1, tracked.size());
        std::printf("tracked frame: mean %.2f ms, median %.2f ms (%zu frames)\n", trackedMean,
                    median(tracked), tracked.size());
        std::printf("lost frame:    mean %.2f ms, median %.2f ms (%zu frames): %.2f x a tracked "
                    "frame on average\n",
                    lostMean, median(lost), lost.size(), lostMean / trackedMean);
        // Coverage: lost frames until every window of the plan has run, per object size.
        const int perFrame = static_cast<int>(siamtrack::api::trackerGetOption(tracker, "search_windows"));
        for (const cv::Size sz : {cv::Size(96, 96), cv::Size(80, 120), cv::Size(120, 80),
                                  cv::Size(64, 64), cv::Size(48, 48)}) {
            using namespace siamtrack::tracker;
            const int side = contextSideOf(sz.width, sz.height);
            const int reach = windowReach(127.0f / float(side), 21, 8);
            const auto plan = planSearchWindows({1280, 720}, {640, 360}, reach);
            std::printf("target %dx%d: %zu windows, whole frame covered within %d lost frames "
                        "at %d a frame\n",
                        sz.width, sz.height, plan.size(),
                        framesToCover(int(plan.size()), perFrame), perFrame);
        }
    } else {
        Score shortTerm, longTerm;
        const bool perScene = std::getenv("LONG_TERM_BENCH_SCENES") != nullptr;
        for (const Scene& s : scenes) {
            Score one, two;
            const auto a = run(tracker, s, bg, Settings{});
            const auto b = run(tracker, s, bg, lt);
            score(s, a, shortTerm);
            score(s, b, longTerm);
            if (std::getenv("LONG_TERM_BENCH_DUMP") && s.name + std::to_string(s.object.cols) ==
                                                           std::getenv("LONG_TERM_BENCH_DUMP")) {
                for (std::size_t i = 0; i < b.size(); ++i) {
                    Box g{0, 0, 0, 0};
                    const bool v = groundTruth(s, int(i), g);
                    std::printf("%zu %s %.3f %s box %.0f %.0f %.0f %.0f gt %s %.0f %.0f iou %.2f\n", i,
                                b[i].reported ? "T" : "L", b[i].score, a[i].reported ? "t" : "l",
                                b[i].box[0], b[i].box[1], b[i].box[2], b[i].box[3], v ? "v" : "-",
                                g[0], g[1], v ? iou(b[i].box, g) : 0.0);
                }
            }
            if (perScene) {
                score(s, a, one);
                score(s, b, two);
                const std::string n = s.name + " " + std::to_string(s.object.cols) + "x" +
                                      std::to_string(s.object.rows);
                report(("  short " + n).c_str(), one);
                report(("  long  " + n).c_str(), two);
            }
        }
        report("short-term", shortTerm);
        report("long-term", longTerm);
        std::printf("F-score ratio long/short: %.2f\n",
                    shortTerm.f() > 0 ? longTerm.f() / shortTerm.f() : 0.0);
        std::printf("scores, short-term mode: on target (IoU >= 0.5) p10 %.3f p50 %.3f p90 %.3f "
                    "(%zu); absent p10 %.3f p50 %.3f p90 %.3f (%zu)\n",
                    percentile(shortTerm.presentScores, 0.1),
                    percentile(shortTerm.presentScores, 0.5),
                    percentile(shortTerm.presentScores, 0.9), shortTerm.presentScores.size(),
                    percentile(shortTerm.absentScores, 0.1), percentile(shortTerm.absentScores, 0.5),
                    percentile(shortTerm.absentScores, 0.9), shortTerm.absentScores.size());
        std::printf("scores, long-term mode: absent (search best) p50 %.3f p90 %.3f p99 %.3f "
                    "max %.3f\n",
                    percentile(longTerm.absentScores, 0.5), percentile(longTerm.absentScores, 0.9),
                    percentile(longTerm.absentScores, 0.99),
                    percentile(longTerm.absentScores, 1.0));
        if (sweep) {
            for (double lost : {0.25, 0.3, 0.35, 0.45}) {
                for (double found : {0.5, 0.6, 0.65, 0.7}) {
                    Settings s = lt;
                    s.lost = lost;
                    s.found = found;
                    Score sc;
                    for (const Scene& scene : scenes) score(scene, run(tracker, scene, bg, s), sc);
                    char label[64];
                    std::snprintf(label, sizeof label, "lost %.2f found %.2f", s.lost, s.found);
                    report(label, sc);
                }
            }
        }
    }
    siamtrack::api::trackerRelease(tracker);
    siamtrack::api::modelRelease(model);
    return 0;
}
