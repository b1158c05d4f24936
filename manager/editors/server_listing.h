#pragma once
#include <string>
#include <utility>
#include <vector>

#include "mysql_client.h"

class QThreadPool;

// The databases and tables of a catalogue server, as an editor's tree shows them. The
// listing runs on any thread (no catalogue, no window): the caller reads the server row
// first and hands its connection settings over.

// What one visit to the server found.
struct TServerListing {
    enum Outcome { Listed, NoServerRow, ConnectFailed, DatabasesFailed } outcome = Listed;
    std::string error;       // of the failed step
    std::string tableError;  // a table listing failed: the databases after it are missing
    std::vector<std::pair<std::string, std::vector<std::string>>> databases;
    bool ignoresCase = false;  // the server's letter-case rule for database names
};

// The connection settings of the catalogue's server row of that name, with time limits
// that keep a person's wait short; false when there is no such row (or the catalogue
// could not be read, which the data module has shown). Main thread.
bool ListingConnInfo(const std::string& serverName, MYSQL_CONN_INFO& info);

// Connects and lists every database with its tables, in the server's order. A database
// dropped while it is listed is left out.
TServerListing ListServerDatabases(MYSQL_CONN_INFO info);

// The databases alone, each with an empty table list: for a choice of database.
TServerListing ListServerDatabaseNames(MYSQL_CONN_INFO info);

// The threads that wait on servers for the windows (listings, connection tests). Unlike
// the application's global pool, nothing waits for them when the program ends: an answer
// that comes after its window has gone is dropped.
QThreadPool* ServerWorkPool();
// True while one of them still waits on a server.
bool ServerWorkPending();
