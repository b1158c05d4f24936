#pragma once
#include <QString>

// The build's version, four dotted numbers. A packager may set it on the compiler's
// command line; everything that shows a version reads it from here.
#ifndef VANDREL_VERSION
#define VANDREL_VERSION "1.0.0.0"
#endif

// The version text without its last dotted part ("1.2.3.4" gives "1.2.3"); a text
// without "." is returned whole, an empty text stays empty.
QString GetShortVersion(const QString& fileVersion = QStringLiteral(VANDREL_VERSION));
