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
 * All functions run on the caller's thread and must not overlap.
 *
 * track_init and track_run raise C++ exceptions to the caller:
 *   std::invalid_argument  a null pointer, or a start box with a NaN, an infinite value or a
 *                          value outside the 32-bit integer range (both refused before anything
 *                          changes), or a box the tracker rejects (a negative side, or both
 *                          sides zero, after truncation; no pixel inside the frame; a context
 *                          region more than 6400 pixels a side, i.e. a box far larger than the
 *                          frame);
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
 * message of the latest failed checked call.
 */
#ifndef SIAMTRACK_H
#define SIAMTRACK_H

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

/* The message of the latest failed checked call, or an empty string if none has failed. The
 * text stays valid until the next checked call fails. Never null. */
SIAMTRACK_API const char* SIAMTRACK_CALL track_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* SIAMTRACK_H */
