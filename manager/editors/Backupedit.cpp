#include "Jobeditors.h"

// Placeholder until the backup job editor lands.
bool EditBackupJob(int, bool, QWidget*)
{
    return false;
}
