# The install and the package as a user meets them (scripts in tests/install/).
set(install_tests ${PROJECT_SOURCE_DIR}/tests/install)
set(have_calc 0)
if(TARGET zanbok_oxt)
  set(have_calc 1)
endif()

# An install into a temporary prefix, moved elsewhere and run from there.
add_test(NAME install_tree
         COMMAND bash ${install_tests}/install_tree_test.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
                 $<TARGET_FILE:zanbok> ${PROJECT_SOURCE_DIR}/examples/demo.csv ${have_calc})
set_tests_properties(install_tree PROPERTIES TIMEOUT 300 RESOURCE_LOCK build_install_manifest)

# make install and make uninstall, into a prefix with a space and through
# DESTDIR. cmake --install writes its manifest into the build folder, so the
# tests that install from it take turns.
add_test(NAME make_install
         COMMAND bash ${install_tests}/make_install_test.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
set_tests_properties(make_install PROPERTIES TIMEOUT 300 RESOURCE_LOCK build_install_manifest)

# The Makefile's check for missing packages, against a dpkg-query of its own.
add_test(NAME missing_packages
         COMMAND bash ${install_tests}/missing_packages_test.sh
                 ${PROJECT_SOURCE_DIR}/tools/missing_packages.sh)

# The private mount namespace that the tests installing for every user run in.
add_test(NAME in_private_root
         COMMAND bash ${install_tests}/in_private_root_test.sh ${install_tests}/in_private_root.sh)

# The completion against the command it completes.
add_test(NAME bash_completion
         COMMAND bash ${install_tests}/completion_test.sh ${CMAKE_CURRENT_SOURCE_DIR}/zanbok.bash
                 $<TARGET_FILE:zanbok> ${PROJECT_SOURCE_DIR}/examples)

# The Debian package, installed and removed in a mount namespace of its own
# whose /usr, /var and /etc are overlays (in_private_root.sh): root only,
# skipped otherwise. The sanitizer build's package would depend on the
# sanitizer runtimes: one package test, in the ordinary build, is enough.
if(NOT ZANBOK_SANITIZE)
  add_test(NAME debian_package
           COMMAND bash ${install_tests}/in_private_root.sh /usr /var /etc --
                   bash ${install_tests}/package_test.sh ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR}
                   $<TARGET_FILE:zanbok> ${PROJECT_SOURCE_DIR}/examples/demo.csv ${have_calc})
  set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600
                       RESOURCE_LOCK build_install_manifest)
endif()

# The manual page as man shows it, against the command's help it was made from.
if(ZANBOK_HELP2MAN)
  add_test(NAME man_page
           COMMAND ${ZANBOK_PYTHON} ${install_tests}/man_page_test.py $<TARGET_FILE:zanbok>
                   ${CMAKE_CURRENT_BINARY_DIR}/zanbok.1.gz)
endif()

# The machine as the tests found it: the dpkg database, LibreOffice's share
# folder and the folders its links lead to (/etc, /var/lib and /var/spool's
# libreoffice) and Gnumeric's folder are recorded (machine_state.sh) before
# the tests that install anything or run a spreadsheet (those that require the
# fixture machine_state) and compared after them.
set(machine_record ${CMAKE_CURRENT_BINARY_DIR}/machine-state.before)
add_test(NAME machine_state_before
         COMMAND sh ${install_tests}/machine_unchanged.sh before ${machine_record})
add_test(NAME machine_state_unchanged
         COMMAND sh ${install_tests}/machine_unchanged.sh after ${machine_record})
set_tests_properties(machine_state_before PROPERTIES FIXTURES_SETUP machine_state)
set_tests_properties(machine_state_unchanged PROPERTIES FIXTURES_CLEANUP machine_state)
set(machine_tests install_tree make_install bash_completion)
if(NOT ZANBOK_SANITIZE)
  list(APPEND machine_tests debian_package)
endif()
set_tests_properties(${machine_tests} PROPERTIES FIXTURES_REQUIRED machine_state)
# The listing itself, against changes in a private root (root only, skipped
# otherwise).
add_test(NAME machine_state_listing
         COMMAND bash ${install_tests}/in_private_root.sh /usr /var /etc --
                 bash ${install_tests}/machine_state_test.sh ${install_tests}/machine_state.sh)
set_tests_properties(machine_state_listing PROPERTIES SKIP_RETURN_CODE 77)
