# Shared helpers for the project's targets.

set(LUMARET_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
# CI builds the application once with optimisation and this on: some warnings (-Wnull-dereference
# above all) are found only by the optimiser, after inlining.
if(LUMARET_WARNINGS_AS_ERRORS)
  list(APPEND LUMARET_WARNINGS -Werror)
endif()

# Qt headers every library includes; compiled once per target.
set(LUMARET_PCH_CORE
    <QtCore/QByteArray> <QtCore/QString> <QtCore/QStringList> <QtCore/QDateTime>
    <QtCore/QObject> <QtCore/QUrl> <QtCore/QJsonDocument> <QtCore/QJsonObject>
    <QtCore/QJsonArray> <QtCore/QLoggingCategory> <QtCore/QVariant>
    <memory> <optional> <string> <vector> <functional> <chrono> <mutex>)

# lumaret_library(name SOURCES ... DEPS ...): one static library for one src/ folder.
function(lumaret_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PCH" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${LUMARET_WARNINGS})
  target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  else()
    target_precompile_headers(${name} PRIVATE ${LUMARET_PCH_CORE})
  endif()
endfunction()

# -DLUMARET_SANITIZE=thread: everything (libraries, tests, the application) built with
# ThreadSanitizer. LUMARET_TSAN marks the build so that the main-thread hops and tasks tell the
# sanitizer about the hand-offs it cannot see inside Qt. ctest runs with the suppressions for what
# stays inside Qt and the other libraries not built with the sanitizer (tests/tsan.supp).
set(LUMARET_TEST_SANITIZER_PROPERTIES "")
if(LUMARET_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(LUMARET_TSAN)
  # The sanitizer slows the programs several times over; a test gets more time. Qt starts child
  # processes with a fork; die_after_fork=0 lets a test's multi-threaded children (the local model
  # runtime's stand-in, the screen helper) go on instead of being killed by the sanitizer.
  set(LUMARET_TEST_SANITIZER_PROPERTIES TIMEOUT 600 ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp second_deadlock_stack=1 die_after_fork=0")
elseif(NOT LUMARET_SANITIZE STREQUAL "")
  message(FATAL_ERROR "LUMARET_SANITIZE: unknown sanitizer '${LUMARET_SANITIZE}' (known: thread)")
endif()
