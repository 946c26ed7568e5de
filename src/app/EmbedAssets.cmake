# Writes a C++ source that embeds every file under ASSET_DIR into the
# executable (with the assembler's .incbin, so large bundles cost nothing to
# compile) and lists them by their path from the page's root.
#   cmake -DASSET_DIR=<dir> -DOUTPUT=<file.cpp> -P EmbedAssets.cmake
if(NOT EXISTS "${ASSET_DIR}/index.html")
  message(FATAL_ERROR "no index.html in ${ASSET_DIR}")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false "${ASSET_DIR}/*")
list(SORT files)

set(asm "")
set(decls "")
set(table "")
set(i 0)
foreach(f ${files})
  file(RELATIVE_PATH rel "${ASSET_DIR}" "${f}")
  if(rel MATCHES "(^|/)\\." OR rel MATCHES "\\.map$")
    continue()
  endif()
  string(REPLACE "\\" "\\\\" esc "${f}")
  string(REPLACE "\"" "\\\"" esc "${esc}")
  string(REPLACE "\\" "\\\\" esc "${esc}")
  string(REPLACE "\"" "\\\"" esc "${esc}")
  string(REPLACE "\\" "\\\\" relc "/${rel}")
  string(REPLACE "\"" "\\\"" relc "${relc}")
  set(sym "kestrel_page_asset_${i}")
  string(APPEND asm "    \".globl ${sym}\\n.hidden ${sym}\\n.globl ${sym}_end\\n.hidden ${sym}_end\\n.balign 16\\n${sym}:\\n.incbin \\\"${esc}\\\"\\n${sym}_end:\\n\"\n")
  string(APPEND decls "extern \"C\" __attribute__((visibility(\"hidden\"))) char const ${sym}[];\n")
  string(APPEND decls "extern \"C\" __attribute__((visibility(\"hidden\"))) char const ${sym}_end[];\n")
  string(APPEND table "    { \"${relc}\", std::string_view(${sym}, static_cast<std::size_t>(${sym}_end - ${sym})) },\n")
  math(EXPR i "${i} + 1")
endforeach()

file(WRITE "${OUTPUT}" "// Generated from ${ASSET_DIR}; do not edit.
#include \"app/PageAssets.h\"

#include <cstddef>

__asm__(\".pushsection .rodata,\\\"a\\\",@progbits\\n\"
${asm}    \".popsection\\n\");

${decls}
namespace kestrel::app {

namespace {
EmbeddedAsset const kAssets[] = {
${table}};
} // namespace

std::span<EmbeddedAsset const> embeddedAssets() { return kAssets; }

} // namespace kestrel::app
")
