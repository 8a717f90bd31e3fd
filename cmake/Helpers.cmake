# A static library of every .cpp file in a folder (main.cpp left out).
function(zelqa_folder_library name folder)
  file(GLOB _sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${_sources} ${ARGN})
endfunction()

# Embeds files byte for byte as std::string_view constants:
# zelqa_embed_text(OUTPUT <header> NAMESPACE <ns> ENTRIES NAME=path ...)
# The header lands in ${CMAKE_BINARY_DIR}/generated and is rebuilt when a file changes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(zelqa_embed_text)
  cmake_parse_arguments(E "" "OUTPUT;NAMESPACE" "ENTRIES" ${ARGN})
  set(_deps)
  foreach(entry ${E_ENTRIES})
    string(REGEX REPLACE "^[^=]*=" "" _path "${entry}")
    list(APPEND _deps ${_path})
  endforeach()
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/generated/${E_OUTPUT}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/embed_text.py
            ${CMAKE_BINARY_DIR}/generated/${E_OUTPUT} ${E_NAMESPACE} ${E_ENTRIES}
    DEPENDS ${_deps} ${CMAKE_SOURCE_DIR}/tools/embed_text.py
    COMMENT "Embedding ${E_OUTPUT}"
    VERBATIM)
endfunction()
