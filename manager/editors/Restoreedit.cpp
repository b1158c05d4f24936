#include "Jobeditors.h"

// Placeholder until the restore job editor lands.
bool EditRestoreJob(int, bool, QWidget*)
{
    return false;
}
