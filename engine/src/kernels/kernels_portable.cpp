// The inner loops built for any processor (plain C++, vectorised by the compiler where the
// target allows).
#define KERNEL_SET_GETTER portableKernels
#define KERNEL_SET_NAME "portable"
#define KERNEL_SET_MR 6
#define KERNEL_SET_NR 16
#define KERNEL_SET_VECTORS portableVectorLoops
#define KERNEL_SET_INT8 portableInt8Loops
#include "kernel_loops.inc"
