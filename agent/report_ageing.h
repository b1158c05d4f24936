#pragma once
#include <string>

#include "date_time.h"

class TJobRunContext;

// The moment `period` units before `from` (0 minutes, 1 hours, 2 days, 3 weeks, 4 calendar
// months) and the unit's text ("minute(s)" ...). False for a unit outside 0-4 or a period
// of 0 or less: nothing may then be deleted.
bool RetentionCutOff(TDateTime from, int period, int unit, TDateTime& cutOff, std::string& unitText);

// The Reports folder of the data folder, with a trailing "/".
std::string ReportsFolder();

// Deletes the job reports of every job that are older than the report retention setting
// ([report] pure, period, unit of the data folder's Vandrel.ini): their rows and files,
// then every other file of the Reports folder as old. Logs through the job thread; takes
// the catalogue lock itself.
void delete_aged_reports(TJobRunContext* thread);
