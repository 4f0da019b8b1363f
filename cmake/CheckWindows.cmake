# Checks that the Windows files compile: every Windows-only source under src/ and every source of ours
# that has a Windows branch is run through the MinGW-w64 cross compiler with -fsyntax-only, against this
# machine's Qt 6 headers and with the include folders, generated headers and definitions that CMake gives
# the real build (read from the build's compile_commands.json).
#
#   cmake -DSOURCE_DIR=<source> -DBUILD_DIR=<build> [-DCOMPILER=<g++>] -P cmake/CheckWindows.cmake
#
# Windows-only sources are those CMake leaves out of this build (names with "_win"); each is checked with
# the command of a sibling file of the same library. Fails when any file does not compile.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT BUILD_DIR)
  message(FATAL_ERROR "SOURCE_DIR and BUILD_DIR are required")
endif()
if(NOT COMPILER)
  find_program(COMPILER NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
endif()
if(NOT COMPILER)
  message(FATAL_ERROR "check-windows: the MinGW-w64 compiler is missing (g++-mingw-w64-x86-64-posix)")
endif()
set(database ${BUILD_DIR}/compile_commands.json)
if(NOT EXISTS ${database})
  message(FATAL_ERROR "check-windows: ${database} is missing; configure and build first")
endif()

# file -> command and working folder, and the first command seen for each source folder.
file(READ ${database} json)
string(JSON count LENGTH "${json}")
math(EXPR last "${count} - 1")
set(built_files)
foreach(i RANGE ${last})
  string(JSON src GET "${json}" ${i} file)
  string(JSON cmd GET "${json}" ${i} command)
  string(JSON dir GET "${json}" ${i} directory)
  file(REAL_PATH "${src}" src BASE_DIRECTORY "${dir}")
  string(MD5 key "${src}")
  set(cmd_${key} "${cmd}")
  set(dir_${key} "${dir}")
  list(APPEND built_files "${src}")
  get_filename_component(folder "${src}" DIRECTORY)
  string(MD5 fkey "${folder}")
  if(NOT DEFINED folder_cmd_${fkey} AND NOT src MATCHES "_autogen/")
    set(folder_cmd_${fkey} "${cmd}")
    set(folder_dir_${fkey} "${dir}")
  endif()
endforeach()

# The files to check.
file(REAL_PATH "${SOURCE_DIR}" SOURCE_DIR)
file(GLOB_RECURSE sources LIST_DIRECTORIES false "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/tools/*.cpp")
list(SORT sources)
set(checks)
foreach(src IN LISTS sources)
  get_filename_component(name "${src}" NAME)
  list(FIND built_files "${src}" built)
  if(built EQUAL -1)
    if(name MATCHES "_win(_[a-z0-9_]+)?\\.cpp$")
      list(APPEND checks "${src}")
    endif()
  else()
    file(STRINGS "${src}" branch REGEX "Q_OS_WIN|_WIN32")
    if(branch)
      list(APPEND checks "${src}")
    endif()
  endif()
endforeach()

# Headers that live in /usr/include beside the C library: offered to the cross compiler one by one, so
# that it never sees this machine's C headers.
set(extra ${BUILD_DIR}/check-windows/include)
file(MAKE_DIRECTORY ${extra})
foreach(lib nlohmann x86_64-linux-gnu/curl)
  get_filename_component(name ${lib} NAME)
  if(EXISTS /usr/include/${lib} AND NOT EXISTS ${extra}/${name})
    file(CREATE_LINK /usr/include/${lib} ${extra}/${name} SYMBOLIC)
  endif()
endforeach()

# What Qt's own build gives every target on Windows with MinGW.
set(windows_flags -fsyntax-only -std=c++20 -D_WIN32 -DWIN32 -D_WIN64 -DWIN64 -DUNICODE -D_UNICODE
    -DMINGW_HAS_SECURE_API=1 -D_ENABLE_EXTENDED_ALIGNED_STORAGE)

set(failed)
set(checked 0)
foreach(src IN LISTS checks)
  string(MD5 key "${src}")
  if(DEFINED cmd_${key})
    set(cmd "${cmd_${key}}")
    set(dir "${dir_${key}}")
  else()
    get_filename_component(folder "${src}" DIRECTORY)
    string(MD5 fkey "${folder}")
    if(NOT DEFINED folder_cmd_${fkey})
      list(APPEND failed "${src} (no sibling in the build to take the settings from)")
      continue()
    endif()
    set(cmd "${folder_cmd_${fkey}}")
    set(dir "${folder_dir_${fkey}}")
  endif()
  separate_arguments(args UNIX_COMMAND "${cmd}")
  # Keep include folders and definitions; the rest (sanitizers, optimisation, warnings) is this
  # machine's compiler's business.
  set(keep)
  set(take_next FALSE)
  foreach(a IN LISTS args)
    if(take_next)
      list(APPEND keep "${a}")
      set(take_next FALSE)
    elseif(a MATCHES "^-(I|D|isystem|iquote|include)$")
      list(APPEND keep "${a}")
      set(take_next TRUE)
    elseif(a MATCHES "^-(I|D|isystem|iquote)")
      list(APPEND keep "${a}")
    endif()
  endforeach()
  file(RELATIVE_PATH shown "${SOURCE_DIR}" "${src}")
  execute_process(
    COMMAND ${COMPILER} ${windows_flags} ${keep} -isystem ${extra} "${src}"
    WORKING_DIRECTORY "${dir}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  math(EXPR checked "${checked} + 1")
  if(status EQUAL 0)
    message(STATUS "check-windows: ${shown} compiles")
  else()
    message("${out}")
    message(STATUS "check-windows: ${shown} does NOT compile")
    list(APPEND failed "${shown}")
  endif()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "check-windows: found no file to check")
endif()
if(failed)
  list(JOIN failed "\n  " text)
  message(FATAL_ERROR "check-windows: these files do not compile for Windows:\n  ${text}")
endif()
message(STATUS "check-windows: all ${checked} files compile for Windows")
