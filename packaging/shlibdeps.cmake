# Read by cpack (through the build's cpack_config.cmake, which sets the paths):
# the Debian package's Depends, as dpkg-shlibdeps finds them for the command,
# the module and the stand-ins. The Calc component is left out on purpose: it
# links LibreOffice's own libraries, which Calc brings, and Calc is suggested.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(zanbok_shlibdeps dpkg-shlibdeps)
  if(NOT zanbok_shlibdeps)
    message(FATAL_ERROR "dpkg-shlibdeps (Debian's dpkg-dev) is needed to find the package's Depends")
  endif()
  # dpkg-shlibdeps runs in a source tree: a folder with debian/control.
  file(MAKE_DIRECTORY ${zanbok_shlibdeps_dir}/debian)
  file(TOUCH ${zanbok_shlibdeps_dir}/debian/control)
  execute_process(
    COMMAND ${zanbok_shlibdeps} --warnings=0 -O -l${zanbok_library_dir} ${zanbok_binaries}
    WORKING_DIRECTORY ${zanbok_shlibdeps_dir}
    OUTPUT_VARIABLE zanbok_depends ERROR_VARIABLE zanbok_shlibdeps_error
    RESULT_VARIABLE zanbok_shlibdeps_status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT zanbok_shlibdeps_status EQUAL 0 OR NOT zanbok_depends MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${zanbok_shlibdeps_error}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${zanbok_depends}")
endif()
