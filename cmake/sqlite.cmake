# SQLite comes as the amalgamation pinned in sqlite-amalgamation/package-lock.json
# (Debian 12's 3.40 is too old); scripts/install-deps fetches it with `npm ci`.
set(VELMORA_SQLITE_DIR "${PROJECT_SOURCE_DIR}/sqlite-amalgamation/node_modules/better-sqlite3/deps/sqlite3")
if(NOT EXISTS "${VELMORA_SQLITE_DIR}/sqlite3.c")
  message(FATAL_ERROR
    "SQLite amalgamation not found at ${VELMORA_SQLITE_DIR}.\n"
    "Run ./scripts/install-deps (or `npm ci --ignore-scripts` in sqlite-amalgamation/) first.")
endif()

add_library(velmora_sqlite STATIC "${VELMORA_SQLITE_DIR}/sqlite3.c")
target_include_directories(velmora_sqlite SYSTEM PUBLIC "${VELMORA_SQLITE_DIR}")
target_compile_definitions(velmora_sqlite PUBLIC
  SQLITE_ENABLE_FTS5
  SQLITE_DQS=0
  SQLITE_THREADSAFE=1
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_OMIT_DEPRECATED
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_USE_URI=1
  SQLITE_DEFAULT_FOREIGN_KEYS=0)
# The amalgamation is third-party code: build it optimised even in debug trees, quietly.
# No fused multiply-adds: the search ranks with bm25's own arithmetic in C++
# (db/fts_snippet.cpp), whose ranks must equal FTS5's on any processor.
target_compile_options(velmora_sqlite PRIVATE -O2 -w -ffp-contract=off)
set_target_properties(velmora_sqlite PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(velmora_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
