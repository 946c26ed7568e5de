/* A private copy of SQLite with the recovery extension, for salvaging a
 * damaged database. Debian's libsqlite3 (3.40.1) neither exports the
 * sqlite3_recover_* interface nor includes the sqlite_dbpage table it reads
 * pages through, so its CLI's ".recover" fails as well. Every SQLite symbol
 * of this unit is static: the process keeps using the system's library for
 * everything else, and only kestrel_recover_database() is visible. */

#define SQLITE_API static
#define SQLITE_EXTERN
#define SQLITE_ENABLE_DBPAGE_VTAB 1
#define SQLITE_THREADSAFE 1
#define SQLITE_OMIT_LOAD_EXTENSION 1
#define SQLITE_OMIT_DEPRECATED 1

#include "../sqlite/sqlite3.c"

#define SQLITE_EXTENSION_INIT1
#define SQLITE_EXTENSION_INIT2(X) (void)(X)

#include "dbdata.c"
#include "sqlite3recover.h"
#include "sqlite3recover.c"

#include "kestrel_recover.h"

#include <stdlib.h>
#include <string.h>

static char* copyText(char const* text)
{
    size_t const size = strlen(text ? text : "") + 1;
    char* copy = malloc(size);
    if (copy)
        memcpy(copy, text ? text : "", size);
    return copy;
}

int kestrel_recover_database(char const* damaged, char const* output, char** message)
{
    sqlite3* db = 0;
    int rc = sqlite3_open_v2(damaged, &db, SQLITE_OPEN_READONLY, 0);
    if (rc != SQLITE_OK) {
        *message = copyText(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return rc;
    }
    sqlite3_recover* recover = sqlite3_recover_init(db, "main", output);
    if (!recover) {
        sqlite3_close(db);
        *message = copyText("out of memory");
        return SQLITE_NOMEM;
    }
    /* Rows whose table cannot be told are dropped rather than gathered in a
     * lost-and-found table the program would not read. */
    sqlite3_recover_run(recover);
    rc = sqlite3_recover_errcode(recover);
    *message = rc == SQLITE_OK ? 0 : copyText(sqlite3_recover_errmsg(recover));
    sqlite3_recover_finish(recover);
    sqlite3_close(db);
    return rc;
}
