#!/usr/bin/env bash
# Builds one libFuzzer target with g++ and runs it. clang++ 14 cannot compile the project's
# C++23 (std::expected), so the target is compiled by g++ with AddressSanitizer,
# UndefinedBehaviorSanitizer and -fsanitize-coverage=trace-pc,trace-cmp, and linked against
# clang's libFuzzer runtime; a small bridge feeds g++'s per-block callbacks into libFuzzer's
# 8-bit coverage counters.
#   bash scripts/fuzz_gcc.sh fuzz_model_schema 600 [libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?target name, e.g. fuzz_model_schema}
seconds=${2:-600}
shift $(( $# >= 2 ? 2 : $# ))
runtime=$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null | head -1)
[ -n "$runtime" ] || { echo "fuzz_gcc: install clang and libclang-rt-14-dev" >&2; exit 1; }

out=build/gfuzz
obj=$out/obj
mkdir -p "$obj" "$out/$target.corpus" "$out/$target.artifacts"
flags=(-std=c++23 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fsanitize-coverage=trace-pc,trace-cmp
       -Icore/src $(pkg-config --cflags libzip libdeflate libxxhash))
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
cc=g++
command -v ccache >/dev/null && cc="ccache g++"

compile() {  # source -> object, with the coverage callback renamed for the bridge
  local src=$1 o=$obj/$(echo "$1" | tr '/' '_').o
  if [ ! -f "$o" ] || [ "$src" -nt "$o" ]; then
    $cc "${flags[@]}" -c "$src" -o "$o.tmp"
    objcopy --redefine-sym __sanitizer_cov_trace_pc=quorvane_cov_trace_pc "$o.tmp" "$o"
    rm -f "$o.tmp"
  fi
}
export -f compile
export cc obj
export flags_str="${flags[*]}"
sources=(core/src/*.cpp core/src/*/*.cpp "fuzz/$target.cpp")
for s in "${sources[@]}"; do [ -f "$s" ] && echo "$s"; done |
  xargs -P 3 -I{} bash -c 'flags=($flags_str); compile "$@"' _ {}

cat > "$out/cov_bridge.c" <<'C'
#include <stdint.h>
void __sanitizer_cov_8bit_counters_init(uint8_t *start, uint8_t *stop);
void __sanitizer_cov_trace_cmpf(float a, float b) { (void)a; (void)b; }
void __sanitizer_cov_trace_cmpd(double a, double b) { (void)a; (void)b; }
#define N (1u << 18)
static uint8_t counters[N];
__attribute__((constructor)) static void init(void) { __sanitizer_cov_8bit_counters_init(counters, counters + N); }
void quorvane_cov_trace_pc(void) {
  uintptr_t pc = (uintptr_t)__builtin_return_address(0);
  counters[(pc ^ (pc >> 18)) & (N - 1)]++;
}
C
gcc -O2 -c "$out/cov_bridge.c" -o "$out/cov_bridge.o"
others=()
for s in "${sources[@]}"; do
  [ -f "$s" ] || continue
  case $s in fuzz/*) ;; *) others+=("$obj/$(echo "$s" | tr '/' '_').o") ;; esac
done
g++ -fsanitize=address,undefined "$obj/fuzz_$target.cpp.o" "${others[@]}" "$out/cov_bridge.o" "$runtime" \
  $(pkg-config --libs libzip libdeflate libxxhash) -lexpat -lcrypto -ltbb -licuuc -lpthread -o "$out/$target"
"$out/$target" -max_total_time="$seconds" -artifact_prefix="$out/$target.artifacts/" -print_final_stats=1 \
  "$@" "$out/$target.corpus"
