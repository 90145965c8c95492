# CPack settings: `cpack` in build/release makes the Debian packages
# (docs/packaging.md). With SOURCE_DATE_EPOCH set, every member's time stamp
# is that time.

set(CPACK_PACKAGE_NAME tavrel)
set(CPACK_PACKAGE_VENDOR "The tavrel developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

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
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "print one random line of a text file
tavrel FILE prints one line of FILE, chosen by drawing a byte offset
uniformly from the whole file, so a line's chance is proportional to its
length in bytes. It never reads the file as a whole, so a pick costs the
same on a small file and on a file of many gigabytes.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtavrel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "random line reader library of tavrel
The reader behind tavrel as a static C++23 library with its headers, a
CMake package (find_package(tavrel) gives the target tavrel::tavrel) and
a pkg-config file (pkg-config --cflags --libs tavrel).")
include(CPack)
