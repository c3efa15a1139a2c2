# What `cmake --install` puts in place: the library with its SONAME and
# version links, the public header, the `quvelora` command, the licence, a
# CMake package (find_package(quvelora_dynamic CONFIG) -> quvelora::dynamic)
# and a pkg-config file. The table seed and the key-encoding file stay in the build
# tree: whoever holds them can read round keys out of any key blob.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUVELORA_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/quvelora_dynamic")

set_target_properties(quvelora_dynamic PROPERTIES EXPORT_NAME dynamic)
install(TARGETS quvelora_dynamic EXPORT quvelora_dynamic_targets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The installed library keeps its dynamic symbols or export table and no
# other: the build tree's copy names its tables and internal functions for
# the tests and debuggers, the installed one does not. Debug information, in
# a build that has it, is the separate file of the component `debug`
# (src/CMakeLists.txt makes it), beside the library.
if(WIN32)
  set(quvelora_installed_library "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:quvelora_dynamic>")
else()
  set(quvelora_installed_library "${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:quvelora_dynamic>")
endif()
get_target_property(quvelora_debug_file quvelora_dynamic QUVELORA_DEBUG_FILE)
if(NOT quvelora_debug_file)
  set(quvelora_debug_file "")
endif()
install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" \"-DOBJCOPY=${CMAKE_OBJCOPY}\"
  \"-DLIBRARY=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${quvelora_installed_library}\"
  \"-DDEBUG_FILE=${quvelora_debug_file}\"
  -P \"${CMAKE_CURRENT_LIST_DIR}/strip_installed.cmake\" COMMAND_ERROR_IS_FATAL ANY)")
if(quvelora_debug_file)
  install(FILES "${quvelora_debug_file}" DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    COMPONENT debug EXCLUDE_FROM_ALL)
endif()
# With QUVELORA_STATIC_LIBRARY: libquvelora_dynamic.a as quvelora::dynamic_static,
# and what it needs beyond libc as the .pc file's Libs.private.
set(QUVELORA_PC_LIBS_PRIVATE "")
if(TARGET quvelora_dynamic_static)
  set_target_properties(quvelora_dynamic_static PROPERTIES EXPORT_NAME dynamic_static)
  install(TARGETS quvelora_dynamic_static EXPORT quvelora_dynamic_targets
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  get_target_property(static_needs quvelora_dynamic_static INTERFACE_LINK_LIBRARIES)
  list(TRANSFORM static_needs PREPEND "-l")
  list(JOIN static_needs " " static_needs)
  set(QUVELORA_PC_LIBS_PRIVATE "Libs.private: ${static_needs}")
endif()
install(FILES "${QUVELORA_PUBLIC_HEADER}"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(TARGETS quvelora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${QUVELORA_LICENSE_FILE}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

install(EXPORT quvelora_dynamic_targets
  NAMESPACE quvelora::
  FILE quvelora_dynamicTargets.cmake
  DESTINATION "${QUVELORA_CMAKE_PACKAGE_DIR}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/quvelora_dynamicConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/quvelora_dynamicConfig.cmake"
  INSTALL_DESTINATION "${QUVELORA_CMAKE_PACKAGE_DIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/package/quvelora_dynamicConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/package/quvelora_dynamicConfig.cmake"
  "${PROJECT_BINARY_DIR}/package/quvelora_dynamicConfigVersion.cmake"
  DESTINATION "${QUVELORA_CMAKE_PACKAGE_DIR}")

# The .pc file finds the prefix from its own place, so that an install with
# `--prefix` elsewhere than the configured prefix still works.
file(RELATIVE_PATH QUVELORA_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" QUVELORA_PC_TO_PREFIX "${QUVELORA_PC_TO_PREFIX}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/quvelora_dynamic.pc.in"
  "${PROJECT_BINARY_DIR}/package/quvelora_dynamic.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/quvelora_dynamic.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# MinGW builds for Windows: quvelora_dynamic.lib for MSVC-style linkers
# beside quvelora_dynamic.dll.a, and the package file that hands it out.
if(MINGW)
  get_target_property(QUVELORA_MSVC_IMPLIB quvelora_dynamic QUVELORA_MSVC_IMPORT_LIBRARY)
  install(FILES "${QUVELORA_MSVC_IMPLIB}" DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH QUVELORA_MSVC_IMPLIB_FROM_PACKAGE "/${QUVELORA_CMAKE_PACKAGE_DIR}"
       "/${CMAKE_INSTALL_LIBDIR}/quvelora_dynamic.lib")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/quvelora_dynamicMsvc.cmake.in"
                 "${PROJECT_BINARY_DIR}/package/quvelora_dynamicMsvc.cmake" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/package/quvelora_dynamicMsvc.cmake"
          DESTINATION "${QUVELORA_CMAKE_PACKAGE_DIR}")
endif()
