# Tests of the Windows build under Wine 64. Each runs in a fresh prefix inside
# the build tree, with one wineserver kept alive by a fixture, and is judged
# by its exit status and its closing "N passed, N failed" line.
find_program(WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
find_program(WINESERVER wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)

set(wine_prefix ${CMAKE_BINARY_DIR}/wineprefix)
set(wine_environment
  WINEPREFIX=${wine_prefix}
  WINE64=${WINE64}
  WINESERVER=${WINESERVER}
  WINEDEBUG=-all
  # winedbg off, so that a crash ends the program with a failing status and
  # never in a debugger; no Mono or Gecko installer when the prefix is made.
  "WINEDLLOVERRIDES=winedbg.exe=d\;mscoree=d\;mshtml=d")
set(wine_run ${CMAKE_CURRENT_SOURCE_DIR}/wine-run.sh)
set(wine_prefix_script ${CMAKE_CURRENT_SOURCE_DIR}/wine-prefix.sh)

add_test(NAME wine.PrefixUp COMMAND ${wine_prefix_script} up)
add_test(NAME wine.PrefixDown COMMAND ${wine_prefix_script} down)
set_tests_properties(wine.PrefixUp PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)
set_tests_properties(wine.PrefixDown PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
set_tests_properties(wine.PrefixUp wine.PrefixDown PROPERTIES ENVIRONMENT "${wine_environment}")

# wine_test(NAME program [args...] [STDIN file] [WILL_FAIL])
function(wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WILL_FAIL" "STDIN" "")
  set(input)
  if(arg_STDIN)
    set(input --stdin ${arg_STDIN})
  endif()
  add_test(NAME ${name} COMMAND ${wine_run} ${input} ${arg_UNPARSED_ARGUMENTS})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment}" TIMEOUT 120)
  if(arg_WILL_FAIL)
    set_tests_properties(${name} PROPERTIES WILL_FAIL TRUE)
  endif()
endfunction()

wine_test(wine.Module $<TARGET_FILE:qpw_host>)
wine_test(wine.ModuleUnoptimised $<TARGET_FILE:qpw_host> --module O0)
wine_test(wine.RefusedHeapFailsTheLoad $<TARGET_FILE:qpw_host> --refuse-heap)
wine_test(wine.ResultsSameAsLinux $<TARGET_FILE:qpw_host> --results -
  STDIN ${CMAKE_CURRENT_SOURCE_DIR}/results/expected.txt)
wine_test(wine.ResultsSameAsLinuxUnoptimised $<TARGET_FILE:qpw_host> --module O0 --results -
  STDIN ${CMAKE_CURRENT_SOURCE_DIR}/results/expected.txt)

# The three files alone in a folder of their own: ZANBOK.DLL needs nothing
# beside QPW.EXE and KERNEL.DLL but system DLLs.
set(deploy ${CMAKE_BINARY_DIR}/deploy)
add_test(NAME wine.DeployThreeFiles
  COMMAND sh -c "rm -rf \"$0\" && mkdir -p \"$0\" && cp \"$1\" \"$2\" \"$3\" \"$0\"/"
          ${deploy} $<TARGET_FILE:qpw_host> $<TARGET_FILE:zanbok_kernel> $<TARGET_FILE:ZANBOK>)
set_tests_properties(wine.DeployThreeFiles PROPERTIES FIXTURES_SETUP deploy)
wine_test(wine.ModuleAloneWithItsHost ${deploy}/QPW.EXE)
set_tests_properties(wine.ModuleAloneWithItsHost PROPERTIES FIXTURES_REQUIRED "wine;deploy")

# The harness itself: each of these must be judged a failure.
foreach(mode crash failed-line no-summary status)
  wine_test(wine.HarnessFails.${mode} $<TARGET_FILE:crash> ${mode} WILL_FAIL)
endforeach()

# The export and import tables, read from the file.
add_test(NAME pe.ExportsAndImports
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check-pe.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:ZANBOK>)
add_test(NAME pe.ExportsAndImportsUnoptimised
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check-pe.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:ZANBOK_O0>)
