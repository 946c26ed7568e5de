# The libraries of the Windows build (included from the top CMakeLists.txt when
# cross-compiling with cmake/mingw-w64.cmake).
#
#  - SQLite: the amalgamation vendored in third_party/sqlite, pinned by version
#    and checksum (see third_party/sqlite/README.md).
#  - nlohmann/json and tl::expected: the same header-only packages as the Linux
#    build (Debian's nlohmann-json3-dev and libexpected-dev), reached through a
#    folder that holds only them, so that no other Linux header is in the path.
#  - GoogleTest: built from Debian's googletest source package.
#  - rpcrt4 (UUIDs), winhttp (the Gemini client), advapi32 (Credential Manager).

# Windows 10 APIs; WinHTTP and the Credential Manager are older than that.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

set(kestrel_header_only ${CMAKE_BINARY_DIR}/header-only)
foreach(lib nlohmann tl)
  if(NOT EXISTS /usr/include/${lib})
    message(FATAL_ERROR "/usr/include/${lib} is missing: run scripts/install-windows-deps.sh")
  endif()
  file(MAKE_DIRECTORY ${kestrel_header_only})
  file(CREATE_LINK /usr/include/${lib} ${kestrel_header_only}/${lib} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${kestrel_header_only})
add_library(tl::expected INTERFACE IMPORTED)
target_include_directories(tl::expected SYSTEM INTERFACE ${kestrel_header_only})

add_subdirectory(third_party/sqlite)
add_library(kestrel::sqlite ALIAS kestrel_sqlite3)

add_library(kestrel_win_uuid INTERFACE)
target_link_libraries(kestrel_win_uuid INTERFACE rpcrt4)
add_library(kestrel::uuid ALIAS kestrel_win_uuid)

add_library(kestrel_win_http INTERFACE)
# ws2_32: inet_pton for the loopback check of the endpoint.
target_link_libraries(kestrel_win_http INTERFACE winhttp ws2_32)
add_library(kestrel::http ALIAS kestrel_win_http)

add_library(kestrel_win_secrets INTERFACE)
target_link_libraries(kestrel_win_secrets INTERFACE advapi32)
add_library(kestrel::secrets ALIAS kestrel_win_secrets)

if(KESTREL_BUILD_TESTS)
  set(kestrel_googletest /usr/src/googletest)
  if(NOT EXISTS ${kestrel_googletest}/CMakeLists.txt)
    message(FATAL_ERROR "${kestrel_googletest} is missing: run scripts/install-windows-deps.sh")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${kestrel_googletest} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
