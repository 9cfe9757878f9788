/* A C interface to one run of a model through MNN itself (libMNN.so), for checking the built-in
 * engine against it in the same process. The library that implements it is compiled against
 * MNN's own headers and opened with dlopen(RTLD_LOCAL | RTLD_DEEPBIND), so that its calls reach
 * libMNN.so and never the built-in engine's functions of the same names. */
#ifndef SIAMTRACK_MNN_REFERENCE_H
#define SIAMTRACK_MNN_REFERENCE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An input by name (NULL: the model's first input), fed as NHWC floats when nhwc is set, else
 * NCHW; count is the number of floats. */
typedef struct {
    const char* name;
    const float* data;
    size_t count;
    int nhwc;
} mnn_reference_input;

/* An output by name (NULL: the model's first output), read as NCHW floats into data, which has
 * room for capacity floats; count receives the output's number of floats. */
typedef struct {
    const char* name;
    float* data;
    size_t capacity;
    size_t count;
} mnn_reference_output;

/* Opens the model, makes a CPU session with `threads` threads and Precision_High, feeds the
 * inputs, runs it once and reads the outputs. Returns 0, or -1 with a message in error (of
 * errorSize bytes, NUL-terminated). */
int mnn_reference_run(const char* modelPath, int threads, const mnn_reference_input* inputs,
                      int inputCount, mnn_reference_output* outputs, int outputCount,
                      char* error, size_t errorSize);

/* MNN's version string, as libMNN.so reports it. */
const char* mnn_reference_version(void);

#ifdef __cplusplus
}
#endif

#endif
