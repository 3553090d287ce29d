# Writes OUTPUT, the source of programVersion(), with `git describe` of
# SOURCE_DIR (commit, tag and "-dirty" for uncommitted changes), else
# FALLBACK (the release number, for a tree without git). Run at every build;
# the file is rewritten only when the version changed, so nothing else is
# rebuilt.
execute_process(
  COMMAND git describe --always --dirty --tags
  WORKING_DIRECTORY "${SOURCE_DIR}"
  OUTPUT_VARIABLE version
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE failed
  ERROR_QUIET)
if(failed OR version STREQUAL "")
  set(version "${FALLBACK}")
endif()
set(text "#include \"common/program_version.h\"\n\nnamespace smsweep {\n\nconst char* programVersion() { return \"${version}\"; }\n\n}  // namespace smsweep\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
