# Included after project() by scripts/release.sh (CMAKE_PROJECT_INCLUDE), so that the release's
# programs carry neither the folders they were built in nor the time they were linked. The test
# builds of the presets never include it.
#
# Paths reach a program only through file-name macros or debug information, but a release built
# in another folder must not differ by them. The build folder's map comes last so that it wins
# when the build folder lies inside the sources. Given as separate arguments, so that folders
# with spaces in their names stay whole.
add_compile_options(
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/src/zapload"
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}=/build/zapload")
# binutils writes the clock's time (or SOURCE_DATE_EPOCH) into the PE header unless told not to.
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
