/*
 * Drops the last dotted part of a version text, when there is one.
 */
#include "Version.h"

QString GetShortVersion(const QString& fileVersion)
{
    qsizetype dot = fileVersion.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? fileVersion : fileVersion.left(dot);
}
