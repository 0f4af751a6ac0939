# Generates a C++ source holding every file under ASSET_DIR as a byte array,
# keyed by its path relative to ASSET_DIR with a leading "/". Run at build
# time (cmake -P) whenever a file of the directory changes.
file(GLOB_RECURSE files RELATIVE ${ASSET_DIR} ${ASSET_DIR}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(i 0)
foreach(rel ${files})
  file(READ ${ASSET_DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  if(size EQUAL 0)
    set(bytes "0x00")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  endif()
  string(APPEND arrays "const unsigned char asset_${i}[] = {${bytes}};\n")
  string(APPEND entries "      {\"/${rel}\", {asset_${i}, ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated at build time from the front end's files; do not edit.
#include \"embedded_assets.hpp\"

namespace veltrix::app {
namespace {
${arrays}}  // namespace

std::span<const Asset> embedded_assets() {
  static const Asset table[] = {
${entries}  };
  return table;
}

}  // namespace veltrix::app
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
