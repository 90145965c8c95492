# Compiler and linker flags for every target of the tree: Debian's hardening
# (what dpkg-buildflags gives with hardening=+all) under TAVREL_HARDENING, and
# the flags that keep the build directory out of what is built.

# For the C++ compiler only: windres (the Windows resources) takes none of them.
set(tavrel_cxx $<COMPILE_LANGUAGE:CXX>)

# Reproducible output: paths under the source tree are written relative to it,
# so two checkouts in different folders build the same bytes; -Wdate-time
# warns (an error under TAVREL_WERROR) if __DATE__ or __TIME__ creeps in.
add_compile_options("$<${tavrel_cxx}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.;-Wdate-time>")
cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${PROJECT_BINARY_DIR}" NORMALIZE tavrel_binary_dir_inside)
if(NOT tavrel_binary_dir_inside)
  add_compile_options("$<${tavrel_cxx}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")
endif()

if(NOT TAVREL_HARDENING)
  return()
endif()

# _FORTIFY_SOURCE does nothing without optimisation (glibc warns, which
# -Werror turns into an error), and it hides from AddressSanitizer the calls
# it checks itself; Ubuntu's compiler predefines it, hence the -U first.
set(tavrel_fortify $<AND:${tavrel_cxx},$<CONFIG:Release,RelWithDebInfo,MinSizeRel>,$<NOT:$<BOOL:${TAVREL_SANITIZE}>>>)
add_compile_options("$<${tavrel_cxx}:-fstack-protector-strong;-Wformat;-Werror=format-security>"
                    "$<${tavrel_fortify}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")

if(WIN32)
  # MinGW-w64: the stack protector and the checked string functions come from
  # libssp, which the driver links when it sees -fstack-protector-strong, and
  # -static links into the .exe (no libssp-0.dll). ASLR with
  # 64-bit entropy and DEP are binutils' defaults; they are named here so that
  # an older linker does not drop them. Left out: -fstack-clash-protection
  # (GCC 12 for Windows fails on it, and Windows probes every page of a large
  # frame itself through ___chkstk_ms), -fcf-protection (Windows does not
  # check IBT markers; its own Control Flow Guard needs MSVC or Clang), and
  # RELRO and BIND_NOW, which are ELF features.
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase,--nxcompat,--high-entropy-va)
else()
  add_compile_options("$<${tavrel_cxx}:-fstack-clash-protection;-fcf-protection>")
  # Relocations read-only after start and every symbol bound at start.
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  # Position-independent executables (Debian's GCC does so by default; other
  # compilers may not), and PIC objects in the static library, so it links
  # into shared objects too. The portable tool links with -static-pie, which
  # a later -pie would undo.
  if(NOT TAVREL_PORTABLE)
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
