#include "restore_settings.h"

#include <pugixml.hpp>

#include "helpers.h"
#include "settings_text.h"

bool read_restore_settings(const std::string& resbackups, std::vector<std::unique_ptr<DB_RESTORE_DATA>>& items)
{
    if (resbackups.empty())
        return false;
    pugi::xml_document doc;
    LoadSettingsText(doc, resbackups);

    // Collected apart, so that a text that fails half-way adds nothing.
    std::vector<std::unique_ptr<DB_RESTORE_DATA>> read;
    for (pugi::xml_node node : doc.document_element().children()) {
        // Comments and the like between items are no items; the item's name is not used.
        if (node.type() != pugi::node_element)
            continue;
        auto item = std::make_unique<DB_RESTORE_DATA>();
        // This order decides which bad number is reported first.
        item->backuplevel = SettingsStrToInt(GetChildNodeText(node, "backuplevel", "0"));
        item->servername = GetChildNodeText(node, "servername", "");
        item->dbname = GetChildNodeText(node, "dbname", "");
        item->charset = GetChildNodeText(node, "charset", "<Default>");
        if (item->backuplevel == 1)
            item->tablename = GetChildNodeText(node, "tablename", "");
        item->target_server = GetChildNodeText(node, "target_server", "");
        item->target_dbname = GetChildNodeText(node, "target_dbname", "");
        item->overwrite = SettingsStrToInt(GetChildNodeText(node, "overwrite", "0"));
        item->backup_selection = SettingsStrToInt(GetChildNodeText(node, "backup_selection", "0"));
        if (item->backup_selection == 1)
            item->backupset = GetChildNodeText(node, "backupset", "");
        item->backup_id = SettingsStrToInt(GetChildNodeText(node, "backup_id", "0"));
        read.push_back(std::move(item));
    }
    for (auto& item : read)
        items.push_back(std::move(item));
    return true;
}

std::string build_restore_settings(const std::vector<DB_RESTORE_DATA>& items)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("restore");
    for (const DB_RESTORE_DATA& item : items) {
        const bool table = item.backuplevel == 1;
        // One name for every item: readers go by the children, and a database or table
        // name (a blank, "$", "&") could not always be an element name.
        pugi::xml_node node = AppendSettingsElement(root, kRestoreItemElement);
        AppendSettingsValue(node, "backuplevel", std::to_string(item.backuplevel));
        AppendSettingsValue(node, "servername", item.servername);
        AppendSettingsValue(node, "dbname", item.dbname);
        if (table)
            AppendSettingsValue(node, "tablename", item.tablename);
        AppendSettingsValue(node, "charset", item.charset);
        AppendSettingsValue(node, "target_server", item.target_server);
        AppendSettingsValue(node, "target_dbname", item.target_dbname);
        AppendSettingsValue(node, "overwrite", std::to_string(item.overwrite));
        AppendSettingsValue(node, "backup_selection", std::to_string(item.backup_selection));
        if (item.backup_selection == 1) {
            AppendSettingsValue(node, "backupset", item.backupset);
            AppendSettingsValue(node, "backup_id", std::to_string(item.backup_id));
        }
    }
    return SaveSettingsText(doc);
}
