#pragma once

// The numbers the catalogue, the job texts and the report files store. The values are
// stored: never renumber.

// tbljob.jobtype, tblbackups.jobtype, tbljobreport.jobtype.
enum TJobType : int { jtBackup = 0, jtRestore = 1, jtSync = 2 };

// The state of a run: tbljob.lastrunstate, tbljobreport.jobstate.
enum TJobState : int { jsSucceeded = 0, jsPartly = 1, jsFailed = 2, jsCanceled = 3 };

// tbljob.backup_format and tblbackups.backup_format are a TBackupFormat (backup_file.h).

// tbljob.outputfiletype, tblbackups.outputfiletype.
enum TOutputFileType : int { ofSql = 0, ofXml = 1 };

// tblbackups.backuplevel and a selection item's level: a whole database or one table.
enum TItemLevel : int { ilDatabase = 0, ilTable = 1 };

// The level of a report line.
enum TLogLevel : int { llInfo = 0, llNotice = 1, llError = 2 };
