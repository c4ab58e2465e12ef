# -DLUMARET_BUILD_FUZZ=ON: the libFuzzer targets of tests/fuzz. Every library is compiled with
# AddressSanitizer and UndefinedBehaviorSanitizer and with libFuzzer's coverage instrumentation, so
# the fuzzer sees the parsers' branches and any memory fault or undefined behaviour stops the run.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "LUMARET_BUILD_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
if(LUMARET_SANITIZE)
  message(FATAL_ERROR "LUMARET_BUILD_FUZZ brings its own sanitizers; leave LUMARET_SANITIZE empty")
endif()
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
