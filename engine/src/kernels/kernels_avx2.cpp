// The inner loops built for processors with AVX2 and FMA; this file alone is compiled with
// those instruction sets enabled and runs only after a run-time check (kernel_select.cpp).
#define KERNEL_SET_GETTER avx2Kernels
#define KERNEL_SET_NAME "avx2"
#define KERNEL_SET_MR 6
#define KERNEL_SET_NR 16
#define KERNEL_SET_VECTORS avx2VectorLoops
#define KERNEL_SET_INT8 avx2Int8Loops
#include "kernel_loops.inc"
