/*
 * Reads the gzip writer's thread count from the data folder's ini file, limited to the default,
 * and makes it the process's setting.
 */
#include "gzip_settings.h"

#include "data_folder.h"
#include "gzip_stream.h"
#include "ini_file.h"

unsigned ReadGzipThreads(const std::string& iniFile)
{
    const unsigned most = GzipDefaultThreads();
    TIniFile ini(iniFile);
    int value = ini.ReadInteger("gzip", "threads", 0);
    if (value <= 0 || static_cast<unsigned>(value) > most)
        return most;
    return static_cast<unsigned>(value);
}

void ApplyGzipSettings()
{
    SetGzipThreads(ReadGzipThreads(DataIniFile()));
}
