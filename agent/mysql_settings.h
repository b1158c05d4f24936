#pragma once
#include <string>

#include "mysql_client.h"

// The connection time limits of the [mysql] section of an ini file: connecttimeout,
// readtimeout and writetimeout, in seconds (0: no limit). A missing or negative value
// keeps the default.
MYSQL_TIMEOUTS ReadMySqlTimeouts(const std::string& iniFile);

// Reads them from Vandrel.ini in the data folder and makes them the process's defaults.
void ApplyMySqlSettings();
