#!/usr/bin/env bash
# Fuzzes the engine's model loader with libFuzzer for a bounded time (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer). Seeds: small models from the model writer (every weight
# encoding and deployment form among them) and the smaller fixture models with their converter variants. A crash leaves its input in the build folder and fails the script.
# Usage: scripts/fuzz_engine.sh [seconds] [build-dir]    (defaults: 60, build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build

seconds="${1:-60}"
build="${2:-build-fuzz}"
jobs="$(nproc 2>/dev/null || echo 2)"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
      -DSIAMTRACK_FUZZ=ON -DSIAMTRACK_BUILD_TESTS=OFF -DSIAMTRACK_BUILD_BENCH=OFF \
      -DSIAMTRACK_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target siamtrack_engine_fuzz siamtrack_engine_fuzz_seeds

corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
"$build/tests/engine/fuzz/siamtrack_engine_fuzz_seeds" "$corpus"
fixtures="${SIAMTRACK_FIXTURES:-tests/fixtures}"
for m in mobile/template alexsmall/template alexsmall-fp16/template alexsmall-int8/template \
         alexsmall-int8-asym/template alexsmall-int4-block/template mobile-int8/template \
         alexsmall-external/template alexsmall-old-converter/template \
         mobile-old-converter/template mobile-fp16/template mobile-scale16/template \
         alexsmall-static/template alexsmall-full-int8/template mobile-full-int8/template; do
  if [ -f "$fixtures/models/$m.mnn" ]; then
    cp "$fixtures/models/$m.mnn" "$corpus/fixture_${m//\//_}.mnn"
  fi
done

cd "$build"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ./tests/engine/fuzz/siamtrack_engine_fuzz -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
    -malloc_limit_mb=2048 -max_len=1100000 -print_final_stats=1 fuzz-corpus
