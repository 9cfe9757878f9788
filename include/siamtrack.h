/*
 * siamtrack: single-object tracking with a Siamese region-proposal network.
 *
 * A host hands the library the first frame, a box around the object and the paths of two
 * model files (template branch, search branch) with track_init, then every later frame with
 * track_run, which writes the object's box in that frame.
 *
 * Frames: 720 rows x 1280 columns x 3 interleaved 8-bit channels (B, G, R by OpenCV's
 * convention), rows packed without gaps: 2,764,800 bytes.
 * Boxes: four floats x, y, width, height in frame pixels, x and y the top-left corner.
 *
 * track_init, track_run and their checked forms run on the caller's thread and must not
 * overlap; they drive the library's one tracker. The siamtrack_* handle interface further down
 * follows any number of objects.
 *
 * track_init and track_run raise C++ exceptions to the caller:
 *   std::invalid_argument  a null pointer, or a start box with a NaN, an infinite value or a
 *                          value outside the 32-bit integer range (both refused before anything
 *                          changes), or a box the tracker rejects (a negative side, or both
 *                          sides zero, after truncation; no pixel inside the frame; a search
 *                          region more than 6400 pixels a side, five times the frame's longer
 *                          side, i.e. a box far larger than the frame);
 *   std::runtime_error     a model file that cannot be read, or a model that lacks a tensor or
 *                          whose tensor sizes break the model contract (the message names the
 *                          file and the tensor); from track_run, a search model whose "cls" or
 *                          "loc" output holds a NaN or an infinity, or a box that would not be
 *                          finite (the tracker and the last box stay as they were);
 *   std::logic_error       track_run before a successful track_init
 *                          ("track_run needs a successful track_init");
 *   others                 cv::Exception from the image work, std::bad_alloc.
 * After a failed track_init the library holds no models until the next successful one, unless
 * the call was refused before anything changed (null pointer, unusable box value).
 *
 * Hosts that cannot catch C++ exceptions (C, C#, Python through ctypes) use the checked entry
 * points instead: track_init_checked and track_run_checked take the same parameters, never let
 * an exception escape and return one of the SIAMTRACK_* codes below; track_last_error gives the
 * message of the calling thread's latest failed checked call.
 *
 * Every call that returns a SIAMTRACK_* code (track_init_checked, track_run_checked and the
 * siamtrack_* calls of the handle interface) records its message on failure, for the calling
 * thread, in one store: track_last_error and siamtrack_last_error both return the message of
 * that thread's latest failure, whichever call it was. A call that succeeds leaves the message
 * as it was. track_init and track_run throw instead and record nothing.
 *
 * siamtrack_version gives the version of the loaded library ("MAJOR.MINOR.PATCH"); the
 * SIAMTRACK_VERSION_* macros give the version of this header.
 */
#ifndef SIAMTRACK_H
#define SIAMTRACK_H

/* Version of this header; the build reads it from here, so the library, its packages and its
 * CMake package carry the same version. */
#define SIAMTRACK_VERSION_MAJOR 0
#define SIAMTRACK_VERSION_MINOR 2
#define SIAMTRACK_VERSION_PATCH 0

#if defined(_WIN32)
#  define SIAMTRACK_CALL __stdcall
#  if defined(SIAMTRACK_BUILDING_LIBRARY)
#    define SIAMTRACK_API __declspec(dllexport)
#  else
#    define SIAMTRACK_API __declspec(dllimport)
#  endif
#else
#  define SIAMTRACK_CALL
#  define SIAMTRACK_API __attribute__((visibility("default")))
#endif

/* Result codes of the checked entry points. */
#define SIAMTRACK_OK 0                 /* success */
#define SIAMTRACK_ERROR_INVALID_ARGUMENT 1 /* null pointer, unusable box (std::invalid_argument) */
#define SIAMTRACK_ERROR_MODEL 2        /* model or its output (std::runtime_error) */
#define SIAMTRACK_ERROR_NOT_READY 3    /* track_run without a successful track_init */
#define SIAMTRACK_ERROR_OTHER 4        /* anything else: image library error, out of memory, ... */

#ifdef __cplusplus
extern "C" {
#endif

/* Starts tracking: loads the two models, cuts the template around box (x, y, width, height)
 * in frame and computes the template feature. May be called again at any time to restart. */
SIAMTRACK_API void SIAMTRACK_CALL track_init(const char* templateModelPath,
                                             const char* searchModelPath,
                                             const unsigned char* frame,
                                             const float* box);

/* Tracks the object into the next frame and writes its box (x, y, width, height) to box. */
SIAMTRACK_API void SIAMTRACK_CALL track_run(const unsigned char* frame, float* box);

/* track_init without exceptions: returns SIAMTRACK_OK or one of the SIAMTRACK_ERROR_* codes. */
SIAMTRACK_API int SIAMTRACK_CALL track_init_checked(const char* templateModelPath,
                                                    const char* searchModelPath,
                                                    const unsigned char* frame,
                                                    const float* box);

/* track_run without exceptions: returns SIAMTRACK_OK or one of the SIAMTRACK_ERROR_* codes.
 * box is written only on success. */
SIAMTRACK_API int SIAMTRACK_CALL track_run_checked(const unsigned char* frame, float* box);

/* The message of the calling thread's latest failed call (track_*_checked or siamtrack_*), or
 * an empty string if none has failed; the same text as siamtrack_last_error. It stays valid
 * until the thread's next failing call. Never null. */
SIAMTRACK_API const char* SIAMTRACK_CALL track_last_error(void);

/* The loaded library's version, "MAJOR.MINOR.PATCH" (static storage, never null). A host can
 * compare it with the SIAMTRACK_VERSION_* macros it was compiled with. */
SIAMTRACK_API const char* SIAMTRACK_CALL siamtrack_version(void);

/*
 * The handle interface: any number of trackers, frames of any size and four pixel formats, and
 * a score with every box. Nothing here throws; every int result is SIAMTRACK_OK or one of the
 * SIAMTRACK_ERROR_* codes, and siamtrack_last_error gives the calling thread's latest message.
 *
 * A model holds both networks' weights once; every tracker created from it shares them and
 * keeps the model alive, so the model may be released while its trackers exist (the last
 * release frees it). One model may be used by trackers on many threads at once; one tracker by
 * one thread at a time. Trackers updated concurrently give exactly the boxes they give one after
 * another. Releasing null is a no-op.
 *
 * Frames are at least 16 x 16 pixels, rows `stride` bytes apart (at least width x channels),
 * in one of the formats below; boxes (x, y, width, height, x and y the top-left corner) are in
 * that frame's pixels. The library reads the caller's pixels where they are: it converts only
 * the region the tracker crops (while a long-term tracker searches for a lost target, the
 * whole frame), never resizes the whole frame during an update, and keeps no pointer to the
 * frame after a call.
 */
typedef struct siamtrack_model siamtrack_model;     /* a loaded model pair */
typedef struct siamtrack_tracker siamtrack_tracker; /* one followed object */

/* Pixel formats of siamtrack_image: 3 bytes B, G, R; 3 bytes R, G, B; 4 bytes B, G, R, A (the
 * alpha byte is ignored); 1 byte of gray. */
enum { SIAMTRACK_BGR8 = 0, SIAMTRACK_RGB8 = 1, SIAMTRACK_BGRA8 = 2, SIAMTRACK_GRAY8 = 3 };

typedef struct {
    const unsigned char* data; /* row 0 first, each row `stride` bytes from the previous */
    int width, height, stride, format;
} siamtrack_image;

/* A tracked box and its score: the target probability of the chosen anchor (the network's
 * softmax score before the change penalty and the cosine window), in [0, 1]. */
typedef struct {
    float x, y, width, height, score;
} siamtrack_result;

/* Threads per network run of siamtrack_model_load: 0 picks the default, which is also what
 * track_init uses; more than SIAMTRACK_MAX_THREADS is refused. */
#define SIAMTRACK_DEFAULT_THREADS 4
#define SIAMTRACK_MAX_THREADS 64

/* Loads the two models. threads: threads per network run, 1 to SIAMTRACK_MAX_THREADS, or 0 for
 * SIAMTRACK_DEFAULT_THREADS. On success *model is a new model; on failure it is left unchanged
 * (SIAMTRACK_ERROR_MODEL for a file that cannot be read, SIAMTRACK_ERROR_INVALID_ARGUMENT for a
 * null pointer or a thread count below 0 or above SIAMTRACK_MAX_THREADS). */
SIAMTRACK_API int SIAMTRACK_CALL siamtrack_model_load(const char* templateModelPath,
                                                      const char* searchModelPath, int threads,
                                                      siamtrack_model** model);
/* Drops the caller's hold on the model; it is freed once no tracker uses it. */
SIAMTRACK_API void SIAMTRACK_CALL siamtrack_model_release(siamtrack_model* model);

/* A new tracker on the model, without a target yet (SIAMTRACK_ERROR_MODEL when the models do
 * not fulfil the model contract). */
SIAMTRACK_API int SIAMTRACK_CALL siamtrack_tracker_create(siamtrack_model* model,
                                                          siamtrack_tracker** tracker);
/* Starts (or restarts) following the object in box (x, y, width, height) of frame. A box with
 * a value that is not finite, a width or height below 1, no pixel inside the frame, or a search
 * region of more than five times the frame's longer side (and at least 2048 pixels) a side is
 * SIAMTRACK_ERROR_INVALID_ARGUMENT, as is a frame of the wrong form; the tracker is then
 * unchanged. */
SIAMTRACK_API int SIAMTRACK_CALL siamtrack_tracker_init(siamtrack_tracker* tracker,
                                                        const siamtrack_image* frame,
                                                        const float box[4]);
/* Follows the object into frame and writes its box and score to result.
 * SIAMTRACK_ERROR_NOT_READY before a successful siamtrack_tracker_init; a frame of the wrong
 * form is SIAMTRACK_ERROR_INVALID_ARGUMENT. On failure neither the tracker nor result changes. */
SIAMTRACK_API int SIAMTRACK_CALL siamtrack_tracker_update(siamtrack_tracker* tracker,
                                                          const siamtrack_image* frame,
                                                          siamtrack_result* result);
/* Follows each tracker's object into the same frame in one batched run of the search network;
 * results[i] is trackers[i]'s box and score. All trackers come from one model and have a
 * target; a tracker may appear once. On failure (SIAMTRACK_ERROR_INVALID_ARGUMENT for a null or
 * repeated tracker, trackers of two models, count < 1, a bad frame; SIAMTRACK_ERROR_NOT_READY
 * for a tracker without a target) no tracker and no result changes. Each tracker's result is
 * exactly the one siamtrack_tracker_update would give it, whatever the other trackers and their
 * order; a null results pointer is SIAMTRACK_ERROR_INVALID_ARGUMENT too. Calls on disjoint
 * groups of trackers may run on different threads at once. */
SIAMTRACK_API int SIAMTRACK_CALL siamtrack_tracker_update_many(
    siamtrack_tracker* const* trackers, int count, const siamtrack_image* frame,
    siamtrack_result* results);
SIAMTRACK_API void SIAMTRACK_CALL siamtrack_tracker_release(siamtrack_tracker* tracker);

/* Tracker options by name; unknown names, values out of range or not finite are
 * SIAMTRACK_ERROR_INVALID_ARGUMENT (the message lists the known names), as are null pointers;
 * the tracker and *value are then unchanged. Options may be set before siamtrack_tracker_init
 * or between frames, and keep their values across inits.
 *   "long_term"      0 or 1, default 0. With 1, a score below lost_score makes the target
 *                    lost: the result's box stays the last confident box, the score is the
 *                    best of a search that grows frame by frame from around that box to the
 *                    whole frame at the target's scale, and a search score at or above
 *                    found_score moves the box to the target found and makes it tracked
 *                    again. With 0 the boxes are the short-term tracker's, whatever the state.
 *   "lost_score"     0 to 1, default 0.3: a tracked score below it loses the target.
 *   "found_score"    0 to 1, default 0.65, at least lost_score: a score at or above it finds
 *                    the lost target (set the thresholds in an order that keeps
 *                    lost_score <= found_score).
 *   "search_windows" 1 to 64, default 3: search windows (network runs) per frame at most
 *                    while the target is lost, which bounds such a frame's cost. One of them,
 *                    on the first lost frame and every other one, is around the last confident
 *                    box (such frames run search_windows windows, the others one less); the
 *                    rest take turns over a grid of windows at the target's scale that covers
 *                    the frame, nearest to the point of loss first. */
SIAMTRACK_API int SIAMTRACK_CALL siamtrack_tracker_set_option(siamtrack_tracker* tracker,
                                                              const char* name, double value);
SIAMTRACK_API int SIAMTRACK_CALL siamtrack_tracker_get_option(const siamtrack_tracker* tracker,
                                                              const char* name, double* value);
/* States of siamtrack_tracker_state. */
enum { SIAMTRACK_STATE_TRACKING = 0, SIAMTRACK_STATE_LOST = 1 };
/* The state after the latest successful init or update (TRACKING right after init and before
 * any); -1 for a null tracker. Reported in both modes: with long_term 0 it follows the same
 * thresholds but never changes the boxes. */
SIAMTRACK_API int SIAMTRACK_CALL siamtrack_tracker_state(const siamtrack_tracker* tracker);

/* The message of the calling thread's latest failed call (siamtrack_* or track_*_checked), or
 * an empty string; the same text as track_last_error. Valid until that thread's next failing
 * call. Never null. */
SIAMTRACK_API const char* SIAMTRACK_CALL siamtrack_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* SIAMTRACK_H */
