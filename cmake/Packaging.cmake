# What a Debian user expects beside the programs, and the .deb that carries
# it all (scripts/package.sh runs cpack -G DEB).

# Debian's place and name for the licence, for the package and for a plain
# cmake --install alike.
install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's links lead into docs/, kept beside it.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(ZTM_PACKAGE_MAINTAINER "The ztmencode developers <maintainers@ztmencode.invalid>"
  CACHE STRING "Maintainer field of the Debian package: 'Name <address>'")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ztmencode)
set(CPACK_PACKAGE_VENDOR "The ztmencode developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encode video for the ZX81 as ZTM streams")
set(CPACK_PACKAGE_DESCRIPTION
  "ztmencode turns video into something a ZX81 can play: every frame becomes a
character-mode screen of 32 cells across and 18 or 24 rows down, each cell
one of 128 one-bit characters that carry over from frame to frame.
.
This package holds three programs: ztmconvert takes any video FFmpeg reads
and writes a ZTM stream in one command; ztmencode encodes raw greyscale
frames; ztmdecode plays a ZTM stream back into pictures, as a ZX81 player
reads it. They can also write TGA pictures and preview videos to look at the
result on a PC first.")
set(CPACK_PACKAGE_CONTACT ${ZTM_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A native build asks dpkg for the architecture; a cross-build names it.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZTM_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the libraries the programs link, through
# dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
