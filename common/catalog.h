#pragma once
#include <memory>
#include <string>

#include "catalog_db.h"

// What the schema script needs of a data module: its query and execute operations
// (which report their own database errors) and its message box.
class ICatalogAccess {
public:
    virtual ~ICatalogAccess() = default;
    virtual std::unique_ptr<TQuery> QuerySql(const std::string& sql) = 0;
    virtual bool ExecSql(const std::string& sql) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

inline constexpr int kCatalogVersion = 5;
inline constexpr int kExistingCatalogHint = 10000;

// <data folder>catalog.dat
std::string CatalogFilePath();

// Moves a catalog.dat left beside the program into the data folder when it has none.
void LocateCatalog(const std::string& programDir);

// Makes a new, empty database file. On failure error holds the reason.
bool CreateCatalog(const std::string& path, std::string& error);

// Runs the due steps of the schema script. hint 0: a file just created (every step);
// any other value: the version is read from dbver. Each version's steps run in one
// transaction, so a failure leaves the file at the previous version.
bool UpgradeSchema(ICatalogAccess& dm, int versionHint);

enum class CatalogOpenResult { Ok, CreateFailed, ConnectFailed, UpgradeFailed };

// The open sequence of both data modules. A missing file is built under a temporary
// name and moved into place only at the current version; creation and upgrade run
// under an exclusive lock, since the manager and many agents may open at once.
// error holds the reason for CreateFailed and ConnectFailed.
CatalogOpenResult OpenCatalogFile(TCatalogDb& conn, ICatalogAccess& dm, const std::string& path,
                                  std::string& error);
