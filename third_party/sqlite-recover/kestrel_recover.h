#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Writes what can be read of the database `damaged` (opened read only) into
 * a new database `output` with SQLite's recovery extension. Returns an SQLite
 * result code; on failure *message is a malloc'd text for the caller to free,
 * else it is set to NULL. */
int kestrel_recover_database(char const* damaged, char const* output, char** message);

#ifdef __cplusplus
}
#endif
