#pragma once

class QWidget;

// The three job editors, each a modal dialog on one row of tbljob. A job id of 0 makes a new
// job; with copy set the job's row is loaded and saved as a new row. True only when OK saved
// the row (the list page then reloads).
bool EditBackupJob(int jobId, bool copy, QWidget* parent = nullptr);
bool EditRestoreJob(int jobId, bool copy, QWidget* parent = nullptr);
bool EditSyncJob(int jobId, bool copy, QWidget* parent = nullptr);
