# Cross-compiles for Windows x86-64 with Debian's mingw-w64 (POSIX threads,
# which std::thread and std::mutex need):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH="<library prefixes>" ...
# Libraries, headers and packages are looked up only under the mingw-w64
# root and the prefixes given in CMAKE_PREFIX_PATH (the cross-built
# dependency cache of scripts/build-windows.sh), never in the host's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HUBSVC_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HUBSVC_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HUBSVC_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${HUBSVC_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${HUBSVC_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${HUBSVC_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# The prefixes of CMAKE_PREFIX_PATH are roots of their own, so that finding
# only under the roots still finds them.
set(CMAKE_FIND_ROOT_PATH /usr/${HUBSVC_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: the libraries are linked statically, and so are
# GCC's runtime, libstdc++ and winpthread, so an .exe needs no DLL beyond
# the system's. The link stays static to its end (FindODBC's -Bstatic
# -lodbc32 would otherwise close with -Bdynamic and take libstdc++'s DLL);
# the project finds static libraries only (CMakeLists.txt), as the mingw
# root holds DLL import libraries beside them (libz.dll.a).
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
set(CMAKE_LINK_SEARCH_START_STATIC ON)
set(CMAKE_LINK_SEARCH_END_STATIC ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# pkg-config reads the mingw-w64 root's packages, never the host's; CMake
# adds those of CMAKE_PREFIX_PATH to its search path.
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  set(ENV{PKG_CONFIG_LIBDIR} /usr/${HUBSVC_MINGW_TRIPLET}/lib/pkgconfig)
endif()
