# Compiler settings shared by every target of the project.
set(QMKRIP_WARNINGS -Wall -Wextra)
# Reproducible floating point: no contraction into FMA, never fast-math.
# Baseline x86-64-v2 (SSE4.1 and SSSE3 are required); AVX2 kernels live in
# files named *_avx2.cpp and are chosen at run time.
set(QMKRIP_ARCH_FLAGS -march=x86-64-v2 -ffp-contract=off)

set(QMKRIP_SANITIZER_FLAGS "")
if(QMKRIP_SANITIZE)
  set(QMKRIP_SANITIZER_FLAGS -fsanitize=${QMKRIP_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${QMKRIP_SANITIZER_FLAGS})
  add_link_options(-fsanitize=${QMKRIP_SANITIZE})
endif()

function(qmkrip_target_defaults target)
  target_compile_options(${target} PRIVATE ${QMKRIP_WARNINGS} ${QMKRIP_ARCH_FLAGS})
endfunction()
