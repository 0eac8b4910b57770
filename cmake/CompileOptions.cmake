# Exact, repeatable floating point for the engine: the analysis, path and
# rendering tables must come out bit-identical on every x86-64 machine, so no
# fast-math, no fused multiply-adds and no host-specific instruction sets.
add_library(tavlo_exact_fp INTERFACE)
target_compile_options(tavlo_exact_fp INTERFACE -ffp-contract=off -fno-fast-math)

add_library(tavlo_warnings INTERFACE)
target_compile_options(tavlo_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
