/*
 * Reads and writes the synchronisation settings text with pugixml and converts between its items
 * and the selection forms the agent works with. ReadSyncText is the single parser: it gathers the
 * top-level values and the items of every selection element into a StoredSyncText. Each reader
 * maps that result through ItemSettings or add_sync_selection. The writers go the other way, from
 * selection lines to TSyncSelection entries to TSyncSettings to a version-1 text. An item's
 * servers and overwrite flag come from the item itself in version 0, and from the top level in any
 * other version.
 */
#include "sync_settings.h"

#include <pugixml.hpp>

#include "helpers.h"
#include "selection_text.h"
#include "settings_text.h"

namespace {

constexpr const char* kSyncItemElement = "sync_item";

// Element children only: comments and the like between the elements carry nothing.
template <typename F>
void ForEachElement(pugi::xml_node parent, F&& f)
{
    // Passing only elements keeps comments and text nodes from turning into empty items.
    for (pugi::xml_node node : parent.children())
        if (node.type() == pugi::node_element)
            f(node);
}

// A settings text as it stands, read by the rules every reader shares: the root's
// children by their lower-cased names in document order (other names passed over), the
// items of every `selection`. A later value of a top-level element replaces an earlier one.
struct StoredSyncItem {
    int backuplevel = 0;
    std::string servername, dbname, tablename, target_server, target_dbname;
    std::string overwrite;  // only version 0 uses it, and converts it then
};

struct StoredSyncText {
    int version = 0;
    int overwrite = 0;
    std::string source, target;
    std::vector<StoredSyncItem> items;
};

StoredSyncText ReadSyncText(const std::string& text)
{
    pugi::xml_document doc;
    LoadSettingsText(doc, text);
    StoredSyncText stored;
    // Names are compared lower-cased, so "Server" and "SERVER" both fill source. A repeated
    // element overwrites the earlier value, while every selection element adds its items, in
    // document order.
    ForEachElement(doc.document_element(), [&](pugi::xml_node child) {
        const std::string name = LowerAscii(child.name());
        if (name == "server") {
            stored.source = GetChildNodeText(child, "name", "");
        } else if (name == "target") {
            stored.target = GetChildNodeText(child, "name", "");
        } else if (name == "overwrite") {
            // A missing value element reads as "0".
            stored.overwrite = SettingsStrToInt(GetChildNodeText(child, "value", "0"));
        } else if (name == "version") {
            stored.version = SettingsStrToInt(GetChildNodeText(child, "value", "0"));
        } else if (name == "selection") {
            ForEachElement(child, [&](pugi::xml_node node) {
                // Every element child is one item, whatever its name, so both "sync_item" and
                // older "sync_" + name elements are read.
                StoredSyncItem& item = stored.items.emplace_back();
                item.backuplevel = SettingsStrToInt(GetChildNodeText(node, "backuplevel", "0"));
                item.servername = GetChildNodeText(node, "servername", "");
                item.dbname = GetChildNodeText(node, "dbname", "");
                // A database item has no table, whatever the text holds.
                if (item.backuplevel == 1)
                    item.tablename = GetChildNodeText(node, "tablename", "");
                item.target_server = GetChildNodeText(node, "target_server", "");
                item.target_dbname = GetChildNodeText(node, "target_dbname", "");
                item.overwrite = GetChildNodeText(node, "overwrite", "0");
            });
        }
    });
    return stored;
}

// An item of the settings from the stored one: version 0 takes the item's own servers
// and flag, a later version those given.
DB_SYNC_SETTINGS ItemSettings(const StoredSyncItem& s, int version, const std::string& sourceServer,
                              const std::string& targetServer, int overwrite, const std::string& charset)
{
    // Database, table and target database always come from the item itself, and charset always
    // from the caller.
    DB_SYNC_SETTINGS item;
    item.backuplevel = s.backuplevel;
    item.dbname = s.dbname;
    item.tablename = s.tablename;
    item.target_dbname = s.target_dbname;
    // An item whose own server is "A", under a top-level server "B", keeps "A" in version 0 and
    // gets "B" in version 1.
    if (version == 0) {
        item.servername = s.servername;
        item.target_server = s.target_server;
        item.overwrite = SettingsStrToInt(s.overwrite);
    } else {
        item.servername = sourceServer;
        item.target_server = targetServer;
        item.overwrite = overwrite;
    }
    item.charset = charset;
    return item;
}

}  // namespace

std::string sync_selection_line(const TSyncSelection& selection)
{
    // The database part is joined as "db=>target", e.g. "shop=>copy", before the tables are added.
    return build_selection_line(selection.database + "=>" + selection.target, selection.tables);
}

void parse_sync_selection_line(const std::string& line, std::string& database, std::string& target,
                               std::vector<std::string>& tables)
{
    std::string dbPart;
    parse_selection_line(line, dbPart, tables);
    // "shop=>copy" gives database "shop" and target "copy". "shop" has no arrow, so substr(0,
    // npos) makes both the database and the target "shop".
    const size_t arrow = dbPart.find("=>");
    database = dbPart.substr(0, arrow);
    target = arrow == std::string::npos ? dbPart : dbPart.substr(arrow + 2);
}

bool read_sync_database_list(const std::string& resbackups, int& version, std::string& sourceServer,
                             std::string& targetServer, int& overwrite, std::vector<TSyncSelection>& selection)
{
    // The out values are reset before the empty check, so an empty text also leaves 0 and empty
    // strings. The selection is only appended to.
    version = 0;
    sourceServer.clear();
    targetServer.clear();
    overwrite = 0;
    if (resbackups.empty())
        return false;

    const StoredSyncText stored = ReadSyncText(resbackups);
    version = stored.version;
    sourceServer = stored.source;
    targetServer = stored.target;
    overwrite = stored.overwrite;
    for (const StoredSyncItem& item : stored.items)
        add_sync_selection(selection, item.backuplevel, item.dbname, item.target_dbname, item.tablename);
    return true;
}

bool read_sync_database_list(const std::string& resbackups, int& version, std::string& sourceServer,
                             std::string& targetServer, int& overwrite, std::vector<std::string>& lines)
{
    std::vector<TSyncSelection> selection;
    if (!read_sync_database_list(resbackups, version, sourceServer, targetServer, overwrite, selection))
        return false;
    for (const TSyncSelection& s : selection)
        lines.push_back(sync_selection_line(s));
    return true;
}

void add_sync_selection(std::vector<TSyncSelection>& selection, int backuplevel, const std::string& database,
                        const std::string& target, const std::string& table)
{
    // Any level other than 1 is a whole database, appended even when an entry of the same pair
    // already exists.
    if (backuplevel != 1) {
        selection.push_back({database, target, {}});
        return;
    }
    for (TSyncSelection& s : selection) {
        // Only the first entry with the same source and target takes the table. A whole-database
        // entry {shop, copy, {}} turns into {shop, copy, {t}}.
        if (s.database == database && s.target == target) {
            s.tables.push_back(table);
            return;
        }
    }
    selection.push_back({database, target, {table}});
}

void add_sync_selection_line(std::vector<std::string>& lines, int backuplevel, const std::string& key,
                             const std::string& table)
{
    if (backuplevel != 1) {
        lines.push_back(key);
        return;
    }
    // Only a line that begins with the key is this key's: "shop=>shop[" also stands
    // inside "myshop=>shop[x]", which belongs to another database.
    const std::string open = key + "[";
    for (std::string& line : lines) {
        // A line that is the bare key, i.e. a whole database, becomes key[table].
        if (line == key) {
            line = open + table + "]";
            return;
        }
        if (line.compare(0, open.size(), open) == 0) {
            // Every "]" turns into ",", and then the table and a closing "]" are appended:
            // "shop=>copy[a]" plus "b" gives "shop=>copy[a,b]".
            for (char& c : line)
                if (c == ']')
                    c = ',';
            line += table + "]";
            return;
        }
    }
    lines.push_back(open + table + "]");
}

std::string build_sync_settings(const TSyncSettings& settings)
{
    pugi::xml_document doc;
    // The servers, the overwrite flag and version "1" are written once, at the top. Per-item
    // servers, overwrite and charset are not written.
    pugi::xml_node root = doc.append_child("sync");
    AppendSettingsValue(root.append_child("server"), "name", settings.servername);
    AppendSettingsValue(root.append_child("target"), "name", settings.target_server);
    AppendSettingsValue(root.append_child("overwrite"), "value", std::to_string(settings.overwrite));
    AppendSettingsValue(root.append_child("version"), "value", "1");
    pugi::xml_node selection = root.append_child("selection");

    for (const DB_SYNC_SETTINGS& s : settings.items) {
        // One fixed element name: readers go by the children, and a database name is no
        // element name ("my db", "app$db", "a&b").
        pugi::xml_node item = selection.append_child(kSyncItemElement);
        AppendSettingsValue(item, "backuplevel", std::to_string(s.backuplevel));
        AppendSettingsValue(item, "dbname", s.dbname);
        AppendSettingsValue(item, "target_dbname", s.target_dbname);
        // Only table items get a tablename, just as the reader takes it only for level 1.
        if (s.backuplevel == 1)
            AppendSettingsValue(item, "tablename", s.tablename);
    }
    return SaveSettingsText(doc);
}

bool build_sync_settings(const std::vector<TSyncSelection>& selection, const std::string& sourceServer,
                         const std::string& targetServer, int overwrite, std::string& text)
{
    TSyncSettings settings;
    settings.servername = sourceServer;
    settings.target_server = targetServer;
    settings.overwrite = overwrite;
    for (const TSyncSelection& s : selection) {
        DB_SYNC_SETTINGS item;
        item.dbname = s.database;
        item.target_dbname = s.target;
        // An entry without tables becomes one item at the default level 0. {shop, copy, {a, b}}
        // becomes two level-1 items, a and b.
        if (s.tables.empty()) {
            settings.items.push_back(item);
            continue;
        }
        item.backuplevel = 1;
        for (const std::string& table : s.tables) {
            item.tablename = table;
            settings.items.push_back(item);
        }
    }
    text = build_sync_settings(settings);
    return true;
}

bool build_sync_settings(const std::vector<std::string>& lines, const std::string& sourceServer,
                         const std::string& targetServer, int overwrite, std::string& text)
{
    std::vector<TSyncSelection> selection;
    for (const std::string& line : lines) {
        // Each line becomes its own entry; lines with the same pair are not merged.
        TSyncSelection& s = selection.emplace_back();
        parse_sync_selection_line(line, s.database, s.target, s.tables);
    }
    return build_sync_settings(selection, sourceServer, targetServer, overwrite, text);
}

bool read_sync_item_settings(const std::string& text, int version, const std::string& sourceServer,
                             const std::string& targetServer, int overwrite, const std::string& charset,
                             std::vector<DB_SYNC_SETTINGS>& items)
{
    if (text.empty())
        return false;

    const StoredSyncText stored = ReadSyncText(text);
    // The top-level values of the text itself are not used: version 0 takes each item's
    // own, a later version those of the stored text.
    std::vector<DB_SYNC_SETTINGS> read;
    for (const StoredSyncItem& s : stored.items)
        read.push_back(ItemSettings(s, version, sourceServer, targetServer, overwrite, charset));
    for (auto& item : read)
        items.push_back(std::move(item));
    return true;
}

bool read_sync_settings(const std::string& text, TSyncSettings& settings)
{
    if (text.empty())
        return false;

    // Here the text's own version and top-level values drive each item, unlike
    // read_sync_item_settings, which takes them from its caller.
    const StoredSyncText stored = ReadSyncText(text);
    TSyncSettings read;
    read.version = stored.version;
    read.servername = stored.source;
    read.target_server = stored.target;
    read.overwrite = stored.overwrite;
    for (const StoredSyncItem& s : stored.items)
        read.items.push_back(ItemSettings(s, stored.version, stored.source, stored.target, stored.overwrite, ""));
    // settings is replaced only after the whole text has been read.
    settings = std::move(read);
    return true;
}
