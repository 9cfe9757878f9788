/* A C host of the shared library: the header compiles as C and the checked entry points
 * report without exceptions.
 * Arguments: a missing model path, then optionally a template and a search model path to track
 * a few frames with. */
#include <siamtrack.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what) {
    fprintf(stderr, "c_host: %s (last error: \"%s\")\n", what, track_last_error());
    return 1;
}

int main(int argc, char** argv) {
    const char* missing = argc > 1 ? argv[1] : "no-such-model.mnn";
    unsigned char* frame = calloc(720u * 1280u * 3u, 1);
    float box[4] = {600.f, 300.f, 80.f, 120.f};
    float out[4] = {0, 0, 0, 0};
    int code;
    if (!frame) {
        return 1;
    }
    if (strcmp(track_last_error(), "") != 0) {
        return fail("last error is not empty before any failure");
    }
    {
        char expected[32];
        snprintf(expected, sizeof expected, "%d.%d.%d", SIAMTRACK_VERSION_MAJOR,
                 SIAMTRACK_VERSION_MINOR, SIAMTRACK_VERSION_PATCH);
        if (siamtrack_version() == NULL || strcmp(siamtrack_version(), expected) != 0) {
            fprintf(stderr, "c_host: siamtrack_version() is \"%s\", the header says %s\n",
                    siamtrack_version() ? siamtrack_version() : "(null)", expected);
            return 1;
        }
    }
    code = track_run_checked(frame, out);
    if (code != SIAMTRACK_ERROR_NOT_READY ||
        strcmp(track_last_error(), "track_run needs a successful track_init") != 0) {
        return fail("track_run_checked before track_init");
    }
    code = track_init_checked(missing, missing, frame, box);
    if (code != SIAMTRACK_ERROR_MODEL || strstr(track_last_error(), missing) == NULL) {
        return fail("track_init_checked with a missing model file");
    }
    box[0] = NAN;
    code = track_init_checked(missing, missing, frame, box);
    if (code != SIAMTRACK_ERROR_INVALID_ARGUMENT) {
        return fail("track_init_checked with a NaN box");
    }
    if (argc > 3) {
        int i;
        box[0] = 600.f;
        for (i = 0; i < 720 * 1280 * 3; ++i) {
            frame[i] = (unsigned char)((i / 3 % 1280) / 5 + (i % 3) * 40);
        }
        code = track_init_checked(argv[2], argv[3], frame, box);
        if (code != SIAMTRACK_OK) {
            return fail("track_init_checked with the model pair");
        }
        for (i = 0; i < 3; ++i) {
            code = track_run_checked(frame, out);
            if (code != SIAMTRACK_OK || !isfinite(out[0]) || !(out[2] >= 10.f) || !(out[3] >= 10.f)) {
                return fail("track_run_checked");
            }
        }
    }
    free(frame);
    puts("c_host: ok");
    return 0;
}
