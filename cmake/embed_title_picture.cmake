# Turns the title picture file INPUT into the C++ source OUTPUT that defines
# ruo::display::embedded_title_picture(). Run with cmake -DINPUT=... -DOUTPUT=... -P.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# 16 bytes a line (CMake's regular expressions have no {n}).
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
  "// Generated from ${INPUT} by cmake/embed_title_picture.cmake; do not edit.\n"
  "#include \"display/embedded_title_picture.hpp\"\n\n"
  "namespace ruo::display {\n\n"
  "namespace {\n"
  "constexpr std::uint8_t kBytes[${size}] = {\n${bytes}\n};\n"
  "}  // namespace\n\n"
  "static_assert(sizeof kBytes == kTitlePictureSize, \"the title picture is 64,778 bytes\");\n\n"
  "std::span<const std::uint8_t, kTitlePictureSize> embedded_title_picture() {\n"
  "  return std::span<const std::uint8_t, kTitlePictureSize>(kBytes);\n"
  "}\n\n"
  "}  // namespace ruo::display\n")
# Only a changed picture touches the output, so nothing else rebuilds.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
