# The Debian package of KivoDecode: both programs, the manual page, the menu entry and the icon.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivodecode)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KivoDecode developers <kivodecode@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decode .kivo log containers into plain text logs")
set(CPACK_PACKAGE_DESCRIPTION "KivoDecode turns .kivo log files (records of raw-deflate text behind 73-byte headers) into plain .log text files. It has a drop-and-start window, KivoDecode, and a command line, kivo-decode.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the programs link against, worked out from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts are Chinese: without a CJK font they show as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
