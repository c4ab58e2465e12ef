# Shared helpers for the project's targets.

set(LUMARET_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)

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
