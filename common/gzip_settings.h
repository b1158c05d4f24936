#pragma once
#include <string>

// The gzip writer's threads in the [gzip] section of an ini file: threads, at most the
// default (the cores less one); a missing, zero or negative value keeps the default.
unsigned ReadGzipThreads(const std::string& iniFile);

// Reads it from Vandrel.ini in the data folder and makes it the process's setting.
void ApplyGzipSettings();
