// The vector loops built for any processor (4-float vectors: SSE2 on x86-64).
#define VECTOR_LOOPS_GETTER portableVectorLoops
#define VECTOR_LOOPS_NAME "portable"
#include "vector_loops.inc"
