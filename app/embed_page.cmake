# Joins the page's parts into one HTML text and writes it as a C++ byte array.
#
# Run as: cmake -DOUTPUT=<file.cpp> -DPARTS=<a;b;c> -P embed_page.cmake
# Parts are joined in the given order: .html parts as they are, .css parts inside <style>,
# .js parts inside <script>. A style or script part that would end its own element early
# ("</style" or "</script" inside it) stops the build.
cmake_minimum_required(VERSION 3.25)

set(page "")
foreach(part IN LISTS PARTS)
  file(READ "${part}" text)
  get_filename_component(ext "${part}" LAST_EXT)
  string(TOLOWER "${text}" lower)
  if(ext STREQUAL ".css")
    string(FIND "${lower}" "</style" bad)
    if(NOT bad EQUAL -1)
      message(FATAL_ERROR "${part} contains </style")
    endif()
    string(APPEND page "<style>\n${text}</style>\n")
  elseif(ext STREQUAL ".js")
    string(FIND "${lower}" "</script" bad)
    if(NOT bad EQUAL -1)
      message(FATAL_ERROR "${part} contains </script")
    endif()
    string(APPEND page "<script>\n${text}</script>\n")
  elseif(ext STREQUAL ".html")
    string(APPEND page "${text}")
  else()
    message(FATAL_ERROR "${part}: page parts are .html, .css or .js")
  endif()
endforeach()

# The joined text goes through a file so that its bytes (UTF-8) are read back as hex unchanged.
file(WRITE "${OUTPUT}.html" "${page}")
file(READ "${OUTPUT}.html" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the array into lines of 24 bytes so compilers and editors stay comfortable.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp"
"// Generated from page/ by app/embed_page.cmake; do not edit.\n"
"#include \"app/page.h\"\n\n"
"namespace tavrix::app {\n\n"
"const unsigned char HTML_PAGE[] = {\n${bytes}0x00};\n"
"const std::size_t HTML_PAGE_SIZE = ${size};\n\n"
"}  // namespace tavrix::app\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
