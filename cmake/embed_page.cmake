# Writes OUTPUT, a C++ source that holds the report page's files of
# PAGE_DIR (page.html, page.css, page.js) as string literals, so that the
# page is kept and linted as files and built into the program.
# Run as: cmake -DPAGE_DIR=... -DOUTPUT=... -P embed_page.cmake
set(delimiter "qmpage")
set(text "// Generated from ${PAGE_DIR} by cmake/embed_page.cmake; do not edit.\n")
string(APPEND text "#include \"report/html_report.h\"\n\nnamespace qm {\n\n")
foreach(pair "kHtmlPageTemplate;page.html" "kHtmlPageStyle;page.css" "kHtmlPageScript;page.js")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ "${PAGE_DIR}/${file}" content)
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds )${delimiter}\", which ends the literal")
  endif()
  string(APPEND text "extern const std::string_view ${name};\n")
  string(APPEND text "const std::string_view ${name} = R\"${delimiter}(${content})${delimiter}\";\n\n")
endforeach()
string(APPEND text "}  // namespace qm\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
