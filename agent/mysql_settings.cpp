/*
 * Reads three MySQL time limits from an ini file's [mysql] section and installs them as the
 * process's defaults.
 */
#include "mysql_settings.h"

#include "helpers.h"
#include "ini_file.h"

MYSQL_TIMEOUTS ReadMySqlTimeouts(const std::string& iniFile)
{
    TIniFile ini(iniFile);
    MYSQL_TIMEOUTS t;
    for (auto [key, value] : {std::pair{"connecttimeout", &t.connect}, std::pair{"readtimeout", &t.read},
                              std::pair{"writetimeout", &t.write}}) {
        int read = ini.ReadInteger("mysql", key, *value);
        // Negative values are dropped; zero (no limit) is kept.
        if (read >= 0)
            *value = read;
    }
    return t;
}

void ApplyMySqlSettings()
{
    SetDefaultMySqlTimeouts(ReadMySqlTimeouts(DataIniFile()));
}
