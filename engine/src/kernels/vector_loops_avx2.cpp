// The vector loops for processors with AVX2 and FMA; this file alone is compiled with those
// instruction sets enabled and runs only after a run-time check (kernel_select.cpp).
#define VECTOR_LOOPS_GETTER avx2VectorLoops
#define VECTOR_LOOPS_NAME "avx2"
#include "vector_loops.inc"
