# The Windows build's libraries, under the target names the Linux build gets from pkg-config and
# CMake packages, so the rest of the build is the same on both. VELK_WINDOWS_DEPS is the prefix
# scripts/windows-deps fills from Debian's source packages.
set(VELK_WINDOWS_DEPS "$ENV{VELK_WINDOWS_DEPS}" CACHE PATH "prefix of the cross-built libraries")
if(NOT VELK_WINDOWS_DEPS OR NOT EXISTS "${VELK_WINDOWS_DEPS}/include/sqlite3.h")
  message(FATAL_ERROR "VELK_WINDOWS_DEPS must name the prefix built by scripts/windows-deps")
endif()

function(velk_win_lib name)
  cmake_parse_arguments(arg "" "" "LIBS;DEFS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set(libs)
  foreach(lib IN LISTS arg_LIBS)
    if(EXISTS "${VELK_WINDOWS_DEPS}/lib/lib${lib}.a")
      list(APPEND libs "${VELK_WINDOWS_DEPS}/lib/lib${lib}.a")
    else()
      list(APPEND libs ${lib})  # a Windows system library
    endif()
  endforeach()
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${VELK_WINDOWS_DEPS}/include"
    INTERFACE_LINK_LIBRARIES "${libs}"
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFS}")
endfunction()

velk_win_lib(PkgConfig::SQLITE3 LIBS sqlite3)
velk_win_lib(PkgConfig::PCRE2 LIBS pcre2-8 DEFS PCRE2_STATIC)
velk_win_lib(PkgConfig::SODIUM LIBS sodium advapi32 DEFS SODIUM_STATIC)
velk_win_lib(PkgConfig::BROTLIDEC LIBS brotlidec brotlicommon)
velk_win_lib(PkgConfig::CURL LIBS curl ws2_32 crypt32 bcrypt secur32 advapi32 DEFS CURL_STATICLIB)
velk_win_lib(PkgConfig::HTTPLIB LIBS cpp-httplib ws2_32 crypt32)
# Unicode services come from Windows' own NLS (kernel32), so this names nothing to link.
velk_win_lib(PkgConfig::ICU)
velk_win_lib(fmt::fmt DEFS FMT_HEADER_ONLY)
velk_win_lib(nlohmann_json::nlohmann_json)

# GoogleTest from the sources Debian ships in its googletest package (it names its own GTest:: targets).
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
