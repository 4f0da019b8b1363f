# vexmira_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>] [LABELS <labels...>]
#                  [TIMEOUT <seconds>] [DISPLAY])
# Builds one Qt Test program and registers it with CTest. Widget tests run on the offscreen platform;
# DISPLAY runs the program under its own Xvfb with a tray host instead.
set(VEXMIRA_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/support)
# What the sanitizers need in every test's environment (harmless in a build without them): the known
# leaks of system libraries, whole reports, and a stop at the first undefined behaviour. The runtime's
# `__tls_get_addr` interceptor (clang up to 16) can take a heap block that happens to lie at one offset of
# a page for an old glibc's thread-storage header and read a wrong range from it; LeakSanitizer's tracer
# then crashes at exit ("Tracer caught signal 11") after a test has passed. Thread storage is scanned
# all the same without it.
set(VEXMIRA_SANITIZER_TEST_ENV
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# Qt Test, without the two definitions that write this checkout's folders into every test's compile
# line (for QFINDTESTDATA, which no test uses): a second clone then compiles the tests alike and the
# compiler cache serves it.
macro(vexmira_find_qt_test)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  get_target_property(qt_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
  list(FILTER qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
  set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${qt_test_definitions}")
endmacro()

# What every test program and test fixture library is built with: Qt Test and the support headers.
function(vexmira_test_target target)
  target_link_libraries(${target} PRIVATE Qt6::Test)
  target_include_directories(${target} PRIVATE ${VEXMIRA_TEST_SUPPORT_DIR})
endfunction()

# vexmira_add_test_fixture(<name> <header> <libs...>)
# A fixture header with meta-object code that several tests share, compiled once into a library they
# link (listed in each test's sources, its meta-object code was compiled by every test).
function(vexmira_add_test_fixture name header)
  add_library(${name} STATIC ${header})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  target_link_libraries(${name} PUBLIC ${ARGN})
  vexmira_test_target(${name})
endfunction()

function(vexmira_add_test)
  cmake_parse_arguments(T "DISPLAY" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  vexmira_test_target(${T_NAME})
  if(T_DISPLAY)
    add_test(NAME ${T_NAME}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:${T_NAME}>)
    set(platform "QT_QPA_PLATFORM=xcb")
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set(platform "QT_QPA_PLATFORM=offscreen")
  endif()
  # Each test gets a home and a runtime folder of its own, so it never touches the user's files or
  # meets another test's instance socket.
  set(home ${PROJECT_BINARY_DIR}/test-home/${T_NAME})
  file(MAKE_DIRECTORY ${home}/runtime)
  file(CHMOD ${home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Every test carries its area (the folder under tests/) as a label: `ctest -L history`.
  get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${area};${T_LABELS}"
    ENVIRONMENT "${platform};HOME=${home};XDG_RUNTIME_DIR=${home}/runtime;TMPDIR=${home};VEXMIRA_TEST_BIN_DIR=${PROJECT_BINARY_DIR};${VEXMIRA_SANITIZER_TEST_ENV};QT_LOGGING_RULES=qt.qpa.*=false;${T_ENV}")
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt, in name order, so a new area
# joins the build without editing a shared file.
function(vexmira_add_all_subdirectories)
  file(GLOB dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT dirs)
  foreach(dir ${dirs})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
