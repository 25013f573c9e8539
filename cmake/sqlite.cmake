# SQLite is compiled from the pinned amalgamation that scripts/fetch-sqlite.sh brings in;
# the system never links the platform's own SQLite.
set(QN_SQLITE_DIR ${CMAKE_SOURCE_DIR}/third_party/sqlite)
if(NOT EXISTS ${QN_SQLITE_DIR}/sqlite3.c)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch-sqlite.sh RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not fetch the SQLite amalgamation (scripts/fetch-sqlite.sh)")
  endif()
endif()

add_library(qn_sqlite3 STATIC ${QN_SQLITE_DIR}/sqlite3.c)
target_include_directories(qn_sqlite3 SYSTEM PUBLIC ${QN_SQLITE_DIR})
target_compile_definitions(qn_sqlite3
  PUBLIC
    SQLITE_THREADSAFE=1
    SQLITE_OMIT_LOAD_EXTENSION
  PRIVATE
    SQLITE_ENABLE_STAT4
    SQLITE_ENABLE_FTS5
    SQLITE_ENABLE_COLUMN_METADATA
    SQLITE_DQS=0
    SQLITE_DEFAULT_MEMSTATUS=0
    SQLITE_USE_ALLOCA
    SQLITE_MAX_WORKER_THREADS=0
    SQLITE_DEFAULT_WORKER_THREADS=0
    # Every insert runs triggers that may abort it, so SQLite journals each page the insert
    # changes to a statement journal: keep that journal in memory instead of a temporary file.
    # (A larger default page cache was tried too: it halves the speed of short read
    # transactions, each of which may reset the cache.)
    SQLITE_TEMP_STORE=2)
set_target_properties(qn_sqlite3 PROPERTIES C_VISIBILITY_PRESET hidden)
target_compile_options(qn_sqlite3 PRIVATE -w)
target_link_libraries(qn_sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
