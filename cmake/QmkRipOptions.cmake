# Compiler settings shared by every target of the project.
set(QMKRIP_WARNINGS -Wall -Wextra)
# Reproducible floating point: no contraction into FMA, never fast-math.
# Baseline x86-64-v2 (SSE4.1 and SSSE3 are required); kernels of other
# instruction sets live in files named for them and are chosen at run time
# (core/simd/instruction_level.h).
set(QMKRIP_ARCH_FLAGS -march=x86-64-v2 -ffp-contract=off)

# The one file-name rule for kernels of an instruction set: *_ssse3.cpp,
# *_sse41.cpp and *_avx2.cpp get that set's flags.
function(qmkrip_instruction_set_flags)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "_ssse3\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mssse3")
    elseif(src MATCHES "_sse41\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse4.1")
    elseif(src MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;-mbmi2")
    endif()
  endforeach()
endfunction()

set(QMKRIP_SANITIZER_FLAGS "")
if(QMKRIP_SANITIZE)
  set(QMKRIP_SANITIZER_FLAGS -fsanitize=${QMKRIP_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${QMKRIP_SANITIZER_FLAGS})
  add_link_options(-fsanitize=${QMKRIP_SANITIZE})
endif()

function(qmkrip_target_defaults target)
  target_compile_options(${target} PRIVATE ${QMKRIP_WARNINGS} ${QMKRIP_ARCH_FLAGS})
endfunction()
