// The reference host of the host checks (the Windows host under Wine, the C# host under Mono):
// writes the frames those hosts track, as frame files, and tracks them with this build of the
// library through its exported functions for the boxes to compare.
//
//   siamtrack_reference_host VIDEO COUNT X,Y,W,H OUT_DIR [TEMPLATE SEARCH]
//
// Writes (making OUT_DIR if needed) OUT_DIR/frame_000.bgr ... frame_COUNT.bgr: the first COUNT + 1 frames of VIDEO, each
// resized to 1280 x 720 with bilinear interpolation, 2,764,800 bytes of B, G, R rows. With the
// two model paths it also starts tracking on frame 0 with the box, tracks frames 1 to COUNT
// through the exported functions and writes OUT_DIR/linux_boxes.csv (frame,x,y,width,height,
// frame 0 carrying the start box, nine significant digits), the format of siamtrack_win_host.
// Exit status 77 (a skip) when the model files are absent.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "siamtrack.h"

namespace {

bool parseBox(const char* text, float box[4]) {
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        box[i] = std::strtof(p, &end);
        if (end == p || (i < 3 && *end != ',')) return false;
        p = end + (i < 3 ? 1 : 0);
    }
    return *p == '\0';
}

void writeRow(std::FILE* out, int index, const float box[4]) {
    std::fprintf(out, "%d,%.9g,%.9g,%.9g,%.9g\n", index, static_cast<double>(box[0]),
                 static_cast<double>(box[1]), static_cast<double>(box[2]),
                 static_cast<double>(box[3]));
}

int run(int argc, char** argv) {
    if (argc != 5 && argc != 7) {
        std::fprintf(stderr, "usage: siamtrack_reference_host VIDEO COUNT X,Y,W,H OUT_DIR "
                             "[TEMPLATE SEARCH]\n");
        return 2;
    }
    const std::string videoPath = argv[1];
    const int count = std::atoi(argv[2]);
    float startBox[4];
    if (count < 1 || !parseBox(argv[3], startBox)) {
        std::fprintf(stderr, "siamtrack_reference_host: bad COUNT '%s' or box '%s'\n", argv[2],
                     argv[3]);
        return 2;
    }
    const std::string outDir = argv[4];
    const bool track = argc == 7;
    if (track && (!std::ifstream(argv[5]).good() || !std::ifstream(argv[6]).good())) {
        std::printf("SKIP: the models %s and %s are absent\n", argv[5], argv[6]);
        return 77;
    }
    std::filesystem::create_directories(outDir);

    cv::VideoCapture video(videoPath);
    if (!video.isOpened()) {
        std::fprintf(stderr, "siamtrack_reference_host: cannot open video '%s'\n",
                     videoPath.c_str());
        return 1;
    }
    std::FILE* csv = nullptr;
    if (track) {
        csv = std::fopen((outDir + "/linux_boxes.csv").c_str(), "w");
        if (csv == nullptr) {
            std::fprintf(stderr, "siamtrack_reference_host: cannot write in '%s'\n",
                         outDir.c_str());
            return 1;
        }
        std::fprintf(csv, "frame,x,y,width,height\n");
    }
    cv::Mat raw;
    cv::Mat frame;
    for (int i = 0; i <= count; ++i) {
        if (!video.read(raw)) {
            std::fprintf(stderr, "siamtrack_reference_host: '%s' has only %d frames\n",
                         videoPath.c_str(), i);
            return 1;
        }
        cv::resize(raw, frame, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
        CV_Assert(frame.isContinuous() && frame.type() == CV_8UC3);

        char name[32];
        std::snprintf(name, sizeof name, "/frame_%03d.bgr", i);
        std::ofstream file(outDir + name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(frame.data),
                   static_cast<std::streamsize>(frame.total() * frame.elemSize()));
        if (!file) {
            std::fprintf(stderr, "siamtrack_reference_host: cannot write '%s%s'\n",
                         outDir.c_str(), name);
            return 1;
        }
        if (!track) continue;
        if (i == 0) {
            track_init(argv[5], argv[6], frame.data, startBox);
            writeRow(csv, 0, startBox);
        } else {
            float box[4];
            track_run(frame.data, box);
            writeRow(csv, i, box);
        }
    }
    if (csv != nullptr && std::fclose(csv) != 0) {
        std::fprintf(stderr, "siamtrack_reference_host: cannot write linux_boxes.csv\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "siamtrack_reference_host: %s\n", e.what());
        return 1;
    }
}
