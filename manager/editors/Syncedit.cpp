#include "Jobeditors.h"

// Placeholder until the sync job editor lands.
bool EditSyncJob(int, bool, QWidget*)
{
    return false;
}
