// The vector loops for processors with AVX-512 (F, BW, VL, DQ); this file alone is compiled
// with those instruction sets enabled and runs only after a run-time check (kernel_select.cpp).
#define VECTOR_LOOPS_GETTER avx512VectorLoops
#define VECTOR_LOOPS_NAME "avx512"
#include "vector_loops.inc"
