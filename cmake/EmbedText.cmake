# Writes a C++ source that holds a text file's bytes as they are, for a file
# that is edited, linted and formatted as itself (a script, say) but shipped
# inside the binary. Run in script mode at build time:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name> -DHEADER=<include> -P EmbedText.cmake
# The source defines `std::string_view <NAMESPACE>::<FUNCTION>()`, declared in
# HEADER. The bytes go in as a list of hexadecimal values, so no delimiter or
# escape in the text can end the literal, and no compiler's limit on a string
# literal's length applies.
foreach(required INPUT OUTPUT NAMESPACE FUNCTION HEADER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "EmbedText.cmake: ${required} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Twenty bytes a line keep the generated file readable in a debugger.
string(REGEX REPLACE "(('[^']*',){20})" "\\1\n    " bytes "${bytes}")

file(WRITE "${OUTPUT}"
"// Generated from ${INPUT} by cmake/EmbedText.cmake: edit that file.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

namespace {
constexpr char kBytes[${size} + 1] = {
    ${bytes}'\\0' };
} // namespace

std::string_view ${FUNCTION}()
{
    return { kBytes, ${size} };
}

} // namespace ${NAMESPACE}
")
