# Writes the C++ source that embeds the trusted PackingSolver runtime
# manifest: for each of the three executables the SHA-256 of the file just
# linked and the source revision it was built from. Run at build time
# (cmake -P) after the executables are linked, so the application always
# trusts exactly the executables built with it.
#   OUTPUT          the source file to write
#   SOURCE_DIR      the source tree (its git commit is the revision)
#   RECTANGLE_EXE, IRREGULAR_EXE, BOX_EXE
#                   the linked executables; a kind without one gets a record
#                   whose digest no file can have (all zeros)
set(revision "0000000000000000000000000000000000000000")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM AND SOURCE_DIR)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    string(LENGTH "${head}" head_length)
    if(head_length EQUAL 40)
      set(revision "${head}")
    endif()
  endif()
endif()

set(records "")
foreach(kind rectangle irregular box)
  string(TOUPPER ${kind} upper)
  set(digest "0000000000000000000000000000000000000000000000000000000000000000")
  set(commit "0000000000000000000000000000000000000000")
  if(${upper}_EXE AND EXISTS "${${upper}_EXE}")
    file(SHA256 "${${upper}_EXE}" digest)
    string(TOLOWER "${digest}" digest)
    set(commit "${revision}")
  endif()
  if(NOT kind STREQUAL "rectangle")
    string(APPEND records ",\n")
  endif()
  string(APPEND records "    \"${kind}\": {
      \"filename\": \"packingsolver_${kind}\",
      \"upstream_commit\": \"${commit}\",
      \"sha256\": \"${digest}\"
    }")
endforeach()

set(manifest "{
  \"schema_version\": 1,
  \"product\": \"vuvozaz_ivovori\",
  \"target\": \"linux-x64\",
  \"runtimes\": {
${records}
  }
}
")

file(WRITE ${OUTPUT}.tmp "// Generated at build time from the linked PackingSolver executables; do not edit.
#include \"nesting_service/services/packingsolver_manifest.hpp\"

namespace nesting {

std::string_view embedded_runtime_manifest_text() {
  static constexpr char kText[] = R\"manifest(${manifest})manifest\";
  return {kText, sizeof kText - 1};
}

}  // namespace nesting
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
