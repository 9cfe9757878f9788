// The inner loops built for processors with AVX-512 (F, BW, VL, DQ) and FMA; this file alone is
// compiled with those instruction sets enabled and runs only after a run-time check
// (kernel_select.cpp). Its 32 vector registers hold a 12 x 32 register tile.
#define KERNEL_SET_GETTER avx512Kernels
#define KERNEL_SET_NAME "avx512"
#define KERNEL_SET_MR 12
#define KERNEL_SET_NR 32
#define KERNEL_SET_VECTORS avx512VectorLoops
#define KERNEL_SET_INT8 avx512Int8Loops
#include "kernel_loops.inc"
