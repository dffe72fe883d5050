# The official BLAKE3 C implementation, built from the sources that Debian's
# librust-blake3-dev installs (never copied into this repository).
file(GLOB RAVLIN_BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT RAVLIN_BLAKE3_DIRS)
list(POP_BACK RAVLIN_BLAKE3_DIRS RAVLIN_BLAKE3_DIR)
if(NOT RAVLIN_BLAKE3_DIR OR NOT EXISTS "${RAVLIN_BLAKE3_DIR}/blake3.c")
  message(FATAL_ERROR "BLAKE3 sources not found: run scripts/install-deps (package librust-blake3-dev)")
endif()
message(STATUS "BLAKE3 sources: ${RAVLIN_BLAKE3_DIR}")
add_library(blake3 STATIC
  ${RAVLIN_BLAKE3_DIR}/blake3.c
  ${RAVLIN_BLAKE3_DIR}/blake3_dispatch.c
  ${RAVLIN_BLAKE3_DIR}/blake3_portable.c
  ${RAVLIN_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
  ${RAVLIN_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
  ${RAVLIN_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
  ${RAVLIN_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(blake3 SYSTEM PUBLIC ${RAVLIN_BLAKE3_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
# The assembly files need a non-executable stack note of their own.
set_source_files_properties(
  ${RAVLIN_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
  ${RAVLIN_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
  ${RAVLIN_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
  ${RAVLIN_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S
  PROPERTIES COMPILE_OPTIONS "-Wa,--noexecstack")
