# CPack settings: a plain `cpack` makes the Debian packages in build/release,
# the Linux release archive in build/portable and the Windows one in
# build/windows (docs/packaging.md), time-stamped with SOURCE_DATE_EPOCH.

set(CPACK_PACKAGE_NAME tavrel)
set(CPACK_PACKAGE_VENDOR "The tavrel developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32 OR TAVREL_PORTABLE)
  # The Archive component alone, under a folder named as the archive is.
  if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(tavrel_archive_system windows)
  else()
    set(CPACK_GENERATOR TGZ)
    set(tavrel_archive_system linux)
  endif()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" tavrel_archive_cpu)
  if(tavrel_archive_cpu STREQUAL "amd64")
    set(tavrel_archive_cpu x86_64)
  endif()
  set(CPACK_PACKAGE_FILE_NAME
      ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${tavrel_archive_system}-${tavrel_archive_cpu})
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Archive;/")
  include(CPack)
  return()
endif()

# Debian packages: tavrel (the tool) and libtavrel-dev (the library), named
# tavrel_<version>_<arch>.deb; their library dependencies come from
# dpkg-shlibdeps. lintian finds nothing to say about either (.ci/run checks).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The tavrel developers <${TAVREL_MAINTAINER_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME tavrel)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
# tavrel-sample loads libcurl (libcurl.so.4) at its first URL, libexpat
# (libexpat.so.1) at its first S3 listing, and each
# codec's library at the first input of its format (libdeflate.so.0,
# libz.so.1, libzstd.so.1, liblzma.so.5, libbz2.so.1.0), which dpkg-shlibdeps
# cannot see: those dependencies are named here, at least Debian 12's
# versions, and the ones it finds (libc6) are added to them.
set(tavrel_loaded_libraries
    "libcurl4 (>= 7.88.0), libexpat1 (>= 2.5.0), libdeflate0 (>= 1.14), zlib1g (>= 1:1.2.13), libzstd1 (>= 1.5.4), liblzma5 (>= 5.4.1), libbz2-1.0 (>= 1.0.8)")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${tavrel_loaded_libraries}")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "print one random line of a text file
tavrel FILE prints one line of FILE, chosen by drawing a byte offset
uniformly from the whole file, so a line's chance is proportional to its
length in bytes. It never reads the file as a whole, so a pick costs the
same on a small file and on a file of many gigabytes.
.
tavrel-sample prints k lines, distinct or independent, every line equally
likely or weighted by bytes, reproducibly from a seed, from a file without
reading it whole or from a pipe read once.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtavrel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# A -dev package depends on what building against it needs (Debian's policy on
# development packages): here the C++ standard library of the compiler that
# built libtavrel.a, whose headers (C++23's <expected>) the public headers
# include and whose libstdc++ the archive's objects call.
# A program linked against the inputs' archives loads the libraries
# tavrel-sample loads, by the same names.
set(tavrel_dev_depends "${tavrel_loaded_libraries}")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  string(REGEX MATCH "^[0-9]+" tavrel_gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  string(PREPEND tavrel_dev_depends "libstdc++-${tavrel_gcc_major}-dev, ")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${tavrel_dev_depends}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "random line reader library of tavrel
The reader and samplers behind tavrel and tavrel-sample as static C++23
libraries with their headers, a CMake package (find_package(tavrel) gives
the targets tavrel::tavrel and tavrel::inputs, which reads compressed files,
URLs and S3 as tavrel-sample does) and pkg-config files (tavrel and
tavrel-inputs).")
include(CPack)
