# Debian's hardening of the program's code and the package's binaries (lintian's hardening checks):
# fortified string and memory calls, stack protector, stack clash and control-flow protection, a
# relocation table made read-only and bound at start (relro, now) and position-independent executables.
# Included by src/ alone: the test programs (tests/, unoptimised, where the fortification would only
# warn), the benchmarks and the development tools are never shipped. Not in the sanitizer build either,
# which is never shipped and whose run-time checks cover the same ground; the fortification needs
# optimisation, so a Debug build leaves it out.
if(NOT WIN32 AND NOT VEXMIRA_SANITIZE AND NOT VEXMIRA_FUZZ)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  add_compile_options(-U_FORTIFY_SOURCE "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>"
                      -fstack-protector-strong -fstack-clash-protection)
  check_cxx_compiler_flag(-fcf-protection VEXMIRA_HAVE_CF_PROTECTION)
  if(VEXMIRA_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
